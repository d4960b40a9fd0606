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
}  // namespace trill
