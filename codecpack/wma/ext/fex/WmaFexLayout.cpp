// Frequency-extension band layout: fill, rescale, tonal regions and band grouping.
#include "WmaFexLayout.h"

#include <algorithm>

namespace codecpack::wma {
namespace {

// Turns a frequency range into a list of band widths and can collect those bands into wider
// groups. The usual path starts in fex_band_widths_with_regions, which may place bands on runs of
// mask bits and leaves the rest to fex_band_widths; that one calls fex_fill_widths with a growing
// number of fixed-width bands, and fex_rescale_widths stretches each try to the range. All state
// sits in WmaFexBands, whose lists wma_fex_bands_init must size first. The layout functions return
// their counts without storing them, so bandCount and subBandCount must be set before
// wma_fex_group_lists reads them.
bool fexLayoutMaskBit(const uint8_t* mask, int32_t i) { return ((mask[i >> 3] >> (i & 7)) & 1) != 0; }

std::vector<int32_t>& listOf(WmaFexBands& bands, int32_t which) {
    return which == 0 ? bands.bandWidths : bands.subBandWidths;
}

// Segment of variable band v, or -1 past the last edge.
int32_t segmentOf(const WmaFexSegments& s, int32_t v) {
    // Edges are half open: with the default edges, band 4 belongs to segment 2, not to segment 1.
    for (int32_t k = 0; k < 4; ++k)
        if (v >= s.edges[static_cast<size_t>(k)] && v < s.edges[static_cast<size_t>(k) + 1]) return k;
    return -1;
}

}  // namespace

void wma_fex_bands_init(WmaFexBands& bands, int32_t maxBands) {
    bands.maxBands = maxBands;
    bands.segments = WmaFexSegments{};
    bands.segments.edges[4] = maxBands;
    const auto n = static_cast<size_t>(maxBands);
    bands.bandStarts.assign(n, 0);
    bands.bandWidths.assign(n, 0);
    bands.subBandWidths.assign(n, 0);
    bands.subBandsPerBand.assign(n, 0);
    bands.thirdWidths.assign(n, 0);
    bands.bandCount = bands.subBandCount = bands.thirdCount = bands.fixedBandCount = 0;
}

// The clamp at 20 keeps both units within 32 bits: the largest values are 16 << 20 = 16777216 and
// 234 << 20 = 245366784.
int32_t scale_factor_period(int32_t x) { return 16 << std::clamp(x, 0, 20); }
int32_t band_unit_234(int32_t x) { return 234 << std::clamp(x, 0, 20); }

int32_t fex_rescale_widths(int32_t* widths, int32_t total, int32_t sum, int32_t minWidth, int32_t maxWidth,
                           int32_t count, int32_t& outCount) {
    outCount = count;
    if (count <= 0 || sum <= 0) return 0;
    const int64_t f = static_cast<int64_t>(total) * 2048 / sum;  // Q11
    int64_t running = 0;
    int64_t placed = 0;
    int32_t capped = 0;
    for (int32_t i = 0; i < count; ++i) {
        running += f * widths[i];
        // Each width is the scaled running total less what is already placed, so rounding losses
        // move on to the next band, and the last band takes whatever remains. Widths {4, 4, 4}
        // with total 10 give f = 1706 and become {3, 3, 4}.
        int64_t w = i == count - 1 ? total - placed : (running - 2048 * placed) / 2048;
        // The part cut off is not counted in placed, so the following bands pick it up. If the
        // last band is capped too, the list sums to less than total.
        if (w > maxWidth) {
            w = maxWidth;
            capped = 1;
        }
        if (w < minWidth) {
            widths[i] = minWidth;
            return capped;
        }
        widths[i] = static_cast<int32_t>(w);
        placed += w;
    }
    int32_t kept = 0;
    // Scaling down can leave zero widths; closing the gaps shifts later bands to lower indices,
    // which a caller can tell from outCount being below count.
    for (int32_t i = 0; i < count; ++i)
        if (widths[i] != 0) widths[kept++] = widths[i];
    outCount = kept;
    return capped;
}

int32_t fex_fill_widths(const WmaFexSegments& segments, int32_t count, int32_t start, int32_t end,
                        int32_t* widths, int32_t capacity, int32_t baseWidth, int32_t maxWidth,
                        const WmaFexMultipliers& multipliers, int32_t n, int32_t& outStart) {
    const int32_t total = end - start;
    if (total <= 0 || count <= 0 || capacity <= 0) return 0;
    outStart = start;
    count = std::min(count, capacity);
    int64_t sum = 0;
    int32_t made = 0;
    // Base width 4 over a range of 20 with the default segments and n = 0 makes 4, 4, 8, 8. The
    // sum 24 passes 20, so the last 8 is dropped, and rescaling 16 to 20 gives 5, 5, 10.
    while (made < count && sum < total) {
        int64_t w = baseWidth;
        if (made >= n) {
            if (multipliers.perBand != nullptr) {
                // The explicit list is indexed by position in the whole fill, fixed bands
                // included, whereas the segment lookup below counts from the first variable band.
                w *= multipliers.perBand[made];
            } else if (multipliers.uniform == 0) {
                const int32_t k = segmentOf(segments, made - n);
                if (k < 0) break;  // past the instance's band capacity
                w *= multipliers.segment[static_cast<size_t>(k)];
            }
        }
        w = std::clamp<int64_t>(w, 0, 1 << 24);
        widths[made++] = static_cast<int32_t>(w);
        sum += w;
    }
    if (made == 0) return 0;
    // A last band that passes the end is dropped; a first band that alone passes it is kept and
    // shrunk to the range, so a narrow range still gets one band.
    if (sum > total && made > 1) sum -= widths[--made];
    int32_t kept = made;
    fex_rescale_widths(widths, total, static_cast<int32_t>(std::min<int64_t>(sum, INT32_MAX)), 0, maxWidth,
                       made, kept);
    // Once zero widths have been dropped, the first n entries need no longer be the fixed bands,
    // so outStart then stays at the start of the range.
    if (kept == made)
        for (int32_t i = 0; i < std::min(n, kept); ++i) outStart += widths[i];
    return kept;
}

int32_t fex_band_widths(WmaFexBands& bands, int32_t count, int32_t which,
                        const WmaFexMultipliers& multipliers) {
    std::vector<int32_t>& list = listOf(bands, which);
    const int32_t first = std::clamp(bands.fixedBandCount, 0, bands.maxBands);
    const int32_t room = bands.maxBands - first;
    if (first < bands.maxBands) bands.bandStarts[static_cast<size_t>(first)] = bands.rangeStart;
    int32_t made = 0;
    // Each pass refills the list from scratch with one more fixed-width band, because rescaling
    // moves all the edges. It ends at the latest when n reaches the number of bands made, and a
    // layout version below 2 takes just the first pass with n = 0.
    for (int32_t n = 0;; ++n) {
        int32_t variableStart = bands.rangeStart;
        made = fex_fill_widths(bands.segments, count, bands.rangeStart, bands.rangeEnd, list.data() + first,
                               room, bands.baseWidth, bands.maxWidth, multipliers, n, variableStart);
        if (variableStart >= bands.ownStartLimit || bands.layoutVersion < 2 || n >= made) break;
    }
    if (which == 0) {
        int32_t s = bands.rangeStart;
        for (int32_t i = 0; i < made; ++i) {
            bands.bandStarts[static_cast<size_t>(first + i)] = s;
            s += list[static_cast<size_t>(first + i)];
        }
    }
    return first + made;
}

// Continues from regionScan, so the caller has to set the scan position, the end and moreRegions
// before the first call on a new mask row. A run shorter than regionMinRun is forgotten at the
// next clear bit.
void wma_fex_next_region(WmaFexBands& bands, const uint8_t* mask) {
    bands.regionStart = -1;
    int32_t runStart = 0;
    int32_t run = 0;
    int32_t i = std::max(bands.regionScan, 0);
    for (; i < bands.regionTo; ++i) {
        if (fexLayoutMaskBit(mask, i)) {
            if (run == 0) runStart = i;
            ++run;
        } else if (run >= bands.regionMinRun) {
            break;
        } else {
            run = 0;
        }
    }
    // Position i is the clear bit that ended the run, so the next scan may start after it. Bits 0
    // 1 1 1 0 with a minimum run of 2 give start 1, length 3 and a next scan from 5. A run
    // reaching regionTo is accepted as well.
    bands.regionScan = i + 1;
    if (run >= bands.regionMinRun && run > 0) {
        bands.regionStart = runStart;
        bands.regionLength = run;
    } else {
        bands.moreRegions = 0;
    }
}

int32_t fex_band_widths_with_regions(WmaFexBands& bands, const uint8_t* mask, int32_t count, int32_t which,
                                     const WmaFexMultipliers& multipliers) {
    if (bands.layoutVersion < 2 || mask == nullptr) return fex_band_widths(bands, count, which, multipliers);
    std::vector<int32_t>& list = listOf(bands, which);
    // Regions may use at most half of the band capacity, which leaves entries for the ordinary
    // bands.
    const int32_t limit = bands.maxBands / 2;
    const int32_t width = std::max(bands.regionMaxWidth, 1);
    int32_t placed = 0;
    std::vector<int32_t> firstOfRegion;
    while (bands.moreRegions != 0 && placed < limit) {
        wma_fex_next_region(bands, mask);
        if (bands.regionStart < 0) break;
        // The piece count is the length over the width, rounded up, unless the room left is
        // smaller; the pieces are then wider than regionMaxWidth. A region of length 7 with width
        // 2 gives four pieces of 1, 2, 2 and 2.
        const int32_t k = std::min((bands.regionLength + width - 1) / width, limit - placed);
        int32_t left = bands.regionLength;
        int32_t start = bands.regionStart;
        for (int32_t j = 0; j < k; ++j) {
            const int32_t w = left / (k - j);
            if (j == 0) firstOfRegion.push_back(placed);
            bands.bandStarts[static_cast<size_t>(placed)] = start;
            list[static_cast<size_t>(placed)] = w;
            start += w;
            left -= w;
            ++placed;
        }
    }
    int32_t c = std::min(placed, count);
    const int32_t savedLimit = bands.ownStartLimit;
    // Policy 0 keeps no region band: the first region's start becomes the limit up to which
    // fixed-width bands are added, and the fill overwrites the entries from 0. Policy 1 keeps at
    // most a quarter of the capacity and takes the start of the first region band left out as the
    // limit. Other policies keep them all.
    if (bands.regionPolicy == 0 && c > 0) {
        bands.ownStartLimit = bands.bandStarts[0];
        c = 0;
    } else if (bands.regionPolicy == 1 && bands.maxBands / 4 < c) {
        bands.ownStartLimit = bands.bandStarts[static_cast<size_t>(bands.maxBands / 4)];
        c = bands.maxBands / 4;
    }
    // fex_band_widths writes from this entry on, so the region bands before it survive.
    // wma_fex_group_lists later gives each of them a group of its own.
    bands.fixedBandCount = c;
    const int32_t total = fex_band_widths(bands, count - c, which, multipliers);
    // The limit was changed for this one fill; without restoring it, the next layout would start
    // from this mask's region.
    bands.ownStartLimit = savedLimit;
    return total;
}

void wma_fex_distribute(int32_t bands, int32_t fixed, int32_t groups, int32_t* out) {
    int32_t left = bands;
    for (int32_t j = 0; j < groups; ++j) {
        // Dividing what is left by the groups still to serve uses up the remainder by the last
        // group. Ten bands, two fixed and five groups give 1, 1, 2, 3, 3.
        const int32_t take = j < fixed ? 1 : left / (groups - j);
        out[j] = take;
        left -= take;
    }
}

void wma_fex_group_lists(WmaFexBands& bands) {
    const int32_t groups = std::clamp(bands.subBandCount, 0, bands.maxBands);
    wma_fex_distribute(bands.bandCount, bands.fixedBandCount, groups, bands.subBandsPerBand.data());
    int32_t band = 0;
    for (int32_t j = 0; j < groups; ++j) {
        int32_t sum = 0;
        // The band cursor runs on across groups, so each group covers the bands straight after the
        // previous one. An entry of subBandWidths is therefore a sum of bandWidths entries, not a
        // part of one.
        for (int32_t t = 0; t < bands.subBandsPerBand[static_cast<size_t>(j)] && band < bands.bandCount; ++t)
            sum += bands.bandWidths[static_cast<size_t>(band++)];
        bands.subBandWidths[static_cast<size_t>(j)] = sum;
    }
}

}  // namespace codecpack::wma
