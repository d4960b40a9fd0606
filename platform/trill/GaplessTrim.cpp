// Spans of the stream dropped from a decoder's output, kept in order and passed as the output goes by.
#include "GaplessTrim.h"

#include <algorithm>

namespace trill {

void GaplessTrim::packet(int64_t start, int64_t duration, int64_t skip, int64_t padding, bool discard) {
    if (skip > 0) drop(start, start + skip);
    if (discard && duration > 0) drop(start, start + duration);
    // Padding longer than the packet's output is no padding of it (libavcodec ignores it too).
    if (padding > 0 && duration > 0 && padding <= duration)
        drop(start + duration - padding, start + duration);
}

void GaplessTrim::drop(int64_t from, int64_t until) {
    if (until <= from) return;
    auto at = std::find_if(dropped_.begin(), dropped_.end(), [&](const Span& s) { return s.from > from; });
    at = dropped_.insert(at, Span{from, until});
    // Spans that touch or overlap become one.
    if (at != dropped_.begin() && std::prev(at)->until >= at->from) {
        std::prev(at)->until = std::max(std::prev(at)->until, at->until);
        at = std::prev(dropped_.erase(at));
    }
    while (std::next(at) != dropped_.end() && std::next(at)->from <= at->until) {
        at->until = std::max(at->until, std::next(at)->until);
        dropped_.erase(std::next(at));
    }
}

void GaplessTrim::reset() {
    dropped_.clear();
    placed_ = false;
}

void GaplessTrim::pass(int frames, int rate, const std::function<void(int first, int count)>& keep) {
    if (frames <= 0) return;
    if (rate <= 0) rate = static_cast<int>(rate_);
    const int64_t end = position_ + (static_cast<int64_t>(frames) * rate_ + rate / 2) / rate;
    // The first frame at or after a position (in samples of the stream's rate) within this block.
    auto frameAt = [&](int64_t at) -> int {
        if (at <= position_) return 0;
        if (at >= end) return frames;
        return static_cast<int>(std::min<int64_t>(frames, ((at - position_) * rate + rate_ - 1) / rate_));
    };
    int first = 0;
    for (const Span& span : dropped_) {
        if (span.until <= position_) continue;
        if (span.from >= end) break;
        const int from = frameAt(span.from), until = frameAt(span.until);
        if (from > first) keep(first, from - first);
        first = std::max(first, until);
    }
    if (first < frames) keep(first, frames - first);
    position_ = end;
    while (!dropped_.empty() && dropped_.front().until <= position_) dropped_.pop_front();
}

}  // namespace trill
