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
    dropped_.insert(std::upper_bound(dropped_.begin(), dropped_.end(), from,
                                     [](int64_t at, const Span& s) { return at < s.from; }),
                    Span{from, until});
    // Spans that touch or overlap become one (a few spans a song: rebuilt whole).
    std::deque<Span> merged;
    for (const Span& s : dropped_) {
        if (!merged.empty() && s.from <= merged.back().until)
            merged.back().until = std::max(merged.back().until, s.until);
        else
            merged.push_back(s);
    }
    dropped_ = std::move(merged);
}

void GaplessTrim::reset() {
    dropped_.clear();
    placed_ = false;
}

}  // namespace trill
