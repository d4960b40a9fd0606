// Scale-factor bands of a channel: the rate index the band tables are read with, the band edges of
// its window sequence, and a walk over every band of every window.
#pragma once

#include <cstdint>

#include "AacDecoder.h"
#include "AacTables.h"

namespace codecpack::aac {

// The stream's rate index, or 44.1 kHz's where it lies outside the tables.
inline int32_t aac_table_rate(const AacDecoder* d) {
    return d->rate_index >= 0 && d->rate_index < 12 ? d->rate_index : 4;
}

inline const uint16_t* aac_band_edges(const AacDecoder* d, const AacIcsInfo& ics) {
    return ics.window_sequence == kEightShort ? kSwbShort[aac_table_rate(d)] : kSwbLong[aac_table_rate(d)];
}

// Calls f(group, window, sfb, band index in the side information, first bin, width) for every band
// below max_sfb of every window.
template <typename F>
void aac_for_each_band(const AacDecoder* d, const AacIcsInfo& ics, F&& f) {
    const uint16_t* edge = aac_band_edges(d, ics);
    const bool shortWindows = ics.window_sequence == kEightShort;
    int32_t window = 0;
    for (int32_t g = 0; g < ics.num_window_groups; ++g) {
        for (int32_t w = 0; w < ics.window_group_length[g]; ++w, ++window) {
            const int32_t base = shortWindows ? 128 * window : 0;
            for (int32_t sfb = 0; sfb < ics.max_sfb; ++sfb) {
                f(g, window, sfb, g * ics.max_sfb + sfb, base + edge[sfb], edge[sfb + 1] - edge[sfb]);
            }
        }
    }
}

}  // namespace codecpack::aac
