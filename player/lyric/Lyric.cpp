// The line list and the lookup of the current line.
#include "lyric/Lyric.h"

namespace {

// Builds a lyric line by line and finds the line for a playing time by a linear scan in file
// order.
bool isTimed(LyricKind kind) { return kind != LyricKind::Txt; }

}  // namespace

Lyric::Lyric(LyricKind kind)
    : kind(kind),
      translated(kind == LyricKind::CLrc || kind == LyricKind::CWrc),
      timeTagPattern(isTimed(kind) ? kTimeTagPattern : "") {}

void Lyric::addLine(std::unique_ptr<LyricLine> line) {
    if (!lines_.empty()) lines_.back()->next = line.get();
    lines_.push_back(std::move(line));
}

int Lyric::lineIndexAt(int timeMs) const {
    if (lines_.empty() || timeMs < lines_.front()->startMs) return 0;
    const int count = static_cast<int>(lines_.size());
    // Starts of 1000, 5000 and 9000 give index 1 at 6000. Of lines with equal starts the last one
    // wins, since an empty interval holds no time.
    for (int i = 0; i + 1 < count; ++i) {
        if (lines_[i]->startMs <= timeMs && timeMs < lines_[i + 1]->startMs) return i;
    }
    return count - 1;
}

std::vector<LyricLine*> Lyric::lines() const {
    std::vector<LyricLine*> out;
    out.reserve(lines_.size());
    for (const auto& line : lines_) out.push_back(line.get());
    return out;
}
