// Band layouts and speaker groups of the channel extension: the two sets of layout tables (one per
// extension mode), the split of a base layout into the configured band count, its scaling to a
// coefficient count, and the grouping of a speaker mask's channels into pairs and singles.
#pragma once

#include <cstdint>

namespace codecpack::wma {

// The layout tables of extension mode 2 or 3: band count and base layout (as widths in 1/256 of the
// spectrum; two variants where configFlag picks one) of each of the eight configurations.
struct ChexLayoutTables {
    const int32_t* bandCounts;        // 8 entries
    const int32_t* baseCounts;        // 16 entries: [configIndex * 2 + configFlag]
    const int16_t* const* baseSizes;  // 16 entries, likewise
};

// The tables of mode 2 or 3; other modes get mode 2's (the channel extension exists only in 2 and 3).
const ChexLayoutTables& wma_chex_layout_tables(int32_t extensionMode);

// Largest band count a stream may use, from bits 3-5 of the second advanced option word.
int32_t wma_chex_max_bands(int32_t extensionMode, uint32_t advancedOptions2);

// First configuration with at least 20 bands (the layout the decorrelation history is built on).
int32_t wma_chex_initial_config(int32_t extensionMode);

// Widths of configuration (configIndex, configFlag) scaled to `size` coefficients into `widths`
// (room for maxBands), the base layout into baseCount/baseSizes. Returns the band count, or
// 0x80040002 for a configuration outside 0..7, a band count above maxBands or a size of 0 or less.
int32_t wma_chex_layout_widths(int32_t extensionMode, int32_t configIndex, int32_t configFlag, int32_t size,
                               int32_t maxBands, int32_t* widths, int32_t* baseCount = nullptr,
                               const int16_t** baseSizes = nullptr);

// Groups of a speaker mask, as channel-index masks in group order (pairs first, then every other
// speaker alone). `out` needs room for one word per speaker bit set. Returns the group count.
int32_t wma_chex_groups_of_mask(uint32_t speakerMask, uint32_t* out);

}  // namespace codecpack::wma
