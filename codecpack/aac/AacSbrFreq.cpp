// SBR frequency band tables: start and stop channels, the master table, the high, low, noise and
// limiter tables and the patches, derived from the header at the output rate.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "AacDecoder.h"
#include "AacSbr.h"
#include "AacSbrTables.h"

namespace codecpack::aac {
namespace {

// The tables grow out of one list of channel borders running from k0 to k2. masterTable builds it
// from equal steps or from the logarithmic widths of logWidths; sbr_derive_tables then cuts it at
// the crossover band into f_high, thins that to f_low and thins f_low to f_noise. Patches are laid
// end to end from kx on master borders, and the limiter table merges f_low with the patch borders
// and removes those sitting too close. The order of steps matters, since later ones read what
// earlier ones stored in t.
constexpr int32_t kGoalSubband[9] = {21, 23, 32, 43, 46, 64, 85, 93, 128};

int32_t nint(double v) { return static_cast<int32_t>(std::floor(v + 0.5)); }

// log2(a / b) in Q28 for channel numbers 1..64.
int64_t log2Ratio(int32_t a, int32_t b) { return static_cast<int64_t>(kSbrLog2Q28[a]) - kSbrLog2Q28[b]; }

// Band widths of a logarithmic region from a to b split into n bands, sorted ascending.
bool logWidths(int32_t a, int32_t b, int32_t n, int32_t* widths) {
    if (n <= 0 || n > kSbrMaxBands) return false;
    const double ratio = static_cast<double>(b) / a;
    int32_t prev = a;
    for (int32_t k = 0; k < n; ++k) {
        // Rounding the running border instead of each width keeps the sum at b - a. For 8 to 16 in
        // 4 bands the borders are 10, 11, 13, 16, so the widths 2, 1, 2, 3 sort to 1, 2, 2, 3.
        const int32_t next = nint(a * std::pow(ratio, static_cast<double>(k + 1) / n));
        widths[k] = next - prev;
        prev = next;
    }
    std::sort(widths, widths + n);
    // After sorting, the first width is the smallest, so this one test rejects any empty band.
    return widths[0] > 0;
}

// Returns the number of bands, with one more border than that in master, or -1 when no valid split
// exists.
int32_t masterTable(const SbrResetFields& f, int32_t k0, int32_t k2, uint8_t* master) {
    if (f.freq_scale == 0) {
        const int32_t dk = f.alter_scale ? 2 : 1;
        // The band count is kept even. A span of 15 with alter_scale gives 8 bands of width 2, one
        // channel too many, so diff is -1 and the first band shrinks to 1.
        const int32_t numBands = f.alter_scale ? 2 * nint((k2 - k0) / 4.0) : 2 * ((k2 - k0) / 2);
        if (numBands <= 0 || numBands > kSbrMaxBands) return -1;
        int32_t widths[kSbrMaxBands];
        for (int32_t k = 0; k < numBands; ++k) widths[k] = dk;
        int32_t diff = k2 - (k0 + numBands * dk);
        // The leftover moves onto the last bands (too wide) or off the first ones (too narrow).
        int32_t k = diff < 0 ? 0 : numBands - 1;
        const int32_t incr = diff < 0 ? 1 : -1;
        while (diff != 0) {
            if (k < 0 || k >= numBands) return -1;
            widths[k] -= incr;
            k += incr;
            diff += incr;
        }
        master[0] = static_cast<uint8_t>(k0);
        for (int32_t i = 1; i <= numBands; ++i) {
            if (widths[i - 1] <= 0) return -1;
            master[i] = static_cast<uint8_t>(master[i - 1] + widths[i - 1]);
        }
        return numBands;
    }
    static constexpr int32_t kBands[3] = {12, 10, 8};
    const int32_t bands = kBands[(f.freq_scale - 1) % 3];
    // Above a ratio of 2.2449 the range is split one octave over k0: k0 = 10 and k2 = 32 give k1 =
    // 20.
    const bool twoRegions = static_cast<int64_t>(k2) * 10000 > static_cast<int64_t>(k0) * 22449;
    const int32_t k1 = twoRegions ? 2 * k0 : k2;
    const double oct0 = static_cast<double>(log2Ratio(k1, k0)) / (1 << 28);
    const int32_t n0 = 2 * nint(bands * oct0 / 2.0);
    int32_t w0[kSbrMaxBands];
    if (!logWidths(k0, k1, n0, w0)) return -1;
    master[0] = static_cast<uint8_t>(k0);
    for (int32_t i = 1; i <= n0; ++i) master[i] = static_cast<uint8_t>(master[i - 1] + w0[i - 1]);
    if (!twoRegions) return n0;
    const double warp = f.alter_scale ? 1.3 : 1.0;
    const double oct1 = static_cast<double>(log2Ratio(k2, k1)) / (1 << 28);
    // The warp makes the upper bands wider: one octave at 12 bands gives 10 bands instead of 12.
    const int32_t n1 = 2 * nint(bands * oct1 / (2.0 * warp));
    if (n0 + n1 > kSbrMaxBands) return -1;
    int32_t w1[kSbrMaxBands];
    if (!logWidths(k1, k2, n1, w1)) return -1;
    if (w1[0] < w0[n0 - 1]) {
        // The upper region must not start with bands narrower than the lower region's widest.
        const int32_t change = std::min(w0[n0 - 1] - w1[0], (w1[n1 - 1] - w1[0]) / 2);
        w1[0] += change;
        w1[n1 - 1] -= change;
        std::sort(w1, w1 + n1);
        if (w1[0] <= 0) return -1;
    }
    for (int32_t i = 1; i <= n1; ++i) master[n0 + i] = static_cast<uint8_t>(master[n0 + i - 1] + w1[i - 1]);
    return n0 + n1;
}

// Patch borders, and the top of the SBR range: when a narrow last patch was dropped the range would
// otherwise lose its top limiter border and leave its highest bands outside every limiter band.
bool isPatchBorder(const int32_t* borders, int32_t count, int32_t v) {
    if (v == borders[count + 1]) return true;
    for (int32_t i = 0; i <= count; ++i)
        if (borders[i] == v) return true;
    return false;
}

}  // namespace

int32_t sbr_rate_index(int32_t output_rate) { return aac_rate_to_index(output_rate); }

// Returns 0, or -1 for fields that give no usable layout; t may then be partly filled.
int32_t sbr_derive_tables(const SbrHeader& h, const SbrResetFields& f, int32_t ri, SbrFreqTables& t) {
    std::memset(&t, 0, sizeof t);
    if (ri < 0 || ri > 8 || f.start_freq > 15 || f.stop_freq > 15) return -1;
    const int32_t k0 = kSbrStartMin[ri] + kSbrStartOffset[kSbrStartRow[ri]][f.start_freq];
    int32_t k2;
    if (f.stop_freq == 14)
        k2 = 2 * k0;
    else if (f.stop_freq == 15)
        k2 = 3 * k0;
    else
        k2 = kSbrStopMin[ri] + kSbrStopOffset[ri][f.stop_freq];
    // Tripling can pass the last channel: k0 = 24 gives 72, cut to 64.
    k2 = std::min(k2, 64);
    if (k0 <= 0 || k2 <= k0) return -1;
    t.k0 = k0;
    t.k2 = k2;

    t.n_master = masterTable(f, k0, k2, t.f_master);
    if (t.n_master < 0 || t.n_master > kSbrMaxBands || t.n_master < f.xover_band) return -1;

    t.n_high = t.n_master - f.xover_band;
    if (t.n_high <= 0) return -1;
    for (int32_t i = 0; i <= t.n_high; ++i) t.f_high[i] = t.f_master[f.xover_band + i];
    t.kx = t.f_high[0];
    t.M = t.f_high[t.n_high] - t.kx;
    // The analysis bank delivers 32 low bands and the synthesis 64 in all.
    if (t.M <= 0 || t.M >= kSbrMaxBands || t.kx > 32 || t.kx + t.M > 64) return -1;

    t.n_low = (t.n_high + 1) / 2;
    t.f_low[0] = t.f_high[0];
    // With an odd n_high the first low band holds a single high band: 5 high bands give indices 0,
    // 1, 3, 5, while 4 give 0, 2, 4.
    for (int32_t i = 1; i <= t.n_low; ++i) t.f_low[i] = t.f_high[2 * i - (t.n_high & 1)];

    if (f.noise_bands == 0) {
        t.n_q = 1;
    } else {
        const double oct = static_cast<double>(log2Ratio(k2, t.kx)) / (1 << 28);
        t.n_q = std::clamp(nint(f.noise_bands * oct), 1, kSbrMaxNoiseBands);
    }
    int32_t idx = 0;
    t.f_noise[0] = t.f_low[0];
    for (int32_t k = 1; k <= t.n_q; ++k) {
        // Dividing what is left by the bands still to come spreads the remainder, and the last
        // divisor of 1 lands on the top border. Seven low bands in 3 noise bands give indices 2,
        // 4, 7.
        idx += (t.n_low - idx) / (t.n_q + 1 - k);
        t.f_noise[k] = t.f_low[idx];
    }

    // Patches: copy low bands up from the goal subband down, one octave-ish at a time.
    const int32_t goal = kGoalSubband[ri];
    int32_t k = t.n_master;
    if (goal < t.kx + t.M) {
        k = 0;
        while (k < t.n_master && t.f_master[k] < goal) ++k;
    }
    int32_t msb = k0, usb = t.kx, sb = 0;
    t.num_patches = 0;
    for (int32_t guard = 0; guard < 8; ++guard) {
        int32_t j = k + 1, odd = 0;
        do {
            --j;
            sb = t.f_master[j];
            // odd makes the copy distance even: it equals sb - k0 + odd. The loop bound below also
            // keeps the patch's source start at channel 1 or higher.
            odd = (sb - 2 + k0) & 1;
        } while (j > 0 && sb > k0 - 1 + msb - odd);
        const int32_t width = std::max(sb - usb, 0);
        if (width > 0) {
            if (t.num_patches >= 5) return -1;
            t.patch_width[t.num_patches] = static_cast<uint8_t>(width);
            t.patch_start[t.num_patches] = static_cast<uint8_t>(k0 - odd - width);
            usb = sb;
            msb = sb;
            ++t.num_patches;
        } else {
            // Nothing fitted under the current limit, so it is raised to kx for the next pass.
            msb = t.kx;
        }
        // Once the goal is nearly reached, the next patch aims for the top of the range.
        if (t.f_master[k] - sb < 3) k = t.n_master;
        if (sb == t.kx + t.M) break;
        if (guard == 7) return -1;
    }
    if (t.num_patches > 1 && t.patch_width[t.num_patches - 1] < 3) --t.num_patches;
    if (t.num_patches == 0 || t.num_patches >= 5) return -1;

    // Limiter bands.
    if (h.limiter_bands == 0) {
        t.n_l = 1;
        t.f_lim[0] = t.f_low[0];
        t.f_lim[1] = t.f_low[t.n_low];
        return 0;
    }
    int32_t borders[7];
    borders[0] = t.kx;
    for (int32_t p = 1; p <= t.num_patches; ++p) borders[p] = borders[p - 1] + t.patch_width[p - 1];
    borders[t.num_patches + 1] = t.kx + t.M;
    int32_t lim[kSbrMaxBands + 6];
    int32_t n = 0;
    for (int32_t i = 0; i <= t.n_low; ++i) lim[n++] = t.f_low[i];
    // The outermost borders are already in f_low, so only the inner ones are added.
    for (int32_t p = 1; p < t.num_patches; ++p) lim[n++] = borders[p];
    std::sort(lim, lim + n);
    // Bands per octave as a fraction: 1.2, 2, 3.
    static constexpr int32_t kNum[3] = {6, 2, 3}, kDen[3] = {5, 1, 1};
    const int32_t sel = (h.limiter_bands - 1) % 3;
    int32_t nrLim = n - 1;
    int32_t i = 1;
    while (i <= nrLim) {
        const int64_t oct = log2Ratio(lim[i], lim[i - 1]);
        // Integer form of octaves times bands per octave below 0.49. At 2 per octave, 16 to 18
        // gives 0.34 and is merged, while 16 to 20 gives 0.64 and stays.
        if (oct * kNum[sel] * 100 < static_cast<int64_t>(49) * (1 << 28) * kDen[sel]) {
            int32_t drop;
            // Of two equal borders one goes even on a patch border, as its twin remains. Otherwise
            // patch borders survive, and with them both ends of the range.
            if (lim[i] == lim[i - 1] || !isPatchBorder(borders, t.num_patches, lim[i])) {
                drop = i;
            } else if (!isPatchBorder(borders, t.num_patches, lim[i - 1])) {
                drop = i - 1;
            } else {
                ++i;
                continue;
            }
            // i stays put after a removal because the next border has moved down into reach.
            for (int32_t m = drop; m < nrLim; ++m) lim[m] = lim[m + 1];
            --nrLim;
            continue;
        }
        ++i;
    }
    t.n_l = nrLim;
    for (int32_t m = 0; m <= nrLim; ++m) t.f_lim[m] = static_cast<uint8_t>(lim[m]);
    return 0;
}

}  // namespace codecpack::aac
