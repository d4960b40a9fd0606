// Word timing and the sung width of a line. Durations add up in 64 bits: a line may carry many long
// words, and the time asked for may lie far beyond its start.
#include "lyric/LyricLine.h"

#include <cmath>

#include "TextUtils.h"
#include "lyric/LyricTextMeasure.h"

namespace {

double measured(LyricTextMeasure* label, const std::string& utf8) {
    if (!label) return 0;
    const std::wstring wide = utf8ToWString(utf8);
    return label->measureTextWidth(wide.c_str());
}

}  // namespace

LyricLine::LyricLine(LyricKind kind)
    : hasTranslation(kind == LyricKind::CLrc || kind == LyricKind::CWrc),
      lineTimed(kind == LyricKind::Lrc || kind == LyricKind::CLrc) {}

void LyricLine::addWord(int durationMs, std::string wordText) {
    words.emplace_back(durationMs, std::move(wordText));
}

void LyricLine::measureWords(LyricTextMeasure* label) {
    std::string prefix;
    for (LyricWord& word : words) {
        const double before = measured(label, prefix);
        prefix += word.text;
        word.width = static_cast<float>(measured(label, prefix) - before);
    }
}

float LyricLine::highlightWidth(int timeMs, LyricTextMeasure* label) const {
    const int64_t elapsed = static_cast<int64_t>(timeMs) - startMs;
    if (elapsed < 1) return 0;
    if (lineTimed) return static_cast<float>(measured(label, text));
    int64_t sum = 0;
    std::string prefix;
    for (const LyricWord& word : words) {
        // A word of duration 0 is never current: elapsed is at least sum here.
        if (elapsed < sum + word.durationMs) {
            const double prefixWidth = measured(label, prefix);
            const double wordWidth = std::fabs(word.width) > 0.001
                                         ? word.width
                                         : measured(label, prefix + word.text) - prefixWidth;
            return static_cast<float>(prefixWidth +
                                      static_cast<double>(elapsed - sum) * wordWidth / word.durationMs);
        }
        sum += word.durationMs;
        prefix += word.text;
    }
    return static_cast<float>(measured(label, prefix));
}
