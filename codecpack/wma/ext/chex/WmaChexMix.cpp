// Channel-extension mixing and the decorrelation history.
#include "WmaChexMix.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "WmaChex.h"
#include "WmaChexMath.h"
#include "WmaCodes.h"
#include "WmaExt.h"
#include "WmaExtension.h"

namespace codecpack::wma {
namespace {

// Builds each channel's spectrum from a tile's coded spectrum: a gain per band, plus a weighted
// share of older spectra passed through all-pass delay lines. The history is laid out once, in
// three frequency regions at the largest tile size; shorter tiles are stretched on the way in and
// summed on the way out. Each mixing call advances, reads and refills the delay line of one
// channel. Band coefficients and energies stay in the shared state for the whole group, so a
// group's first channel has to be mixed before its others.
__extension__ using Int128 = __int128;

constexpr int32_t kRegionDepth[3] = {3, 2, 1};
// Stage l reads as far as l (l + 1) / 2 + 2 (l + 1) slots past the newest one: 9 for l = 2, 5 for
// l = 1 and 2 for l = 0. Depths of 3, 2 and 1 therefore need rings of 10, 6 and 3 slots.
constexpr int32_t kRegionSlots[3] = {10, 6, 3};
constexpr int32_t kRegionFirstSlot[3] = {0, 10, 20};
constexpr int32_t kSlotsPerChannel = 30;
// All-pass coefficients of the three stages, Q30.
constexpr int64_t kStageCoef[3] = {0x2CCCCCC0, 0x26666680, 0x20000000};
// Slot delays of the extraction per region, by the parameter set's delay choice.
constexpr int32_t kExtractDelay[3][4] = {{1, 2, 4, 7}, {1, 2, 4, 4}, {1, 2, 2, 2}};

int32_t roundUp4(int32_t v) { return (v + 3) & ~3; }

// Words and first band of each region.
struct Regions {
    int32_t words[3];
    int32_t firstBand[3];
    int32_t endBand[3];
};

// The history's counts are cumulative, so a region is the difference of two neighbours: totals of
// 400, 800 and 2048 words give regions of 400, 400 and 1248.
Regions regionsOf(const WmaChexHistory& h) {
    Regions r{};
    r.words[0] = h.wordsBelow5k;
    r.words[1] = h.wordsBelow10k - h.wordsBelow5k;
    r.words[2] = h.wordsAll - h.wordsBelow10k;
    r.firstBand[0] = 0;
    r.endBand[0] = r.firstBand[1] = h.bandsBelow5k;
    r.endBand[1] = r.firstBand[2] = h.bandsBelow10k;
    r.endBand[2] = h.bandsAll;
    return r;
}

int32_t* regionSlot(const WmaChexHistory& h, int32_t channel, int32_t region, int32_t index) {
    return h.slots.data()[kSlotsPerChannel * channel + kRegionFirstSlot[region] + index];
}

// sqrt(R) in Q22 for the ratios the tile sizes allow; 1.0 otherwise.
int32_t ratioGain(int32_t r) {
    switch (r) {
        case 2:
            return 5931641;
        case 4:
            return 0x800000;
        case 8:
            return 11863282;
        case 16:
            return 0x1000000;
        default:
            return kChexOne;
    }
}

// The 128-bit product lets a 64-bit sum be scaled without losing its top bits, and the clamp turns
// an overflow into full scale instead of a sign flip. The shift rounds down: -1 times 0.5 gives
// -1.
int32_t mulQ22(int64_t x, int64_t g) {
    const Int128 p = (static_cast<Int128>(x) * g) >> 22;
    return static_cast<int32_t>(std::clamp<Int128>(p, INT32_MIN, INT32_MAX));
}

}  // namespace

// One square can reach 2^62, so two samples of INT32_MIN already make 2^63, one more than int64_t
// holds, and give -1. An empty range gives 0.
int64_t wma_chex_band_energy(const int32_t* samples, int32_t n) {
    Int128 sum = 0;
    for (int32_t i = 0; i < n; ++i) sum += static_cast<int64_t>(samples[i]) * samples[i];
    // A sum past 64 bits is reported as negative, which the caller refuses.
    return sum > INT64_MAX ? -1 : static_cast<int64_t>(sum);
}

// Lays out the bands at the largest tile size, sorts them into regions by centre frequency and
// cuts one storage block into slots. The layout passes through the shared state, so a tile's own
// layout has to be computed again afterwards.
int32_t wma_chex_history_init(WmaAudioObject& audio, WmaChexHistory& h) {
    WmaExtension& ext = wma_ext(audio);
    if (!ext.chexState || !ext.extTileRing) return kWmaInvalidArg;
    WmaChexState& s = *ext.chexState;
    h.audio = &audio;
    h.historyChannels = s.historyPerChannel != 0 ? std::max<int32_t>(audio.channels, 1) : 1;
    h.historyLength = ext.extTileRing->maxTileSize;
    if (h.historyLength <= 0) return kWmaInvalidArg;
    // The history keeps its own 20-band layout; a stream limited to fewer bands cannot hold it.
    const int32_t status = wma_chex_band_layout(s, nullptr, 0, h.historyLength);
    if (status != kWmaOk) return status;
    const int32_t bands = s.bandCount;
    h.historyBands = bands;
    if (wmaAllocate(h.historyBandSizes, static_cast<size_t>(bands)) != kWmaOk ||
        wmaAllocate(h.historyBandEnds, static_cast<size_t>(bands)) != kWmaOk)
        return kWmaOutOfMemory;
    h.bandsAll = h.bandsBelow10k = h.bandsBelow5k = 0;
    h.wordsAll = h.wordsBelow10k = h.wordsBelow5k = 0;
    int32_t end = 0;
    for (int32_t k = 0; k < bands; ++k) {
        const int32_t width = s.bandWidths[k];
        // Words map linearly onto 0 to half the sample rate. At 48000 Hz and 2048 words, a band of
        // 50 words starting at 400 has its centre at word 425, about 4980 Hz, and still counts as
        // below 5 kHz.
        const float centre = static_cast<float>(end + width / 2) / static_cast<float>(h.historyLength) *
                             static_cast<float>(audio.sampleRate) * 0.5f;
        end += width;
        h.historyBandSizes.data()[k] = width;
        h.historyBandEnds.data()[k] = end;
        ++h.bandsAll;
        h.wordsAll += width;
        if (centre < 10000.0f) {
            ++h.bandsBelow10k;
            h.wordsBelow10k += width;
        }
        if (centre < 5000.0f) {
            ++h.bandsBelow5k;
            h.wordsBelow5k += width;
        }
    }
    h.wordsAll = roundUp4(h.wordsAll);
    h.wordsBelow10k = roundUp4(h.wordsBelow10k);
    h.wordsBelow5k = roundUp4(h.wordsBelow5k);
    // For region lengths A, B and C this is 3 (A + B + C) + 3 (A + B) + 4 A = 10 A + 6 B + 3 C,
    // one run of words per slot in kRegionSlots. If a slot count changes, this sum has to follow,
    // or the pointers handed out below no longer match the storage.
    const int32_t perChannel = (h.wordsAll + h.wordsBelow10k) * 3 + h.wordsBelow5k * 4;
    const size_t channels = static_cast<size_t>(h.historyChannels);
    h.storageWords = perChannel * h.historyChannels;
    if (wmaAllocate(h.rotation, 3 * channels) != kWmaOk ||
        wmaAllocate(h.slots, kSlotsPerChannel * channels) != kWmaOk ||
        wmaAllocate(h.storage, static_cast<size_t>(h.storageWords)) != kWmaOk)
        return kWmaOutOfMemory;
    const Regions r = regionsOf(h);
    int32_t* at = h.storage.data();
    for (size_t c = 0; c < channels; ++c)
        for (int32_t region = 0; region < 3; ++region)
            for (int32_t i = 0; i < kRegionSlots[region]; ++i) {
                h.slots.data()[kSlotsPerChannel * c + kRegionFirstSlot[region] + i] = at;
                at += r.words[region];
            }
    return kWmaOk;
}

// Silences the delay lines without freeing them and forgets the recorded second values. The
// rotations can stay where they are, since every slot then holds zeros.
void wma_chex_history_clear(WmaAudioObject& audio) {
    WmaExtension& ext = wma_ext(audio);
    if (audio.chexOn == 0 || !ext.chexState) return;
    WmaChexState& s = *ext.chexState;
    if (s.history != nullptr && !s.history->storage.empty())
        std::memset(s.history->storage.data(), 0,
                    sizeof(int32_t) * static_cast<size_t>(s.history->storageWords));
    s.pendingTiles = 0;
    std::fill(std::begin(s.maxSecond), std::end(s.maxSecond), 0);
    s.maxSecondSlot = 0;
    s.secondValueMax = 0;
}

// The slot pointers aim into storage, so both are released together; the history needs
// wma_chex_history_init again before it can be filtered, stored to or read.
void wma_chex_history_free(WmaChexHistory& h) {
    h.historyBandSizes.reset();
    h.historyBandEnds.reset();
    h.rotation.reset();
    h.slots.reset();
    h.storage.reset();
    h.storageWords = 0;
}

// Runs one step of the all-pass chain in place and then turns the rings. On entry rotation names
// the newest spectrum; on return it names the oldest slot, which wma_chex_history_store is to
// overwrite. It has to run once per channel and tile, before the extraction and the store.
void wma_chex_history_filter(WmaChexHistory& h, int32_t channel) {
    const Regions r = regionsOf(h);
    int32_t* rotation = h.rotation.data() + 3 * channel;
    const int32_t* sizes = h.historyBandSizes.data();
    for (int32_t region = 0; region < 3; ++region) {
        const int32_t g = kRegionSlots[region];
        const int32_t f = rotation[region];
        int32_t offset = 0;
        for (int32_t band = r.firstBand[region]; band < r.endBand[region]; ++band) {
            const int32_t width = sizes[band];
            for (int32_t l = 0; l < kRegionDepth[region]; ++l) {
                // Stage l computes y[n] = x[n - d] + k (x[n] - y[n - d]) with d = l + 1. Slot a
                // holds x[n], b holds x[n - d] and becomes y[n], and c holds y[n - d] from an
                // earlier call; for l = 1 these are slots 1, 3 and 5. Each output slot is the next
                // stage's input, so the stages have to run in rising order.
                const int32_t sl = l * (l + 1) / 2;
                const int32_t* a = regionSlot(h, channel, region, (f + sl) % g) + offset;
                int32_t* b = regionSlot(h, channel, region, (f + sl + l + 1) % g) + offset;
                const int32_t* c = regionSlot(h, channel, region, (f + sl + 2 * (l + 1)) % g) + offset;
                for (int32_t x = 0; x < width; ++x)
                    b[x] = static_cast<int32_t>(
                        b[x] + ((((static_cast<int64_t>(a[x]) - c[x]) * kStageCoef[l])) >> 30));
            }
            offset += width;
        }
    }
    // Stepping back makes every spectrum one slot older: in a ring of 10, rotation 0 becomes 9 and
    // the former newest slot is now 1 past it.
    for (int32_t region = 0; region < 3; ++region)
        rotation[region] = (rotation[region] + kRegionSlots[region] - 1) % kRegionSlots[region];
}

// Stretches n coefficients to the history's resolution by linear interpolation, scaled by
// sqrt(ratio). At ratio 4 the gain is 2.0, and coefficients 100 and 200 are stored as 200, 250,
// 300, 350, 400. The counters i and e run on across the regions, which are consecutive pieces of
// one spectrum.
void wma_chex_history_store(WmaChexHistory& h, int32_t channel, const int32_t* src, int32_t n) {
    if (n <= 0) return;
    const Regions r = regionsOf(h);
    const int32_t ratio = std::max(1, h.historyLength / n);
    const int32_t gain = ratioGain(ratio);
    const int32_t* rotation = h.rotation.data() + 3 * channel;
    int32_t i = 0;
    int32_t e = 0;
    for (int32_t region = 0; region < 3; ++region) {
        int32_t* dst = regionSlot(h, channel, region, rotation[region]);
        for (int32_t x = 0; x < r.words[region]; ++x) {
            if (ratio == 1) {
                // Region lengths are rounded up to 4 words and may run past the last coefficient;
                // the zeros keep old data from staying in the slot.
                dst[x] = i < n ? src[i] : 0;
                ++i;
                continue;
            }
            if (e == 0) {
                dst[x] = i < n ? mulQ22(src[i], gain) : 0;
                ++i;
            } else if (i >= n) {
                dst[x] = mulQ22(src[i - 1], gain);
            } else {
                const int64_t wBefore = static_cast<int64_t>(gain) * (ratio - e) / ratio;
                const int64_t wAfter = static_cast<int64_t>(gain) * e / ratio;
                dst[x] = static_cast<int32_t>(static_cast<int64_t>(mulQ22(src[i - 1], wBefore)) +
                                              mulQ22(src[i], wAfter));
            }
            e = e + 1 == ratio ? 0 : e + 1;
        }
    }
}

// The delay set d picks how many all-pass stages the signal has passed. Once the filter has turned
// the ring, slot 1 holds the last stored spectrum unfiltered, and slots 2, 4 and 7 hold the new
// outputs of stages 0, 1 and 2. Regions with fewer stages repeat their deepest one.
void wma_chex_history_extract(const WmaChexHistory& h, int32_t channel, int32_t d, int32_t* out, int32_t n) {
    if (n <= 0) return;
    const Regions r = regionsOf(h);
    const int32_t ratio = std::max(1, h.historyLength / n);
    const int32_t gain = ratioGain(ratio);
    const int32_t* rotation = h.rotation.data() + 3 * channel;
    d = std::clamp(d, 0, 3);
    int32_t o = 0;
    int64_t sum = 0;
    int32_t counted = 0;
    for (int32_t region = 0; region < 3 && o < n; ++region) {
        const int32_t g = kRegionSlots[region];
        const int32_t* src =
            regionSlot(h, channel, region, (rotation[region] + kExtractDelay[region][d]) % g);
        for (int32_t x = 0; x < r.words[region] && o < n; ++x) {
            if (ratio == 1) {
                out[o++] = src[x];
                continue;
            }
            // The words are summed, not averaged: at ratio 4, four words of 10 give 40 x 2.0 = 80.
            // A partial sum carries over into the next region.
            sum += src[x];
            if (++counted == ratio) {
                out[o++] = mulQ22(sum, gain);
                sum = 0;
                counted = 0;
            }
        }
    }
    while (o < n) out[o++] = 0;
}

namespace {

// A channel's group in the tile: its members, its first channel, and the row of the parameter sets
// its values take (one per group of two or more channels, in group order). Without groups (a frame
// that codes none) the stereo reading holds: row 0, channel 0 first.
struct GroupRow {
    int32_t row = 0;
    int32_t first = 0;
    int32_t members = 2;
};

// Rows are counted the way wma_read_chex_tile fills them: a group takes one unless it has exactly
// one member. With masks 0b00011, 0b00100 and 0b11000, channel 4 gets row 1, first channel 3 and 2
// members.
GroupRow groupRowOf(const WmaExtTile& tile, int32_t channel) {
    GroupRow r;
    int32_t row = 0;
    for (int32_t g = 0; g < tile.groupCount && tile.groupMasks != nullptr; ++g) {
        const uint32_t mask = tile.groupMasks[g];
        const int32_t n = std::popcount(mask);
        if (channel < 32 && ((mask >> channel) & 1u) != 0) {
            r.row = row;
            r.first = std::countr_zero(mask);
            r.members = n;
            return r;
        }
        if (n != 1) ++row;
    }
    return r;
}

}  // namespace

// Chooses the two parameter sets to blend, works out the group's coefficients and only then
// touches the history and the buffer. The tile's chexParamsNext is replaced for the duration and
// put back on both the failing and the normal way out.
int32_t wma_chex_mix_tile_channel(WmaExtTile& tile, WmaAudioObject& audio, int32_t channel, int32_t* buffer,
                                  int32_t* spectrum) {
    WmaExtension& ext = wma_ext(audio);
    if (!ext.chexState) return kWmaBadData;
    WmaChexState& s = *ext.chexState;
    WmaChexHistory* history = s.history;
    if (history == nullptr || channel < 0 || channel >= history->historyChannels) return kWmaBadData;
    // Each channel pair of the tile has its own row of values; a channel alone in its group is coded
    // in full and keeps its spectrum.
    const GroupRow group = groupRowOf(tile, channel);
    if (group.members == 1) return kWmaOk;
    const int32_t row = group.row;
    const bool first = channel == group.first;
    WmaChexParams* const saved = tile.chexParamsNext;
    WmaChexParams* next = s.noParams != 0 ? tile.chexParams : saved;
    WmaExtTile* cur = s.currentTile;
    if (cur == nullptr || next == nullptr || cur->chexParams != cur->chexParamsNext ||
        cur->chexParamsNext == nullptr)
        return kWmaBadData;
    WmaChexParams* curSet = cur->chexParamsNext;
    WmaChexParams* own = tile.chexParams;
    const bool sameLayout =
        own == nullptr || (own->configIndex == curSet->configIndex && own->configFlag == curSet->configFlag);
    const bool differ = own != next;
    // Either the tile moves from its own set to the parameter tile's set, or it holds a single set
    // and blends from that towards the parameter tile's.
    if (next != curSet && differ) return kWmaBadData;
    // The layout routine reads the tile's next set; it is the effective one for this call.
    tile.chexParamsNext = next;
    int32_t status = kWmaOk;
    int32_t prevCount = 0;
    // Both layouts pass through s.bandWidths, so the other set's widths are laid out first and
    // copied away. The second layout call has to come last, because all later steps use the widths
    // and starts of next.
    if (!sameLayout) {
        WmaChexParams* from = differ ? own : curSet;
        WmaExtTile probe = tile;
        probe.chexParams = from;
        status = wma_chex_band_layout(s, &probe, 0, tile.size);
        if (status == kWmaOk) {
            prevCount = from->bandCount;
            std::copy(s.bandWidths, s.bandWidths + prevCount, s.prevBandWidths);
        }
    }
    if (status == kWmaOk) status = wma_chex_band_layout(s, &tile, 1, tile.size);
    const int32_t endBands = next->bandCount;
    for (const WmaChexParams* set : {next, curSet, own})
        if (set != nullptr && (row >= set->rows || set->columns < endBands)) status = kWmaBadData;
    // The group's first channel works out its row's band coefficients; the group's other channels
    // reuse them (and work them out again only when another group's came in between).
    if (status == kWmaOk && (first || s.coefRow != row)) {
        s.coefRow = row;
        // The tile before the parameter tile gives the interpolation its span. Where the reconstruction
        // found the parameters on the tile itself it leaves that tile unset: then the parameter tile's
        // chained predecessor serves, and without one the new set applies in full.
        const WmaExtTile* before = s.prevTile;
        if (before == nullptr && ext.extTileRing) before = wma_ext_tile_prev(*ext.extTileRing, cur);
        {
            int32_t w = 0;
            if (s.noParams == 0) {
                const WmaChexParams* q = own != nullptr ? own : next;
                const int32_t e = q->headerBit != 0 ? 1 : 0;
                // The weight grows with the tile's age. With before->paramAge at 4 and both header
                // bits 0, ages 1 to 4 give 0, 2, 4 and 6 over 8, so 0, 0.25, 0.5 and 0.75. Without
                // a predecessor the divisor is 0 and the weight becomes 1.0.
                const int32_t num = 2 * tile.paramAge - 2 + e;
                const int32_t den =
                    before == nullptr ? 0 : 2 * before->paramAge + e - (curSet->headerBit != 0 ? 1 : 0);
                w = wma_chex_interp_weight(num, den);
            }
            s.bandTotal = 0;
            for (int32_t k = 0; k < endBands && status == kWmaOk; ++k) {
                s.band = k;
                int32_t j = k;
                if (!sameLayout) {
                    // Pairs band k with the band of the other layout that covers its centre. With
                    // widths 8, 8 here and 4, 4, 8 there, band 1 has its centre at 12; the running
                    // ends 4, 8, 16 give j = 2. A centre past the end takes the last band.
                    const int32_t centre = s.bandTotal + s.bandWidths[k] / 2;
                    int32_t running = 0;
                    j = std::max(prevCount - 1, 0);
                    for (int32_t p = 0; p < prevCount; ++p) {
                        running += s.prevBandWidths[p];
                        if (running > centre) {
                            j = p;
                            break;
                        }
                    }
                }
                const WmaChexParams* startSet = own != nullptr ? own : curSet;
                int32_t startBand = differ ? j : k;
                const int32_t targetBand = differ ? k : j;
                if (own == nullptr) startBand = targetBand;
                int32_t v = w;
                // Sets with different snapshots can carry their values in different arrays, levelB
                // and ratioB for 0 and the two gains otherwise, so they are not blended: the new
                // set applies in full.
                if (startSet->configSnapshot != next->configSnapshot || j < 0) v = differ ? kChexOne : 0;
                const int32_t flag = next->bandCodedFlags != nullptr ? next->bandCodedFlags[k] : 1;
                int32_t* coefs = s.bandCoefs + kChexCoefWords * k;
                ChexCoefInputs in;
                in.codedFlag = flag;
                in.phaseFlagNot = static_cast<int32_t>(next->phaseFlagNot);
                in.mixGain = s.mixGain;
                in.mode0Limit = s.mode0Limit;
                in.mode1Limit = s.mode1Limit;
                const int32_t from = row * startSet->columns + startBand;
                const int32_t to = row * curSet->columns + targetBand;
                int32_t startPhase = startSet->phase[from];
                int32_t targetPhase = curSet->phase[to];
                if (next->configSnapshot == 0) {
                    const int32_t a = wma_chex_interpolate(startSet->levelB[from], curSet->levelB[to], v);
                    const int32_t b = wma_chex_interpolate(startSet->ratioB[from], curSet->ratioB[to], v);
                    // Without this, halfway between phases 3.0 and -3.0 would be 0. Unwrapped,
                    // -3.0 becomes 3.283 and the middle is about pi.
                    wma_chex_unwrap_phase(&startPhase, &targetPhase);
                    const int32_t c = wma_chex_interpolate(startPhase, targetPhase, v);
                    wma_chex_band_coefs(a, b, c, in, coefs);
                } else {
                    const int32_t g1 = wma_chex_interpolate(startSet->gainA1[from], curSet->gainA1[to], v);
                    const int32_t g2 = wma_chex_interpolate(startSet->gainA2[from], curSet->gainA2[to], v);
                    const int32_t c = wma_chex_interpolate(startPhase, targetPhase, v);
                    int32_t a = 0, b = 0, ph = 0;
                    wma_chex_gains_to_params(g1, g2, c, flag, &a, &b, &ph);
                    wma_chex_band_coefs(a, b, ph, in, coefs);
                }
                const int32_t width = s.bandWidths[k];
                // Measured before the gains below change buffer, because the energy limit works
                // from the coded level, also for the group's other channels.
                const int64_t energy = width > 0 ? wma_chex_band_energy(buffer + s.bandStarts[k], width) : 0;
                if (energy < 0) status = kWmaBadData;
                s.bandEnergy[k] = energy;
                s.bandTotal += width;
            }
        }
    }
    // Neither buffer nor the history has been changed yet, so a refused tile leaves both as they
    // were.
    if (status != kWmaOk) {
        tile.chexParamsNext = saved;
        return status;
    }
    const int32_t n = tile.size;
    // The filter turns the ring first; the extraction then reads slots 1 and older, while the
    // store further down fills slot 0.
    wma_chex_history_filter(*history, channel);
    wma_chex_history_extract(*history, channel, static_cast<int32_t>(next->extraBits2), spectrum, n);
    for (int32_t k = 0; k < endBands; ++k) {
        const int32_t* coefs = s.bandCoefs + kChexCoefWords * k;
        const int32_t gain = coefs[first ? kChexGainFirst : kChexGainOther];
        int32_t* band = buffer + s.bandStarts[k];
        for (int32_t x = 0; x < s.bandWidths[k]; ++x) band[x] = mulQ22(band[x], gain);
    }
    // Stored after the gains but before the decorrelated part is added, so that part does not feed
    // back into the delay line.
    wma_chex_history_store(*history, channel, buffer, n);
    for (int32_t k = 0; k < endBands; ++k) {
        const int32_t* coefs = s.bandCoefs + kChexCoefWords * k;
        const int32_t start = s.bandStarts[k];
        const int32_t width = s.bandWidths[k];
        const int64_t decorrelated = wma_chex_band_energy(spectrum + start, width);
        // A decorrelated energy beyond 64 bits counts as the largest value instead of failing the
        // tile, as a larger energy can only lower the limit.
        const int32_t limit =
            wma_chex_energy_limit(s.bandEnergy[k], decorrelated < 0 ? INT64_MAX : decorrelated, s.energyScale,
                                  coefs[first ? kChexEnergyFirst : kChexEnergyOther]);
        const int32_t weight = mulQ22(limit, coefs[first ? kChexMixFirst : kChexMixOther]);
        for (int32_t x = 0; x < width; ++x)
            buffer[start + x] = static_cast<int32_t>(static_cast<int64_t>(buffer[start + x]) +
                                                     mulQ22(spectrum[start + x], weight));
    }
    tile.chexParamsNext = saved;
    return kWmaOk;
}

}  // namespace codecpack::wma
