// Channel-extension band layouts and speaker groups.
#include "WmaChexLayout.h"

#include <algorithm>
#include <bit>

#include "WmaCodes.h"

namespace codecpack::wma {
namespace {

// Computes how wide the bands of a tile are and which channels belong together. A configuration
// picks a base layout, wma_chex_layout_widths splits its widest bands until the configured count
// is reached, then scales the result from 256 units to the tile's coefficient count. The base
// layouts each add up to 256 and ascend, and the splitting relies on both. The speaker grouping is
// independent of the layouts and needs just the speaker mask.
constexpr int16_t kBase1[] = {256};
constexpr int16_t kBase4[] = {4, 12, 48, 192};
constexpr int16_t kBase8[] = {2, 2, 4, 8, 16, 32, 64, 128};
constexpr int16_t kBase10[] = {2, 2, 4, 4, 4, 8, 8, 32, 64, 128};
constexpr int16_t kBase12[] = {2, 2, 4, 4, 4, 4, 4, 8, 16, 32, 48, 128};
constexpr int16_t kBase16a[] = {2, 2, 4, 4, 4, 4, 4, 4, 4, 4, 8, 12, 16, 20, 48, 116};
constexpr int16_t kBase16b[] = {2, 2, 2, 4, 4, 4, 8, 8, 10, 16, 16, 16, 32, 32, 34, 66};
constexpr int16_t kBase20a[] = {1, 1, 1, 1, 2, 2, 2, 2, 4, 4, 4, 4, 4, 4, 8, 12, 16, 20, 48, 116};
constexpr int16_t kBase20b[] = {2, 2, 2, 2, 4, 4, 4, 4, 8, 8, 8, 8, 16, 16, 16, 16, 32, 32, 32, 40};

// Band counts above the base count are reached by splitting: in mode 2 that concerns
// configurations 5 to 7 (32, 40 and 64 bands from 20), in mode 3 only configuration 7. A base
// count must not exceed its band count, or the layout would be cut short of 256.
constexpr int32_t kMode2Bands[8] = {4, 8, 10, 16, 20, 32, 40, 64};
constexpr int32_t kMode3Bands[8] = {1, 4, 8, 10, 12, 16, 20, 32};

// [configIndex * 2 + configFlag]; single layouts repeat for both flags.
constexpr int32_t kMode2BaseCounts[16] = {4, 4, 8, 8, 10, 10, 16, 16, 20, 20, 20, 20, 20, 20, 20, 20};
constexpr const int16_t* kMode2BaseSizes[16] = {kBase4,   kBase4,   kBase8,   kBase8,   kBase10,  kBase10,
                                                kBase16a, kBase16b, kBase20a, kBase20b, kBase20a, kBase20b,
                                                kBase20a, kBase20b, kBase20a, kBase20b};
constexpr int32_t kMode3BaseCounts[16] = {1, 1, 4, 4, 8, 8, 10, 10, 12, 12, 16, 16, 20, 20, 20, 20};
constexpr const int16_t* kMode3BaseSizes[16] = {kBase1,   kBase1,   kBase4,   kBase4,  kBase8,   kBase8,
                                                kBase10,  kBase10,  kBase12,  kBase12, kBase16a, kBase16b,
                                                kBase20a, kBase20b, kBase20a, kBase20b};

constexpr ChexLayoutTables kMode2 = {kMode2Bands, kMode2BaseCounts, kMode2BaseSizes};
constexpr ChexLayoutTables kMode3 = {kMode3Bands, kMode3BaseCounts, kMode3BaseSizes};

// Speaker pairs (or singles) in group order.
constexpr uint32_t kSpeakerPairs[8][2] = {{0x1, 0x2},   {0x4, 0x100},   {0x8, 0},         {0x10, 0x20},
                                          {0x40, 0x80}, {0x200, 0x400}, {0x1000, 0x4000}, {0x8000, 0x20000}};

}  // namespace

const ChexLayoutTables& wma_chex_layout_tables(int32_t extensionMode) {
    return extensionMode == 3 ? kMode3 : kMode2;
}

// In mode 2 the field is not a plain table index: 0 stands for 20 bands, 1 to 4 select the entries
// 4, 8, 10 and 16, and 5 to 7 select 32, 40 and 64. A field of 2 therefore gives 8.
int32_t wma_chex_max_bands(int32_t extensionMode, uint32_t advancedOptions2) {
    const int32_t i = static_cast<int32_t>((advancedOptions2 >> 3) & 7u);
    if (extensionMode == 3) return kMode3Bands[i];
    if (i == 0) return 20;
    if (i <= 4) return kMode2Bands[i - 1];
    return kMode2Bands[i];
}

int32_t wma_chex_initial_config(int32_t extensionMode) { return extensionMode == 3 ? 6 : 4; }

int32_t wma_chex_layout_widths(int32_t extensionMode, int32_t configIndex, int32_t configFlag, int32_t size,
                               int32_t maxBands, int32_t* widths, int32_t* baseCount,
                               const int16_t** baseSizes) {
    // This test and the band count test below come before any output is written, so a failed call
    // leaves widths, baseCount and baseSizes as they were.
    if (configIndex < 0 || configIndex > 7 || size <= 0) return kWmaBadData;
    const ChexLayoutTables& t = wma_chex_layout_tables(extensionMode);
    const int32_t n = t.bandCounts[configIndex];
    if (n > maxBands) return kWmaBadData;
    const int32_t pick = configIndex * 2 + (configFlag != 0 ? 1 : 0);
    const int32_t d = t.baseCounts[pick];
    const int16_t* base = t.baseSizes[pick];
    if (baseCount != nullptr) *baseCount = d;
    if (baseSizes != nullptr) *baseSizes = base;
    int32_t count = std::min(d, n);
    std::copy(base, base + count, widths);
    // Split the widest band until the count is reached; the halves go in front of the first band at
    // least as wide as the larger half, so the widths stay ascending.
    while (count < n) {
        // Taking the last width removes it and two halves replace it, a net gain of one band, so
        // the writes stay within n entries. From the layout ending 20, 48, 116 the first pass
        // gives 20, 48, 58, 58 and the second 20, 29, 29, 48, 58.
        const int32_t w = widths[--count];
        const int32_t lo = w / 2;
        const int32_t hi = (w + 1) / 2;
        int32_t at = count;
        while (at > 0 && widths[at - 1] >= hi) --at;
        // The ranges overlap and move up by two places, so the copy has to run from the end.
        std::copy_backward(widths + at, widths + count, widths + count + 2);
        widths[at] = lo;
        widths[at + 1] = hi;
        count += 2;
    }
    if (size != 256) {
        // The truncated back-conversion can leave the running total one unit ahead of the size; the
        // widths are held to the size so that no band reaches past the tile's coefficients.
        int64_t running = 0;
        // Counts, in 1/256 units, what the bands so far have really used. The part lost to
        // truncation stays in running - consumed and goes to the next band: at size 128, two
        // widths of 1 become 0 and 1. A narrow band can thus end up empty while still counting in
        // n.
        int64_t consumed = 0;
        int64_t total = 0;
        for (int32_t k = 0; k < n; ++k) {
            running += widths[k];
            int64_t scaled = (running - consumed) * size / 256;
            consumed += scaled * 256 / size;
            scaled = std::min<int64_t>(scaled, size - total);
            total += scaled;
            widths[k] = static_cast<int32_t>(scaled);
        }
    }
    return n;
}

int32_t wma_chex_groups_of_mask(uint32_t speakerMask, uint32_t* out) {
    uint32_t speakers[32];
    int32_t groups = 0;
    uint32_t used = 0;
    for (const auto& pair : kSpeakerPairs) {
        // A pair with just one speaker present still forms a group, of one channel.
        const uint32_t present = speakerMask & (pair[0] | pair[1]);
        if (present == 0) continue;
        speakers[groups++] = present;
        used |= present;
    }
    // Each pass takes the lowest remaining bit as a group of its own, and rest & (rest - 1) clears
    // it.
    for (uint32_t rest = speakerMask & ~used; rest != 0; rest &= rest - 1)
        speakers[groups++] = rest & (~rest + 1);
    int32_t count = 0;
    for (int32_t g = 0; g < groups; ++g) {
        const uint32_t group = speakers[g];
        uint32_t channels = 0;
        for (uint32_t bits = group; bits != 0; bits &= bits - 1) {
            const uint32_t bit = bits & (~bits + 1);
            // A speaker's channel number is the count of mask bits below it, so gaps in the mask
            // close up. For mask 0x33 the speakers 0x10 and 0x20 are channels 2 and 3, and the
            // output is 0x3 and 0xC.
            channels |= 1u << std::popcount(speakerMask & (bit - 1));
        }
        out[count++] = channels;
    }
    return count;
}

}  // namespace codecpack::wma
