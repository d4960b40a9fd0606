// SBR payload parsing: header with its reset and fallback rules, time/frequency grids, Huffman-coded
// envelopes and noise floors, and their dequantisation into mantissa/exponent form.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "AacDecoder.h"
#include "AacPs.h"
#include "AacSbr.h"
#include "AacSbrHf.h"
#include "AacSbrQmf.h"
#include "AacSbrTables.h"
#include "aligned_buffer.h"

namespace codecpack::aac {
namespace {

// Turns one SBR payload into the grid, envelope, noise and harmonic values of one channel or a
// pair. sbr_parse_payload reads the optional header, has the band tables derived from it, and
// hands the same bit reader to parseSingle or parsePair. These read the grid first, because its
// envelope and noise floor counts size the later reads, then decode the deltas and dequantise
// them. The header, tables and frame records in SbrState last between payloads, and endFrame
// stores the values that the next payload's time deltas build on. Reads must stay in bitstream
// order, since nothing resynchronises the reader inside an element.
constexpr int32_t kNoTransient = 255;
constexpr int32_t kValueLimit = 1024;  // coded values beyond this only come from corrupt streams

// 1 / (1 + 2^(12 - i)) in Q31 for the coupled (level/balance) channels, i = 0..24.
struct PanTable {
    // Entries i and 24 - i add up to 1 apart from rounding, so a pan splits a level between two
    // channels. Entry 12 is the centre: 1 / (1 + 1) = 0.5, stored as 1073741824.
    int32_t v[25];
    PanTable() {
        for (int32_t i = 0; i < 25; ++i) {
            const double x = 1.0 / (1.0 + std::ldexp(1.0, 12 - i));
            v[i] = static_cast<int32_t>(std::min(x * 2147483648.0 + 0.5, 2147483647.0));
        }
    }
};
const PanTable& panTable() {
    // Built on the first call and shared afterwards; C++ guarantees that concurrent first calls
    // construct it once.
    static const PanTable t;
    return t;
}

// Bits needed to code n different values: 1 gives 0, 4 gives 2 and 5 gives 3. parseGrid sizes the
// pointer field with it.
int32_t ceilLog2(int32_t n) {
    int32_t b = 0;
    while ((1 << b) < n) ++b;
    return b;
}

// Clamping after each delta keeps a run of large deltas from leaving int16_t, as the next sum
// starts from the clamped value.
int16_t clampValue(int32_t v) { return static_cast<int16_t>(std::clamp(v, -kValueLimit, kValueLimit)); }

// Reads the time grid and returns -1 for one that cannot be used. The counts and borders are built
// in locals and stored after the checks, so a refused grid leaves L_E and t_E as they were, though
// frame_class, amp_res and freq_res may already have changed.
int32_t parseGrid(AacBitReader& br, SbrFrameData& f, int32_t header_amp_res) {
    f.frame_class = static_cast<uint8_t>(br.getbits(2));
    int32_t lead = 0, trail = 16, numLead = 0, numTrail = 0;
    int32_t relLead[4] = {}, relTrail[4] = {};
    int32_t pointer = 0, L_E = 0;
    f.amp_res = static_cast<uint8_t>(header_amp_res);
    switch (f.frame_class) {
        case kFixFix: {
            L_E = 1 << br.getbits(2);
            // The two bits give 1, 2, 4 or 8 envelopes. Eight would need seven relative borders,
            // and relLead holds four.
            if (L_E == 8) return -1;
            // A single fixed envelope uses the 1.5 dB step whatever the header says, which also
            // changes the codebooks and raw width in parseEnvelope.
            if (L_E == 1) f.amp_res = 0;
            const uint8_t res = static_cast<uint8_t>(br.getbits(1));
            for (int32_t l = 0; l < L_E && l < kSbrMaxEnvelopes; ++l) f.freq_res[l] = res;
            numLead = L_E - 1;
            // Equal widths: L_E = 4 gives three steps of 4 time slots, so the borders become 0, 8,
            // 16, 24 and 32 QMF slots.
            for (int32_t i = 0; i < numLead; ++i) relLead[i] = 16 / L_E;
            break;
        }
        case kFixVar: {
            trail = static_cast<int32_t>(br.getbits(2)) + 16;
            numTrail = static_cast<int32_t>(br.getbits(2));
            L_E = numTrail + 1;
            for (int32_t i = 0; i < numTrail; ++i) relTrail[i] = 2 * static_cast<int32_t>(br.getbits(2)) + 2;
            pointer = static_cast<int32_t>(br.getbits(ceilLog2(L_E + 1)));
            // This class codes the resolutions from the last envelope back to the first, unlike
            // the two variable-start classes.
            for (int32_t l = L_E - 1; l >= 0; --l) f.freq_res[l] = static_cast<uint8_t>(br.getbits(1));
            break;
        }
        case kVarFix: {
            lead = static_cast<int32_t>(br.getbits(2));
            numLead = static_cast<int32_t>(br.getbits(2));
            L_E = numLead + 1;
            for (int32_t i = 0; i < numLead; ++i) relLead[i] = 2 * static_cast<int32_t>(br.getbits(2)) + 2;
            pointer = static_cast<int32_t>(br.getbits(ceilLog2(L_E + 1)));
            for (int32_t l = 0; l < L_E; ++l) f.freq_res[l] = static_cast<uint8_t>(br.getbits(1));
            break;
        }
        default: {
            lead = static_cast<int32_t>(br.getbits(2));
            trail = static_cast<int32_t>(br.getbits(2)) + 16;
            numLead = static_cast<int32_t>(br.getbits(2));
            numTrail = static_cast<int32_t>(br.getbits(2));
            // The two counts can ask for up to 3 + 3 + 1 = 7 envelopes; the cap keeps the freq_res
            // writes and the border array in bounds.
            L_E = std::min(numLead + numTrail + 1, kSbrMaxEnvelopes);
            for (int32_t i = 0; i < numLead; ++i) relLead[i] = 2 * static_cast<int32_t>(br.getbits(2)) + 2;
            for (int32_t i = 0; i < numTrail; ++i) relTrail[i] = 2 * static_cast<int32_t>(br.getbits(2)) + 2;
            // The pointer's width follows the coded counts, not the capped L_E, so the field is
            // read at the width it was written with.
            pointer = static_cast<int32_t>(br.getbits(ceilLog2(numLead + numTrail + 2)));
            for (int32_t l = 0; l < L_E; ++l) f.freq_res[l] = static_cast<uint8_t>(br.getbits(1));
            break;
        }
    }
    // Every class keeps L_E within the envelopes a frame holds; saying so lets the compiler see it.
    if (pointer > L_E + 1 || L_E > kSbrMaxEnvelopes) return -1;
    // Borders in QMF slots: twice the coded time-slot values.
    int32_t t[kSbrMaxEnvelopes + 1];
    // Both outer borders come first because the inner ones are chained from them, leading borders
    // forwards from t[0] and trailing ones backwards from t[L_E]. With trail = 17 and relTrail[0]
    // = 4, t[L_E] is 34 and the border before it 34 - 8 = 26. Together the two loops fill each
    // inner entry; where the cap makes them overlap, the trailing value wins.
    t[0] = 2 * lead;
    t[L_E] = 2 * trail;
    for (int32_t i = 0; i < numLead && i + 1 < L_E; ++i) t[i + 1] = t[i] + 2 * relLead[i];
    for (int32_t i = 0; i < numTrail && L_E - 1 - i > 0; ++i) t[L_E - 1 - i] = t[L_E - i] - 2 * relTrail[i];
    for (int32_t l = 0; l <= L_E; ++l) {
        if (t[l] < 0 || t[l] >= 40) return -1;
        // An envelope must span at least one slot: the adjuster divides by its length.
        if (l > 0 && t[l] <= t[l - 1]) return -1;
    }
    // The last border is at most 2 * 19 = 38. sbr_hf_generate adds two slots to it and uses 40 as
    // its exclusive end, which is exactly the 40 slots of its buffer.
    if (t[L_E] >= 39) return -1;
    f.L_E = L_E;
    f.pointer = static_cast<uint8_t>(pointer);
    for (int32_t l = 0; l <= L_E; ++l) f.t_E[l] = static_cast<uint8_t>(t[l]);

    // One envelope has one noise floor, more have two. The floors share the outer borders of the
    // grid, and the split between them falls on an envelope border.
    f.L_Q = L_E > 1 ? 2 : 1;
    f.t_Q[0] = f.t_E[0];
    f.t_Q[f.L_Q] = f.t_E[L_E];
    if (f.L_Q == 2) {
        int32_t idx;
        if (f.frame_class == kFixFix)
            idx = L_E / 2;
        else if (f.frame_class == kVarFix)
            idx = pointer == 0 ? 1 : pointer == 1 ? L_E - 1 : pointer - 1;
        else
            idx = pointer > 1 ? L_E + 1 - pointer : L_E - 1;
        // The pointer may be as large as L_E + 1, which yields index 0 for a variable end and L_E
        // for a variable start. Clamping to the inner borders keeps both noise floors non-empty;
        // L_E is at least 2 here, so the range is valid.
        idx = std::clamp(idx, 1, L_E - 1);
        f.t_Q[1] = f.t_E[idx];
    }
    // With a variable end the pointer counts back from the end: L_E = 4 and pointer = 3 give
    // envelope 2, while pointer = 1 gives 4, one past the last envelope. With a variable start it
    // counts forwards, so 3 also gives 2.
    if ((f.frame_class == kFixVar || f.frame_class == kVarVar) && pointer > 0)
        f.l_A = static_cast<uint8_t>(L_E + 1 - pointer);
    else if (f.frame_class == kVarFix && pointer > 1)
        f.l_A = static_cast<uint8_t>(pointer - 1);
    else
        f.l_A = kNoTransient;
    return 0;
}

// A coupled pair codes one grid for both channels. The copy must precede the second channel's
// parseDtdf, which loops over its L_E and L_Q; the delta directions are not copied because each
// channel codes its own.
void copyGrid(const SbrFrameData& from, SbrFrameData& to) {
    to.frame_class = from.frame_class;
    to.amp_res = from.amp_res;
    to.pointer = from.pointer;
    to.L_E = from.L_E;
    to.L_Q = from.L_Q;
    std::memcpy(to.t_E, from.t_E, sizeof to.t_E);
    std::memcpy(to.freq_res, from.freq_res, sizeof to.freq_res);
    std::memcpy(to.t_Q, from.t_Q, sizeof to.t_Q);
    to.l_A = from.l_A;
}

// One direction bit per envelope and then per noise floor: 0 starts from a raw value and adds
// deltas upwards in frequency, 1 adds deltas to the preceding envelope or floor in time.
void parseDtdf(AacBitReader& br, SbrFrameData& f) {
    for (int32_t l = 0; l < f.L_E; ++l) f.df_env[l] = static_cast<uint8_t>(br.getbits(1));
    for (int32_t l = 0; l < f.L_Q; ++l) f.df_noise[l] = static_cast<uint8_t>(br.getbits(1));
}

// One 2-bit mode per noise band, later turned into a chirp factor by sbr_chirp_factors.
void parseInvf(AacBitReader& br, SbrFrameData& f, const SbrFreqTables& t) {
    for (int32_t q = 0; q < t.n_q; ++q) f.invf_mode[q] = static_cast<uint8_t>(br.getbits(2));
}

// The value of the previous envelope at band k of resolution `res`, across a change of resolution.
int32_t previousValue(const int16_t* prev, int32_t prevRes, int32_t res, int32_t k, const SbrFreqTables& t) {
    // At equal resolution the bands line up, so the index carries over unchanged.
    if (prevRes == res) return prev[k];
    if (res == 1) {
        // Current high, previous low: the low band that contains the high band's start.
        int32_t i = 0;
        while (i + 1 < t.n_low && t.f_low[i + 1] <= t.f_high[k]) ++i;
        return prev[i];
    }
    // Current low, previous high: the high band that starts where the low band starts.
    const int32_t j = k == 0 ? 0 : 2 * k - (t.n_high & 1);
    // An odd n_high shifts the pairing by one band: for k = 2, n_high = 6 reads high band 4 and
    // n_high = 5 reads band 3. The clamp keeps the index within the stored bands.
    return prev[std::clamp(j, 0, kSbrMaxBands - 1)];
}

// Decodes the envelopes in time order, since a time delta may refer to the envelope decoded just
// before. The grid, the direction bits and the band tables must be in place.
void parseEnvelope(AacBitReader& br, SbrFrameData& f, const SbrFreqTables& t, bool balance) {
    const bool amp3 = f.amp_res != 0;
    const SbrHuffBook& tb =
        kSbrHuffBooks[balance ? (amp3 ? kSbrTEnvBal30 : kSbrTEnvBal15) : (amp3 ? kSbrTEnv30 : kSbrTEnv15)];
    const SbrHuffBook& fb =
        kSbrHuffBooks[balance ? (amp3 ? kSbrFEnvBal30 : kSbrFEnvBal15) : (amp3 ? kSbrFEnv30 : kSbrFEnv15)];
    // Raw start values take 7 bits for levels and 6 for balances, one less with 3 dB steps because
    // the same range then needs half as many values.
    const int32_t rawBits = (balance ? 6 : 7) - (amp3 ? 1 : 0);
    // Balance values are coded in double steps. With 3 dB steps a raw 6 becomes 12, the centre
    // entry of the pan table.
    const int32_t delta = balance ? 2 : 1;
    for (int32_t l = 0; l < f.L_E; ++l) {
        const int32_t res = f.freq_res[l];
        const int32_t n = res ? t.n_high : t.n_low;
        // The first envelope refers to the last one of the previous frame, saved by endFrame along
        // with its resolution, because the two may use different band tables.
        const int16_t* prev = l == 0 ? f.prev_env : f.env[l - 1];
        const int32_t prevRes = l == 0 ? f.prev_freq_res : f.freq_res[l - 1];
        if (f.df_env[l] == 0) {
            f.env[l][0] = clampValue(delta * static_cast<int32_t>(br.getbits(rawBits)));
            for (int32_t k = 1; k < n; ++k)
                f.env[l][k] = clampValue(f.env[l][k - 1] + delta * sbr_huff_decode(br, fb));
        } else {
            for (int32_t k = 0; k < n; ++k)
                f.env[l][k] =
                    clampValue(previousValue(prev, prevRes, res, k, t) + delta * sbr_huff_decode(br, tb));
        }
    }
}

// Works like parseEnvelope, but noise floors have a single band layout, so time deltas need no
// mapping between resolutions. Deltas in frequency use the 3 dB envelope books; those in time have
// books of their own.
void parseNoise(AacBitReader& br, SbrFrameData& f, const SbrFreqTables& t, bool balance) {
    const SbrHuffBook& tb = kSbrHuffBooks[balance ? kSbrTNoiseBal30 : kSbrTNoise30];
    const SbrHuffBook& fb = kSbrHuffBooks[balance ? kSbrFEnvBal30 : kSbrFEnv30];
    const int32_t delta = balance ? 2 : 1;
    for (int32_t l = 0; l < f.L_Q; ++l) {
        const int16_t* prev = l == 0 ? f.prev_noise : f.noise[l - 1];
        if (f.df_noise[l] == 0) {
            f.noise[l][0] = clampValue(delta * static_cast<int32_t>(br.getbits(5)));
            for (int32_t k = 1; k < t.n_q; ++k)
                f.noise[l][k] = clampValue(f.noise[l][k - 1] + delta * sbr_huff_decode(br, fb));
        } else {
            for (int32_t k = 0; k < t.n_q; ++k)
                f.noise[l][k] = clampValue(prev[k] + delta * sbr_huff_decode(br, tb));
        }
    }
}

// 2^e in Q29, 0 once the result falls below one unit. Callers pass e <= 0, as they subtract the
// envelope's maximum; an e of 2 would no longer fit in 31 bits.
int32_t q29Pow2(int32_t e) { return e < -29 ? 0 : (1 << (29 + e)); }

// Level envelopes: mantissa 2^(E - E_max) (3 dB steps) or with the odd half step as 2^0.5 (1.5 dB).
void dequantiseEnvelopes(SbrFrameData& f, const SbrFreqTables& t, int32_t extraExp) {
    constexpr int32_t kSqrtHalfStepQ29 = 759250125;  // 2^0.5 in Q29
    for (int32_t l = 0; l < f.L_E; ++l) {
        const int32_t n = f.freq_res[l] ? t.n_high : t.n_low;
        // Scaling to the loudest band gives the envelope one exponent and keeps its mantissas
        // within int32_t; bands far below the maximum become 0.
        int32_t emax = f.env[l][0];
        for (int32_t k = 1; k < n; ++k) emax = std::max<int32_t>(emax, f.env[l][k]);
        if (f.amp_res) {
            for (int32_t k = 0; k < n; ++k) f.env_mant[l][k] = q29Pow2(f.env[l][k] - emax);
            // The 6 is the fixed factor 64 of an envelope value. Values 10 and 8 give mantissas
            // 2^29 and 2^27 with exponent 16, that is 64 * 2^10 and 64 * 2^8.
            f.env_exp[l] = emax + 6 + extraExp;
        } else {
            for (int32_t k = 0; k < n; ++k) {
                const int32_t e = f.env[l][k];
                // Values count half powers of two here. For e = 5 and emax = 8, m is 2^(2 - 4) and
                // the odd bit multiplies it by 2^0.5; with exponent 10 that is 64 * 2^2.5. The
                // shift rounds down, so negative odd values work too: -3 becomes -2 plus a half.
                const int32_t m = q29Pow2((e >> 1) - (emax >> 1));
                f.env_mant[l][k] =
                    (e & 1) ? static_cast<int32_t>((static_cast<int64_t>(m) * kSqrtHalfStepQ29) >> 29) : m;
            }
            f.env_exp[l] = (emax >> 1) + 6 + extraExp;
        }
    }
}

// 2^(6 - q) in Q24: q = 6 gives 2^24, which is 1.0. At q = 0 the result would be 2^30, so it is
// held one unit below, as are negative values; above 30 it is less than one unit and becomes 0.
int32_t noiseQ24(int32_t q) {
    if (q > 30) return 0;
    if (q <= 0) return 0x3FFFFFFF;
    return 1 << (30 - q);
}

void dequantiseNoise(SbrFrameData& f, const SbrFreqTables& t) {
    for (int32_t l = 0; l < f.L_Q; ++l)
        for (int32_t k = 0; k < t.n_q; ++k) f.noise_q[l][k] = noiseQ24(f.noise[l][k]);
}

// Q31 product rounded down (the shared mulQ31 rounds to nearest).
int32_t mulQ31Floor(int32_t a, int32_t b) {
    return static_cast<int32_t>((static_cast<int64_t>(a) * b) >> 31);
}

// Coupled pair: channel 0 carries levels, channel 1 balances; both become plain levels here.
void dequantiseCoupled(SbrFrameData& f0, SbrFrameData& f1, const SbrFreqTables& t) {
    const PanTable& pan = panTable();
    // The extra exponent doubles the level, because a centred pan gives each channel half of it: 2
    // * 0.5 leaves both at the coded level.
    dequantiseEnvelopes(f0, t, 1);
    for (int32_t l = 0; l < f0.L_E; ++l) {
        const int32_t n = f0.freq_res[l] ? t.n_high : t.n_low;
        for (int32_t k = 0; k < n; ++k) {
            // The pan table is in 3 dB steps, so balances coded in 1.5 dB steps are halved first.
            // Channel 0's amp_res serves both, since copyGrid gave them the same one.
            const int32_t i = std::clamp(f0.amp_res ? f1.env[l][k] : f1.env[l][k] / 2, 0, 24);
            // Taken before the next line overwrites it, as both channels are derived from the same
            // level.
            const int32_t m = f0.env_mant[l][k];
            f0.env_mant[l][k] = mulQ31Floor(m, pan.v[i]);
            f1.env_mant[l][k] = mulQ31Floor(m, pan.v[24 - i]);
        }
        f1.env_exp[l] = f0.env_exp[l];
    }
    for (int32_t l = 0; l < f0.L_Q; ++l) {
        for (int32_t k = 0; k < t.n_q; ++k) {
            const int32_t i = std::clamp<int32_t>(f1.noise[l][k], 0, 24);
            // 2^(6 - q + 1) in Q24 before the pan, kept inside 31 bits.
            const int32_t q = f0.noise[l][k];
            const int32_t level = q > 31 ? 0 : q <= 1 ? 0x7FFFFFFF : (1 << (31 - q));
            // For q = 7 the level is 2^24 and a centred pan leaves 2^23, the same as noiseQ24(7).
            // The cap is the one noiseQ24 uses, so coupled and separate channels share a range.
            f0.noise_q[l][k] = std::min(mulQ31Floor(level, pan.v[i]), 0x3FFFFFFF);
            f1.noise_q[l][k] = std::min(mulQ31Floor(level, pan.v[24 - i]), 0x3FFFFFFF);
        }
    }
}

// The last envelope and noise floor become the reference of the next frame's time deltas.
void endFrame(SbrFrameData& f, const SbrFreqTables& t) {
    // Needs a grid that parseGrid accepted: with L_E or L_Q at 0 the indices below would be
    // negative.
    const int32_t last = f.L_E - 1;
    std::memcpy(f.prev_env, f.env[last], sizeof f.prev_env);
    f.prev_freq_res = f.freq_res[last];
    std::memcpy(f.prev_noise, f.noise[f.L_Q - 1], sizeof f.prev_noise);
    f.prev_L_E = f.L_E;
    f.prev_L_Q = f.L_Q;
    std::memcpy(f.prev_invf_mode, f.invf_mode, sizeof f.prev_invf_mode);
    (void)t;
}

void parseHarmonics(AacBitReader& br, SbrFrameData& f, const SbrFreqTables& t) {
    f.add_harmonic_flag = static_cast<uint8_t>(br.getbits(1));
    // Cleared before the flag is tested, so a frame without harmonics does not inherit those of
    // the frame before.
    std::memset(f.add_harmonic, 0, sizeof f.add_harmonic);
    if (f.add_harmonic_flag)
        for (int32_t k = 0; k < t.n_high; ++k) f.add_harmonic[k] = static_cast<uint8_t>(br.getbits(1));
}

// The size is coded in bytes, with 15 as an escape to a second field: 15 followed by 3 means 18
// bytes, returned as 144 bits.
int32_t extensionBits(AacBitReader& br) {
    int32_t size = static_cast<int32_t>(br.getbits(4));
    if (size == 15) size += static_cast<int32_t>(br.getbits(8));
    return size * 8;
}

// Parses a one-channel element, with parametric stereo as a possible extension. Returns -1 for a
// refused grid and -4 when the stereo state cannot be created; endFrame is skipped in both cases,
// so the time delta references stay as they were.
int32_t parseSingle(SbrState* s, int32_t index, AacBitReader& br, const SbrParseInput& in) {
    SbrFrameData& f = *s->frame[index];
    const SbrFreqTables& t = *s->tables[index];
    if (s->ps) s->ps->data_available = 0;  // a payload without stereo data reuses the last parameters
    if (br.getbits(1)) br.skipbits(4);
    if (parseGrid(br, f, s->header[index].amp_res) != 0) return -1;
    parseDtdf(br, f);
    parseInvf(br, f, t);
    parseEnvelope(br, f, t, false);
    parseNoise(br, f, t, false);
    dequantiseEnvelopes(f, t, 0);
    dequantiseNoise(f, t);
    parseHarmonics(br, f, t);
    if (br.getbits(1)) {
        int32_t bits = extensionBits(br);
        if (in.ps_disabled) {
            br.skipbits(bits);
        } else {
            bool psSeen = false;
            // An extension takes at least 8 bits, so a shorter rest is padding and is skipped
            // after the loop.
            while (bits > 7) {
                const uint32_t id = br.getbits(2);
                bits -= 2;
                // One stereo extension is decoded per payload; a repeated one is stepped over like
                // an unknown id.
                if (id == 2 && !psSeen) {
                    psSeen = true;
                    if (!s->ps) s->ps = ps_create();
                    if (!s->ps) return -4;
                    // Parsed on a copy first: a payload longer than its announced size ends the
                    // extensions there instead of reading into what follows.
                    AacBitReader probe = br;
                    const int32_t used = ps_data(s->ps, probe);
                    if (used > bits) {
                        s->ps->data_available = 0;
                        break;
                    }
                    br.skipbits(used);
                    bits -= used;
                    // Stereo output needs a stereo header first: until one has been read, the data
                    // alone does not switch it on.
                    if (s->ps->header_read) s->ps_in_use = 1;
                } else {
                    if (bits < 6) break;
                    br.skipbits(6);
                    bits -= 6;
                }
            }
            // Ends the extensions at their announced size even when the loop stopped early.
            if (bits > 0) br.skipbits(bits);
        }
    }
    endFrame(f, t);
    return 0;
}

// Parses a two-channel element. Both channels use the header and tables stored at the first index.
int32_t parsePair(SbrState* s, int32_t index, AacBitReader& br) {
    SbrFrameData& f0 = *s->frame[index];
    SbrFrameData& f1 = *s->frame[index + 1];
    const SbrFreqTables& t = *s->tables[index];
    if (br.getbits(1)) br.skipbits(8);
    s->coupling = static_cast<int32_t>(br.getbits(1));
    const int32_t ampRes = s->header[index].amp_res;
    if (s->coupling) {
        if (parseGrid(br, f0, ampRes) != 0) return -1;
        copyGrid(f0, f1);
        parseDtdf(br, f0);
        parseDtdf(br, f1);
        parseInvf(br, f0, t);
        std::memcpy(f1.invf_mode, f0.invf_mode, sizeof f1.invf_mode);
        // Coupled channels are coded one after the other, envelope and noise together, while
        // separate channels code both envelopes before both noise floors. Swapping the calls would
        // decode the wrong bits.
        parseEnvelope(br, f0, t, false);
        parseNoise(br, f0, t, false);
        parseEnvelope(br, f1, t, true);
        parseNoise(br, f1, t, true);
        // Runs after all four reads because it rewrites both channels together, using the balances
        // of the second to split the levels of the first.
        dequantiseCoupled(f0, f1, t);
    } else {
        if (parseGrid(br, f0, ampRes) != 0 || parseGrid(br, f1, ampRes) != 0) return -1;
        parseDtdf(br, f0);
        parseDtdf(br, f1);
        parseInvf(br, f0, t);
        parseInvf(br, f1, t);
        parseEnvelope(br, f0, t, false);
        parseEnvelope(br, f1, t, false);
        parseNoise(br, f0, t, false);
        parseNoise(br, f1, t, false);
        dequantiseEnvelopes(f0, t, 0);
        dequantiseEnvelopes(f1, t, 0);
        dequantiseNoise(f0, t);
        dequantiseNoise(f1, t);
    }
    parseHarmonics(br, f0, t);
    parseHarmonics(br, f1, t);
    if (br.getbits(1)) {
        int32_t bits = extensionBits(br);
        while (bits > 7) {
            const uint32_t id = br.getbits(2);
            if (id == 2) return -1;  // parametric stereo belongs to a single channel element only
            br.skipbits(6);
            bits -= 8;
        }
        br.skipbits(bits);
    }
    // The element already carries two channels, so stereo synthesis left on by an earlier single
    // channel is switched off.
    s->ps_in_use = 0;
    endFrame(f0, t);
    endFrame(f1, t);
    return 0;
}

// Zeroed references make the first time deltas build on 0, and the reset flag makes the next
// header derive its tables even if its fields are unchanged. The transient indices need the
// explicit 255, since 0 would name the first envelope. Null is accepted because sbr_reset may run
// before both frames exist.
void resetFrame(SbrFrameData* f) {
    if (!f) return;
    std::memset(f, 0, sizeof *f);
    f->reset = 1;
    f->l_A = kNoTransient;
    f->prev_l_A = kNoTransient;
}

// Derives the tables from `fields` and makes them the header's current fields on success.
bool deriveFrom(SbrState* s, int32_t index, const SbrResetFields& fields) {
    SbrHeader& h = s->header[index];
    // The header's fields are assigned after this succeeds, so last_good always holds fields that
    // produced tables.
    if (sbr_derive_tables(h, fields, s->rate_index, *s->tables[index]) != 0) return false;
    h.start_freq = fields.start_freq;
    h.stop_freq = fields.stop_freq;
    h.xover_band = fields.xover_band;
    h.freq_scale = fields.freq_scale;
    h.alter_scale = fields.alter_scale;
    h.noise_bands = fields.noise_bands;
    h.last_good = fields;
    return true;
}

// After a refused header or element: the fields before this header, then the last good ones.
int32_t fallBack(SbrState* s, int32_t index) {
    SbrHeader& h = s->header[index];
    // The last good fields are tried only if the earlier ones are refused. When both fail, the
    // zero count makes sbr_parse_payload ignore elements until a new header arrives.
    if (deriveFrom(s, index, h.before) || deriveFrom(s, index, h.last_good)) return 0;
    h.count = 0;
    return -1;
}

}  // namespace

int32_t sbr_huff_decode(AacBitReader& br, const SbrHuffBook& book) {
    // An entry holds the codeword left-aligned in its low 20 bits, the length in the next 5 and
    // the symbol in the top 7. Aligning the peeked bits the same way lets codes of different
    // lengths be compared directly: the 2-bit code 10 is stored as 0x80000. The search relies on
    // entries in ascending codeword order.
    const uint32_t peek = br.peekbits(book.longest) << (20 - book.longest);
    // Last entry whose left-aligned codeword is not above the peeked bits.
    int32_t lo = 0, hi = book.size - 1;
    while (lo < hi) {
        // Rounding up is needed for progress: with lo = 0 and hi = 1, rounding down would pick 0
        // and lo = mid would loop forever.
        const int32_t mid = (lo + hi + 1) / 2;
        if ((book.entries[mid] & 0xFFFFF) <= peek)
            lo = mid;
        else
            hi = mid - 1;
    }
    const uint32_t e = book.entries[lo];
    // Peeking took the longest code's width, but only the matched code's own length is consumed.
    // The symbol is stored with lav added, so subtracting it restores the sign.
    br.skipbits((e >> 20) & 0x1F);
    return static_cast<int32_t>(e >> 25) - book.lav;
}

SbrState* sbr_state_create() {
    auto* s = allocateRecord<SbrState>();
    if (s) {
        // Neither -1 is a valid value: no rate is known yet, and the first two-channel payload
        // will differ from the last element and trigger sbr_reset.
        s->rate_index = -1;
        s->last_element_id = -1;
    }
    return s;
}

void sbr_state_destroy(SbrState* s) {
    if (!s) return;
    // The owned records go before the state itself, because their pointers live in it.
    ps_destroy(s->ps);
    for (int32_t i = 0; i < kSbrMaxChannels; ++i) {
        releaseRecord(s->tables[i]);
        releaseRecord(s->frame[i]);
        releaseRecord(s->qmf[i]);
        releaseRecord(s->hf[i]);
    }
    releaseRecord(s);
}

// Clears the contents but keeps the allocations. With the header counts at 0, elements are ignored
// until a new header has been read.
void sbr_reset(SbrState* s) {
    if (!s) return;
    for (int32_t i = 0; i < 2; ++i) {
        if (s->tables[i]) std::memset(s->tables[i], 0, sizeof(SbrFreqTables));
        resetFrame(s->frame[i]);
    }
    for (auto& h : s->header) std::memset(&h, 0, sizeof h);
    for (SbrChannelHf* hf : s->hf) sbr_hf_reset(hf);
    s->frame_counter = 0;
}

// Returns 0 when the element was parsed or no usable header is known yet, -1 for a refused payload
// and -4 when memory runs out. A pair occupies index and index + 1, so both must be valid
// channels.
int32_t sbr_parse_payload(SbrState* s, int32_t index, const SbrParseInput& in) {
    if (!s || !in.payload || in.payload_bytes <= 0) return -1;
    const bool pair = in.element_id == kCpe;
    if (in.element_id != kSce && in.element_id != kLfe && !pair) return -1;
    if (index < 0 || index + (pair ? 1 : 0) >= kSbrMaxChannels) return -1;
    AacBitReader br;
    br.init(in.payload, in.payload_bytes);
    if (static_cast<int32_t>(br.getbits(4)) != in.extension_type) return -1;
    // Type 14 puts a 10-bit CRC before the header flag, so it must be read here to keep the
    // following fields aligned.
    if (in.extension_type == 14) s->crc = br.getbits(10);

    for (int32_t i = index; i <= index + (pair ? 1 : 0); ++i) {
        if (!s->tables[i]) {
            s->tables[i] = allocateRecord<SbrFreqTables>();
            if (!s->tables[i]) return -4;
        }
        if (!s->frame[i]) {
            s->frame[i] = allocateRecord<SbrFrameData>();
            if (!s->frame[i]) return -4;
            resetFrame(s->frame[i]);
        }
    }
    // A change between element kinds makes the stored references meaningless. This has to precede
    // the header, which sbr_reset would otherwise erase.
    if (in.channel_count == 2 && in.element_id != s->last_element_id) sbr_reset(s);

    SbrHeader& h = s->header[index];
    SbrFrameData& f = *s->frame[index];
    bool resetByHeader = false;
    if (br.getbits(1)) {
        // The band tables are chosen for the SBR output rate, twice the core sample rate.
        s->rate_index = sbr_rate_index(2 * in.sample_rate);
        if (s->rate_index < 0 || s->rate_index > 8) return -1;
        // Saved before the new fields overwrite them, both to detect a change and to give fallBack
        // something to return to.
        h.before = h.fields();
        const uint8_t oldLimiterBands = h.limiter_bands;
        h.amp_res = static_cast<uint8_t>(br.getbits(1));
        h.start_freq = static_cast<uint8_t>(br.getbits(4));
        h.stop_freq = static_cast<uint8_t>(br.getbits(4));
        h.xover_band = static_cast<uint8_t>(br.getbits(3));
        br.skipbits(2);
        const bool extra1 = br.getbits(1) != 0;
        const bool extra2 = br.getbits(1) != 0;
        if (extra1) {
            h.freq_scale = static_cast<uint8_t>(br.getbits(2));
            h.alter_scale = static_cast<uint8_t>(br.getbits(1));
            h.noise_bands = static_cast<uint8_t>(br.getbits(2));
        } else {
            // Absent optional fields return to fixed defaults instead of keeping the previous
            // header's values.
            h.freq_scale = 2;
            h.alter_scale = 1;
            h.noise_bands = 2;
        }
        if (extra2) {
            h.limiter_bands = static_cast<uint8_t>(br.getbits(2));
            h.limiter_gains = static_cast<uint8_t>(br.getbits(2));
            h.interpol_freq = static_cast<uint8_t>(br.getbits(1));
            h.smoothing_mode = static_cast<uint8_t>(br.getbits(1));
        } else {
            h.limiter_bands = 2;
            h.limiter_gains = 2;
            h.interpol_freq = 1;
            h.smoothing_mode = 1;
        }
        ++h.count;
        // Only a change of the fields that shape the band tables sets the flag here; a flag
        // already set by resetFrame forces the derivation as well.
        if (!(h.fields() == h.before)) f.reset = 1;
        if (f.reset) {
            resetByHeader = true;
            if (deriveFrom(s, index, h.fields())) {
                // derived
            } else if (h.count < 2) {
                // A first header has no earlier fields to fall back on, so it is forgotten and the
                // payload ends with 0 just below.
                h.count = 0;
            } else if (fallBack(s, index) != 0) {
                return -1;
            }
        } else if (h.limiter_bands != oldLimiterBands) {
            // The limiter table follows bs_limiter_bands, which does not force a reset.
            deriveFrom(s, index, h.fields());
        }
        // The second channel has no header of its own in the payload, so it takes over the first
        // one's reset state.
        if (pair) s->frame[index + 1]->reset = f.reset;
    }
    if (h.count == 0) return 0;

    const int32_t r = pair ? parsePair(s, index, br) : parseSingle(s, index, br, in);
    if (r == 0 && !br.overrun()) {
        s->last_element_id = in.element_id;
        return 0;
    }
    // If the element fails right after a header changed the tables, that header is doubted too and
    // the earlier fields are restored. A first header has no predecessor, hence the count test.
    if (resetByHeader && h.count >= 2) fallBack(s, index);
    return -1;
}

}  // namespace codecpack::aac
