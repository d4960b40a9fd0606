// Band layout of the frequency extension: the range above the coded spectrum is cut into a run of
// fixed-width bands followed by bands that grow segment by segment, rescaled so the list fills the
// range exactly; tonal regions found in the coefficient mask may be split off first. Everything here
// works on one decoder instance's WmaFexBands, so two decoders with different band capacities never
// see each other's segment edges.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace codecpack::wma {

// Segment edges of the variable bands: bands [e0, e1) take segment multiplier 0, [e1, e2) multiplier
// 1, and so on; the last edge is the instance's band capacity.
struct WmaFexSegments {
    std::array<int32_t, 5> edges{0, 2, 4, 8, 16};
};

// The band lists and the layout inputs of one frequency-extension instance.
struct WmaFexBands {
    int32_t maxBands = 16;  // B, the band capacity of a channel
    WmaFexSegments segments;

    int32_t rangeStart = 0;
    int32_t rangeEnd = 0;
    int32_t baseWidth = 1;
    int32_t maxWidth = 769;
    int32_t ownStartLimit = 0;
    int32_t layoutVersion = 0;
    int32_t fixedBandCount = 0;

    std::vector<int32_t> bandStarts;
    std::vector<int32_t> bandWidths;
    int32_t bandCount = 0;
    std::vector<int32_t> subBandWidths;
    int32_t subBandCount = 0;
    std::vector<int32_t> subBandsPerBand;
    std::vector<int32_t> thirdWidths;
    int32_t thirdCount = 0;

    // Tonal regions: the iterator walks [regionScan, regionTo) of the current mask row.
    int32_t regionTo = 0;
    int32_t regionScan = 0;
    int32_t regionStart = -1;
    int32_t regionLength = 0;
    int32_t moreRegions = 0;
    int32_t regionMinRun = 1;
    int32_t regionMaxWidth = 2;
    int32_t regionPolicy = 0;
};

// Sizes the lists for band capacity `maxBands` and sets the instance's last segment edge to it.
void wma_fex_bands_init(WmaFexBands& bands, int32_t maxBands);

// Width multipliers of the three forms a channel's layout can take.
struct WmaFexMultipliers {
    const int32_t* perBand = nullptr;  // one multiplier per band (explicit list), or null
    int32_t uniform = 0;               // every variable band has the base width
    std::array<int32_t, 4> segment{1, 2, 4, 8};
};

// Fills up to `count` widths over [start, end): n fixed bands of `baseWidth`, then growing ones. A
// last band that passes the end is dropped, the kept bands are rescaled to fill the range exactly.
// `outStart` is the start of the variable part. Returns the number of bands kept.
int32_t fex_fill_widths(const WmaFexSegments& segments, int32_t count, int32_t start, int32_t end,
                        int32_t* widths, int32_t capacity, int32_t baseWidth, int32_t maxWidth,
                        const WmaFexMultipliers& multipliers, int32_t n, int32_t& outStart);

// Rescales `count` widths summing to `sum` so that they sum to `total`, without cumulative drift.
// A width above maxWidth is capped (result 1); one below minWidth is set to it and the rescale stops
// there, leaving the list uncompacted; otherwise zero widths are dropped. `outCount` is the new count.
int32_t fex_rescale_widths(int32_t* widths, int32_t total, int32_t sum, int32_t minWidth, int32_t maxWidth,
                           int32_t count, int32_t& outCount);

// Builds list 1 (which 0) or list 2 (which 1) over [rangeStart, rangeEnd) from entry fixedBandCount,
// adding fixed-width bands until the variable part starts at or after ownStartLimit. Returns the
// count of the whole list.
int32_t fex_band_widths(WmaFexBands& bands, int32_t count, int32_t which,
                        const WmaFexMultipliers& multipliers);

// The same with tonal regions of `mask` split off first (layout version 2 and up).
int32_t fex_band_widths_with_regions(WmaFexBands& bands, const uint8_t* mask, int32_t count, int32_t which,
                                     const WmaFexMultipliers& multipliers);

// Next run of at least regionMinRun set bits of `mask` in [regionScan, regionTo): sets regionStart
// and regionLength, or regionStart -1 and moreRegions 0 when none is left.
void wma_fex_next_region(WmaFexBands& bands, const uint8_t* mask);

// Bands per group when `bands` bands are shared among `groups` groups: the first `fixed` groups take
// one band each, the others an even share of what remains (later groups take the larger shares).
void wma_fex_distribute(int32_t bands, int32_t fixed, int32_t groups, int32_t* out);

// Groups list 1 into list 2: subBandsPerBand and subBandWidths from both lists.
void wma_fex_group_lists(WmaFexBands& bands);

// 16 * 2^max(x, 0) and 234 * 2^max(x, 0): units of the range and gain codes.
int32_t scale_factor_period(int32_t x);
int32_t band_unit_234(int32_t x);

}  // namespace codecpack::wma
