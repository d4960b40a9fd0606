// The enhancement layer's record, band layouts, band maps and decibel gains.
#include "WmaEnhLayer.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>

#include "WmaAudioObject.h"
#include "WmaChannelState.h"
#include "WmaCodes.h"

namespace codecpack::wma {
namespace {

// Band-edge frequencies as runs: a value, or a run from `from` to `to` in steps of `step`.
struct HzRun {
    int32_t from;
    int32_t to;
    // Must be positive even for a single value (from equal to to), since it is what ends the loop
    // in expand.
    int32_t step;
};

// Set 0 itself, and also the low-frequency beginning of the other three sets, so a change here
// moves edges in all four.
constexpr int32_t kSet0[28] = {100,  200,  300,   400,   510,   630,   770,   920,  1080, 1270,
                               1480, 1720, 2000,  2320,  2700,  3150,  3700,  4400, 5300, 6400,
                               7700, 9500, 12000, 15500, 20675, 28575, 41375, 63875};

// Copies kSet0 up to and including set0Through, then appends the runs, and returns the number of
// entries. The runs have to begin above set0Through to keep the frequencies rising.
template <size_t N>
constexpr int32_t expand(const HzRun (&runs)[N], int32_t set0Through, int32_t* out) {
    int32_t n = 0;
    for (int32_t f : kSet0) {
        if (f > set0Through) break;
        out[n++] = f;
    }
    for (const HzRun& r : runs) {
        for (int32_t f = r.from; f <= r.to; f += r.step) out[n++] = f;
    }
    return n;
}

// Follows the 23 entries of kSet0 up to 12000. The nine single values, runs of 8 and 13 and the
// closing value add 31, which makes the 54 entries of set 1.
constexpr HzRun kSet1Runs[] = {{13750, 13750, 1},    {15500, 15500, 1},    {17225, 17225, 1},
                               {18950, 18950, 1},    {20675, 20675, 1},    {22650, 22650, 1},
                               {24625, 24625, 1},    {26600, 26600, 1},    {28575, 28575, 1},
                               {30175, 41375, 1600}, {42982, 62266, 1607}, {63875, 63875, 1}};
constexpr HzRun kSet2Runs[] = {
    {8600, 8600, 1},   {9500, 9500, 1},     {10333, 10333, 1},   {11166, 11166, 1},
    {12000, 12000, 1}, {12875, 12875, 1},   {13750, 13750, 1},   {14625, 14625, 1},
    {15500, 15500, 1}, {16362, 19810, 862}, {20675, 20675, 1},   {21552, 27691, 877},
    {28575, 28575, 1}, {29375, 41375, 800}, {42178, 63056, 803}, {63875, 63875, 1}};
constexpr HzRun kSet3Runs[] = {
    {4850, 4850, 1},     {5300, 5300, 1},     {5850, 5850, 1},     {6400, 6400, 1},    {6833, 6833, 1},
    {7266, 7266, 1},     {7700, 7700, 1},     {8150, 9500, 450},   {9916, 11580, 416}, {12000, 12000, 1},
    {12437, 15059, 437}, {15500, 15500, 1},   {15931, 20241, 431}, {20675, 20675, 1},  {21090, 28145, 415},
    {28575, 28575, 1},   {28975, 41375, 400}, {41776, 63430, 401}, {63875, 63875, 1}};

// The arrays have exactly the size of their sets. As the tables are built in a constant
// expression, a run too many fails to compile, and the static_assert below catches a run too few.
struct HzTables {
    int32_t set1[54] = {};
    int32_t set2[89] = {};
    int32_t set3[162] = {};
    int32_t n1 = 0;
    int32_t n2 = 0;
    int32_t n3 = 0;
};

constexpr HzTables makeHz() {
    HzTables t;
    // Each limit is the last kSet0 value before the set's own runs take over: 12000 before 13750,
    // 7700 before 8600 and 4400 before 4850.
    t.n1 = expand(kSet1Runs, 12000, t.set1);
    t.n2 = expand(kSet2Runs, 7700, t.set2);
    t.n3 = expand(kSet3Runs, 4400, t.set3);
    return t;
}

constexpr HzTables kHz = makeHz();
static_assert(kHz.n1 == 54 && kHz.n2 == 89 && kHz.n3 == 162, "band-edge tables have their sizes");

// The band tables of the nonlinear reconstruction (the same values serve the spectral peaks' levels).
constexpr int32_t kBandTable0[18] = {0,       68157,   144389,  225090,  308852,  394972,
                                     483027,  572726,  663853,  756259,  849805,  944400,
                                     1039945, 1136381, 1233650, 1331685, 1430448, 1529899};
constexpr int32_t kBandTable1[18] = {0,       65536,   155871,  258749,  370731,  489993,
                                     615416,  746193,  881741,  1021608, 1165414, 1312870,
                                     1463714, 1617743, 1774761, 1934610, 2097152, 2262250};
constexpr int32_t kBandTable2[12] = {0,      76618,   191149,  332300,  494581,  674818,
                                     870888, 1081239, 1304691, 1540280, 1787232, 2044881};
constexpr int32_t kBandTable3[12] = {0,       83899,   236493,  445900,  705115,  1009707,
                                     1356497, 1743048, 2167413, 2627968, 3123334, 3652341};

// Turns a ratio of frame size to subframe size into a size level: 2048 / 256 = 8 gives 3. Values
// of 1 or less give 0.
int32_t enhLayerLog2Floor(int32_t n) {
    int32_t bits = 0;
    while (n > 1) {
        n >>= 1;
        ++bits;
    }
    return bits;
}

// Scales a full-frame edge down by 2^level and rounds to the nearest multiple of 4, halves
// upwards. At level 2, edge 100 gives 4 * (108 >> 4) = 24 and edge 104 gives 4 * (112 >> 4) = 28.
// The band counts and the edges of a level both come from here, so they agree.
int32_t levelEdge(int32_t edge, int32_t level) { return 4 * ((edge + (1 << (level + 1))) >> (level + 2)); }

WmaFraction computedGain(int32_t x) {
    return wma_frac_from_float(static_cast<float>(std::pow(10.0, static_cast<double>(x) / 20.0)));
}

struct GainTable {
    std::array<WmaFraction, 290> values;
    GainTable() {
        // Slot i holds the gain for i - 32, so the 290 slots cover -32 to 257; wma_enh_db_gain
        // uses the same offset and limits.
        for (int32_t i = 0; i < 290; ++i) values[static_cast<size_t>(i)] = computedGain(i - 32);
    }
};

}  // namespace

const int32_t* wma_enh_band_hz(int32_t set, int32_t* entries) {
    switch (set) {
        case 0:
            *entries = 28;
            return kSet0;
        case 1:
            *entries = kHz.n1;
            return kHz.set1;
        case 2:
            *entries = kHz.n2;
            return kHz.set2;
        default:
            *entries = kHz.n3;
            return kHz.set3;
    }
}

const int32_t* wma_enh_band_table(int32_t index, uint16_t* size) {
    // Only the low two bits select a table, so an index outside 0..3 wraps round instead of
    // failing.
    switch (index & 3) {
        case 0:
            *size = 18;
            return kBandTable0;
        case 1:
            *size = 18;
            return kBandTable1;
        case 2:
            *size = 12;
            return kBandTable2;
        default:
            *size = 12;
            return kBandTable3;
    }
}

// Converts each frequency to a coefficient index, hz * 2 * frameSize / sampleRate, rounded to a
// multiple of 4. With a frame of 2048 at 44100 Hz, 1080 Hz gives 100, and (100 + 2) & ~3 stays
// 100. Only the full-frame edges are kept; shorter sizes get just a count here, and
// wma_enh_edges_for_level works out their edges when needed.
void wma_enh_band_layouts(int32_t frameSize, int32_t sampleRate, int32_t sizeLevelCount, const int32_t* hz,
                          int32_t entries, int16_t* edges, int32_t* counts) {
    const int64_t window = 2 * static_cast<int64_t>(frameSize);
    int32_t n = 0;
    edges[0] = 0;
    for (int32_t k = 0; k < entries && edges[n] < frameSize; ++k) {
        const int64_t e = (window * hz[k] / (sampleRate > 0 ? sampleRate : 1) + 2) & ~int64_t{3};
        // Frequencies that round onto the previous edge are dropped, so no band is empty.
        if (e > edges[n]) edges[++n] = static_cast<int16_t>(e < 32767 ? e : 32767);
    }
    if (n == 0) n = 1;
    // The last edge is moved to the frame's end, whether it fell short or went past, so the bands
    // cover the whole frame. With no edge found, the frame is a single band.
    edges[n] = static_cast<int16_t>(frameSize);
    counts[0] = n;
    for (int32_t level = 1; level < sizeLevelCount; ++level) {
        int32_t count = 0;
        int32_t previous = 0;
        for (int32_t j = 1; j <= n; ++j) {
            const int32_t v = levelEdge(edges[j], level);
            // Edges that meet after scaling merge into one band, so shorter subframes may have
            // fewer bands. The test has to match the one in wma_enh_edges_for_level.
            if (v > previous) {
                ++count;
                previous = v;
            }
        }
        counts[level] = count;
    }
}

void WmaEnhancementRelease::operator()(WmaEnhancementLayer* layer) const { delete layer; }

int32_t wma_enh_setup(const WmaAudioObject& audio, WmaEnhancementLayer* layer) {
    if (layer == nullptr) return kWmaInvalidArg;
    if (audio.version < 3) return kWmaOk;
    const int32_t levels = audio.sizeLevelCount > 0 ? audio.sizeLevelCount : 1;
    // The largest of the three channel counts sizes every per-channel buffer, with at least 1 so
    // that none is requested empty.
    const size_t channels = std::max<size_t>({audio.channels, audio.sourceChannels, audio.layoutChannels, 1});
    layer->channelCapacity = static_cast<int32_t>(channels);
    for (int32_t set = 0; set < 4; ++set) {
        int32_t entries = 0;
        wma_enh_band_hz(set, &entries);
        layer->setEntries[set] = entries;
        // One more edge than there are frequencies, for the leading 0.
        if (wmaAllocate(layer->setBandCounts[set], static_cast<size_t>(levels)) != kWmaOk ||
            wmaAllocate(layer->setBandEdges[set], static_cast<size_t>(entries) + 1) != kWmaOk)
            return kWmaOutOfMemory;
    }
    if (wmaAllocate(layer->bandEdgeScratch, kWmaEnhMaxValues + 1) != kWmaOk ||
        wmaAllocate(layer->bandEdgeScratch2, kWmaEnhMaxValues + 1) != kWmaOk ||
        wmaAllocate(layer->reorderFlags, kWmaEnhMaxValues) != kWmaOk ||
        wmaAllocate(layer->layerValueStore, kWmaEnhMaxValues * channels) != kWmaOk ||
        wmaAllocate(layer->layerValuePrevStore, kWmaEnhMaxValues * channels) != kWmaOk ||
        wmaAllocate(layer->rangeListStore, kWmaEnhMaxRanges * channels) != kWmaOk ||
        wmaAllocate(layer->rangePairStore, 2 * kWmaEnhMaxRanges * channels) != kWmaOk)
        return kWmaOutOfMemory;
    const size_t frame = audio.frameSize > 0 ? static_cast<size_t>(audio.frameSize) : 8;
    // Room for two 16-bit lists of frame / 8 entries, or for one bit per coefficient and channel,
    // whichever is larger. A frame of 2048 with 6 channels needs 1024 or 1536 bytes, so 1536, plus
    // 16 spare.
    const size_t scratchBytes = std::max(2 * (frame / 4), frame / 8 * channels) + 16;
    if (wmaAllocate(layer->groups, channels) != kWmaOk ||
        wmaAllocate(layer->groupMatrices, channels * channels * channels) != kWmaOk ||
        wmaAllocate(layer->grouped, channels) != kWmaOk ||
        wmaAllocate(layer->scratch, scratchBytes) != kWmaOk ||
        wmaAllocate(layer->coefficientPointers, channels) != kWmaOk)
        return kWmaOutOfMemory;
    // Gives each group its own channels x channels slice of the shared matrix store. These
    // pointers hold only while groupMatrices keeps its memory.
    for (size_t g = 0; g < channels; ++g)
        layer->groups.data()[g].matrix = layer->groupMatrices.data() + g * channels * channels;
    // The starts and the peak order share the same bytes, so writing one destroys the other; the
    // positions begin frame / 4 bytes further on.
    layer->interleaveStarts = reinterpret_cast<int16_t*>(layer->scratch.data());
    layer->peakOrder = layer->interleaveStarts;
    layer->interleavePositions = reinterpret_cast<int16_t*>(layer->scratch.data() + frame / 4);
    layer->frameUpdates = 0;
    layer->overlapLimitOn = 0;
    layer->overlapLimit = 1;
    layer->defaultValueTable = 0;
    layer->bandTableFixed = 1;
    layer->extraFlag = 0;
    layer->reorderAllowed = 3;
    layer->modeOneA = 0;
    layer->rangeStep = 1;
    layer->rangesAsBits = 1;
    layer->bandTableIndex = 1;
    for (int32_t set = 0; set < 4; ++set) {
        int32_t entries = 0;
        const int32_t* hz = wma_enh_band_hz(set, &entries);
        wma_enh_band_layouts(audio.frameSize, audio.sampleRate, levels, hz, entries,
                             layer->setBandEdges[set].data(), layer->setBandCounts[set].data());
    }
    // A starting layout for full frames; wma_enh_subframe_layout later points bandEdges at the
    // scratch edges of the current subframe.
    layer->bandEdges = layer->setBandEdges[0].data();
    layer->valueCount = layer->setBandCounts[0].data()[0];
    return kWmaOk;
}

// The caller's array needs room for 163 edges, as set 3 can have 162 bands. A set without edges
// gives 0 and leaves the array untouched.
int32_t wma_enh_edges_for_level(const WmaEnhancementLayer& layer, int32_t level, int16_t* edges) {
    const int32_t set = layer.reorderAllowed & 3;
    const int16_t* base = layer.setBandEdges[set].data();
    if (base == nullptr) return 0;
    const int32_t count0 = layer.setBandCounts[set].data()[0];
    if (level <= 0) {
        for (int32_t j = 0; j <= count0; ++j) edges[j] = base[j];
        return count0;
    }
    int32_t n = 0;
    edges[0] = 0;
    for (int32_t j = 1; j <= count0; ++j) {
        const int32_t v = levelEdge(base[j], level);
        // Keeping only rising edges removes bands that shrink to nothing at this size.
        if (v > edges[n]) edges[++n] = static_cast<int16_t>(v);
    }
    return n;
}

// Has to run whenever the subframe size or the chosen set changes, since bandEdges, valueCount and
// the reorder marks all describe one size.
int32_t wma_enh_subframe_layout(WmaEnhancementLayer& layer, int32_t frameSize, int32_t subframeSize,
                                const int32_t* mainEdges, int32_t mainBandCount) {
    if (subframeSize <= 0 || frameSize < subframeSize || layer.bandEdgeScratch.data() == nullptr)
        return kWmaBadData;
    // A subframe of 512 in a frame of 2048 is level 2; a level past those prepared by
    // wma_enh_setup is refused below.
    const int32_t level = enhLayerLog2Floor(frameSize / subframeSize);
    const int32_t set = layer.reorderAllowed & 3;
    if (static_cast<size_t>(level) >= layer.setBandCounts[set].size()) return kWmaBadData;
    int16_t* edges = layer.bandEdgeScratch.data();
    const int32_t count = wma_enh_edges_for_level(layer, level, edges);
    layer.valueCount = count < kWmaEnhMaxValues ? count : kWmaEnhMaxValues;
    layer.bandEdges = edges;
    int32_t j = 0;
    // A band is marked when its middle lies in a later main-layer band than the middle before it.
    // Main edges 0, 16, 32 and layer bands 0-8, 8-16, 16-24 have middles 4, 12, 20, so only the
    // third is marked here. Both lists rise, so j never has to go back. mainEdges must hold
    // mainBandCount + 1 entries.
    for (int32_t k = 0; k < layer.valueCount; ++k) {
        const int32_t mid = (edges[k] + edges[k + 1]) / 2;
        bool advanced = false;
        while (mainEdges != nullptr && j < mainBandCount && mid >= mainEdges[j + 1]) {
            ++j;
            advanced = true;
        }
        layer.reorderFlags.data()[k] = advanced ? 1 : 0;
    }
    // The first band has no predecessor to differ from, so it is marked regardless.
    if (layer.valueCount > 0) layer.reorderFlags.data()[0] = 1;
    return kWmaOk;
}

// Gives each band of the current layout the value of the source band around its middle, comparing
// both at full-frame scale. bandEdges must already be the layout for sizeOut. The input and output
// must be separate arrays, because an input value may be needed again after its slot in the output
// is written.
void wma_enh_remap_values(const WmaEnhancementLayer& layer, int32_t frameSize, const int32_t* in,
                          int32_t sizeIn, int32_t* out, int32_t sizeOut) {
    if (sizeIn <= 0 || sizeOut <= 0 || layer.bandEdges == nullptr) return;
    const int32_t n = enhLayerLog2Floor(frameSize / sizeIn);
    const int32_t m = enhLayerLog2Floor(frameSize / sizeOut);
    // A local array, because bandEdges may point into bandEdgeScratch, which must stay intact
    // during the loop.
    int16_t source[kWmaEnhMaxValues + 1];
    const int32_t sourceCount = wma_enh_edges_for_level(layer, n, source);
    if (sourceCount <= 0) return;
    for (int32_t i = 0; i < layer.valueCount; ++i) {
        // For frame 2048 and sizeOut 1024, band 16-24 gives (39 << 1) / 2 = 39. With full-frame
        // source edges 0, 32, 40, the search passes the band ending at 32 and takes the one ending
        // at 40.
        const int64_t target =
            (static_cast<int64_t>(layer.bandEdges[i] + layer.bandEdges[i + 1] - 1) << m) / 2;
        int32_t j = 0;
        while (j < sourceCount - 1 && (static_cast<int64_t>(source[j + 1]) << n) < target) ++j;
        out[i] = in[j];
    }
}

// Has to be called again after bandTableIndex changes, as the pointer and size do not follow it by
// themselves.
void wma_enh_choose_band_table(WmaEnhancementLayer& layer) {
    layer.bandTable = wma_enh_band_table(layer.bandTableIndex, &layer.bandTableSize);
}

WmaFraction wma_enh_db_gain(int32_t x) {
    // Built on the first call and kept for the rest of the program.
    static const GainTable table;
    if (x >= -32 && x <= 257) return table.values[static_cast<size_t>(x + 32)];
    return computedGain(x);
}

// Computes c * mantissa / 2^(fracBits + headroom). The size and sign of the combined shift pick
// the path, and all paths end in the same clamp to 32 bits.
int32_t wma_enh_apply_gain(int32_t c, WmaFraction gain, int32_t headroom) {
    const int32_t s = gain.fracBits + headroom;
    int64_t result = 0;
    if (s > 32) {
        const int32_t shift = s - 32 < 63 ? s - 32 : 63;
        // The part of the shift beyond 32 is taken from the mantissa first: s = 34 drops two
        // mantissa bits, then the product moves down by 32. The limit of 31 keeps the shift count
        // valid for a 32-bit value.
        result = (static_cast<int64_t>(c) * (gain.mantissa >> (shift < 31 ? shift : 31))) >> 32;
    } else if (s >= 0) {
        result = (static_cast<int64_t>(c) * gain.mantissa) >> s;
    } else {
        // A gain above 2^31 on a coefficient: the product saturates rather than wraps.
        const int64_t product = static_cast<int64_t>(c) * gain.mantissa;
        const int32_t up = -s < 62 ? -s : 62;
        // Tested before scaling, because signed 64-bit overflow is undefined; the multiplication
        // by a power of two avoids shifting a negative product left.
        if (product != 0 && (product > (INT64_MAX >> up) || product < (INT64_MIN >> up))) {
            result = product > 0 ? INT64_MAX : INT64_MIN;
        } else {
            result = product * (int64_t{1} << up);
        }
    }
    if (result > INT32_MAX) return INT32_MAX;
    if (result < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(result);
}

}  // namespace codecpack::wma

namespace codecpack::wma {
// The number of coefficients that span 400 Hz, or 800 Hz with modeOneA. A subframe of 2048 at
// 44100 Hz gives 2048 * 400 / 22050 = 37, or 74 with modeOneA; one of 128 gives 2, which is raised
// to 4.
int32_t wma_enh_range_size(int32_t subframeSize, int32_t sampleRate, uint32_t modeOneA) {
    // Keeps the divisor at 1 or more when the sample rate is 0 or 1.
    const int32_t half = sampleRate / 2 > 0 ? sampleRate / 2 : 1;
    const int64_t b = static_cast<int64_t>(subframeSize) * (modeOneA != 0 ? 800 : 400) / half;
    return b < 5 ? 4 : static_cast<int32_t>(b);
}

}  // namespace codecpack::wma
