// Parametric-stereo payload parsing and parameter processing.
#include <algorithm>
#include <cstring>

#include "AacPs.h"
#include "AacSbrTables.h"
#include "aligned_buffer.h"

namespace codecpack::aac {
namespace {

constexpr int32_t kParCount[6] = {10, 20, 34, 10, 20, 34};
constexpr int32_t kNumEnv[2][4] = {{0, 1, 2, 4}, {1, 2, 3, 4}};

int32_t walk(AacBitReader& br, const int8_t (*tree)[2]) {
    int32_t node = 0;
    // The trees are complete and at most 60 nodes deep; the bound only guards the loop.
    for (int32_t guard = 0; guard < 64; ++guard) {
        const int32_t next = tree[node][br.getbits(1)];
        if (next < 0) return next + 31;
        node = next;
    }
    return 0;
}

void readParams(AacBitReader& br, bool dt, int32_t count, const int8_t (*dfTree)[2],
                const int8_t (*dtTree)[2], int8_t* out) {
    // Raw deltas here; the accumulation happens in ps_process_parameters.
    for (int32_t b = 0; b < count; ++b) out[b] = static_cast<int8_t>(walk(br, dt ? dtTree : dfTree));
}

// Deltas of one envelope to indices, in frequency (from 0) or time (from the previous envelope).
void accumulate(int8_t* v, int32_t count, bool dt, const int8_t* prev, int32_t lo, int32_t hi) {
    int32_t acc = 0;
    for (int32_t b = 0; b < count; ++b) {
        acc = dt ? prev[b] + v[b] : acc + v[b];
        acc = std::clamp(acc, lo, hi);
        v[b] = static_cast<int8_t>(acc);
    }
}

// Indices at 10, 20 or 34 bands to the 20 parameter bands of the stereo synthesis.
void to20(const int8_t* in, int32_t count, int8_t* out) {
    if (count == 34) {
        ps_map_34_to_20(in, out);
    } else if (count == 10) {
        for (int32_t b = 0; b < kPsBands; ++b) out[b] = in[b / 2];
    } else {
        std::memcpy(out, in, kPsBands);
    }
}

}  // namespace

PsState* ps_create() {
    auto* ps = allocateRecord<PsState>();
    if (ps == nullptr) return nullptr;
    ps->allpass_last_band = 22;
    ps->par_bands = kPsBands;
    ps->groups = 22;
    ps->hybrid_groups = 10;
    ps->decay_cutoff = 3;
    ps->alpha_decay = 1644818582;  // 0.76592833836465 in Q31
    ps->alpha_smooth = 536870912;  // 0.25 in Q31
    ps->short_delay_band = 35;
    ps->long_delay = 14;
    ps->short_delay = 1;
    ps->link_delay[0] = 3;
    ps->link_delay[1] = 4;
    ps->link_delay[2] = 5;
    // The mixing history starts at 1 in every entry; the first envelope interpolates from there.
    for (auto& row : ps->h_prev)
        for (int32_t& h : row) h = 1 << 30;
    for (auto& slot : ps->h_tail)
        for (auto& band : slot)
            for (int32_t& h : band) h = 1 << 30;
    return ps;
}

void ps_destroy(PsState* ps) { releaseRecord(ps); }

void ps_map_34_to_20(const int8_t* p, int8_t* o) {
    o[0] = static_cast<int8_t>((2 * p[0] + p[1]) / 3);
    o[1] = static_cast<int8_t>((p[1] + 2 * p[2]) / 3);
    o[2] = static_cast<int8_t>((2 * p[3] + p[4]) / 3);
    o[3] = static_cast<int8_t>((p[4] + 2 * p[5]) / 3);
    o[4] = static_cast<int8_t>((p[6] + p[7]) / 2);
    o[5] = static_cast<int8_t>((p[8] + p[9]) / 2);
    o[6] = p[10];
    o[7] = p[11];
    o[8] = static_cast<int8_t>((p[12] + p[13]) / 2);
    o[9] = static_cast<int8_t>((p[14] + p[15]) / 2);
    o[10] = p[16];
    o[11] = p[17];
    o[12] = p[18];
    o[13] = p[19];
    o[14] = static_cast<int8_t>((p[20] + p[21]) / 2);
    o[15] = static_cast<int8_t>((p[22] + p[23]) / 2);
    o[16] = static_cast<int8_t>((p[24] + p[25]) / 2);
    o[17] = static_cast<int8_t>((p[26] + p[27]) / 2);
    o[18] = static_cast<int8_t>((p[28] + p[29] + p[30] + p[31]) / 4);
    o[19] = static_cast<int8_t>((p[32] + p[33]) / 2);
}

int32_t ps_data(PsState* ps, AacBitReader& br) {
    const int64_t start = br.bitsConsumed();
    ps->data_available = 0;
    if (br.getbits(1)) {
        // A mode is sent only with its parameter enabled; a disabled one keeps the mode in use.
        const auto enableIid = static_cast<uint8_t>(br.getbits(1));
        const auto iidMode = enableIid ? static_cast<uint8_t>(br.getbits(3)) : ps->iid_mode;
        const auto enableIcc = static_cast<uint8_t>(br.getbits(1));
        const auto iccMode = enableIcc ? static_cast<uint8_t>(br.getbits(3)) : ps->icc_mode;
        const auto enableExt = static_cast<uint8_t>(br.getbits(1));
        if (iidMode > 5 || iccMode > 5) {
            // The frame is ignored; the modes of the parameters still in use stay as they were, so
            // the previous parameters keep their meaning (resolution, grid, mixing procedure).
            ps->header_read = 0;
            return static_cast<int32_t>(br.bitsConsumed() - start);
        }
        ps->header_read = 1;
        ps->enable_iid = enableIid;
        ps->iid_mode = iidMode;
        ps->enable_icc = enableIcc;
        ps->icc_mode = iccMode;
        ps->enable_ext = enableExt;
        ps->nr_iid_par = kParCount[ps->iid_mode];
        ps->nr_icc_par = kParCount[ps->icc_mode];
    }
    if (!ps->header_read) return static_cast<int32_t>(br.bitsConsumed() - start);
    ps->frame_class = static_cast<uint8_t>(br.getbits(1));
    ps->num_env = kNumEnv[ps->frame_class][br.getbits(2)];
    if (ps->frame_class)
        for (int32_t e = 0; e < ps->num_env; ++e) ps->border[e] = static_cast<uint8_t>(br.getbits(5) + 1);
    const bool fine = ps->iid_mode > 2;
    if (ps->enable_iid)
        for (int32_t e = 0; e < ps->num_env; ++e) {
            ps->iid_dt[e] = static_cast<uint8_t>(br.getbits(1));
            readParams(br, ps->iid_dt[e], ps->nr_iid_par, fine ? kPsTree_iid_fine_df : kPsTree_iid_default_df,
                       fine ? kPsTree_iid_fine_dt : kPsTree_iid_default_dt, ps->iid[e]);
        }
    if (ps->enable_icc)
        for (int32_t e = 0; e < ps->num_env; ++e) {
            ps->icc_dt[e] = static_cast<uint8_t>(br.getbits(1));
            readParams(br, ps->icc_dt[e], ps->nr_icc_par, kPsTree_icc_df, kPsTree_icc_dt, ps->icc[e]);
        }
    if (ps->enable_ext) {
        int32_t count = static_cast<int32_t>(br.getbits(4));
        if (count == 15) count += static_cast<int32_t>(br.getbits(8));
        br.skipbits(8 * count);
    }
    ps->data_available = 1;
    return static_cast<int32_t>(br.bitsConsumed() - start);
}

void ps_process_parameters(PsState* ps) {
    const int32_t iidLimit = ps->iid_mode > 2 ? 15 : 7;
    int32_t numEnv = ps->data_available ? ps->num_env : 0;
    if (numEnv == 0) {
        // No new parameters: one envelope over the frame with the previous frame's last values.
        ps->env_count = 1;
        ps->env_end[0] = 32;
        int8_t iid[kPsMaxBands] = {}, icc[kPsMaxBands] = {};
        if (ps->enable_iid) std::memcpy(iid, ps->prev_iid, sizeof iid);
        if (ps->enable_icc) std::memcpy(icc, ps->prev_icc, sizeof icc);
        to20(iid, ps->nr_iid_par ? ps->nr_iid_par : kPsBands, ps->iid20[0]);
        to20(icc, ps->nr_icc_par ? ps->nr_icc_par : kPsBands, ps->icc20[0]);
        return;
    }
    for (int32_t e = 0; e < numEnv; ++e) {
        if (ps->enable_iid) {
            accumulate(ps->iid[e], ps->nr_iid_par, ps->iid_dt[e], e == 0 ? ps->prev_iid : ps->iid[e - 1],
                       -iidLimit, iidLimit);
        } else {
            std::memset(ps->iid[e], 0, kPsMaxBands);
        }
        if (ps->enable_icc) {
            accumulate(ps->icc[e], ps->nr_icc_par, ps->icc_dt[e], e == 0 ? ps->prev_icc : ps->icc[e - 1], 0,
                       7);
        } else {
            std::memset(ps->icc[e], 0, kPsMaxBands);
        }
        to20(ps->iid[e], ps->enable_iid ? ps->nr_iid_par : kPsBands, ps->iid20[e]);
        to20(ps->icc[e], ps->enable_icc ? ps->nr_icc_par : kPsBands, ps->icc20[e]);
    }
    std::memcpy(ps->prev_iid, ps->iid[numEnv - 1], kPsMaxBands);
    std::memcpy(ps->prev_icc, ps->icc[numEnv - 1], kPsMaxBands);

    if (ps->frame_class == 0) {
        for (int32_t e = 0; e < numEnv; ++e) ps->env_end[e] = static_cast<uint8_t>(32 * (e + 1) / numEnv);
    } else {
        for (int32_t e = 0; e < numEnv; ++e) ps->env_end[e] = ps->border[e];
        if (ps->env_end[numEnv - 1] < 32) {
            // A last envelope up to the frame end carries the last coded parameters on.
            std::memcpy(ps->iid20[numEnv], ps->iid20[numEnv - 1], kPsBands);
            std::memcpy(ps->icc20[numEnv], ps->icc20[numEnv - 1], kPsBands);
            ps->env_end[numEnv] = 32;
            ++numEnv;
        }
        // Borders increase by at least one slot and leave one slot for each envelope after them.
        for (int32_t e = 0; e < numEnv; ++e) {
            const int32_t lo = e == 0 ? 1 : ps->env_end[e - 1] + 1;
            const int32_t hi = 32 - (numEnv - 1 - e);
            ps->env_end[e] = static_cast<uint8_t>(std::clamp<int32_t>(ps->env_end[e], lo, hi));
        }
        ps->env_end[numEnv - 1] = 32;
    }
    ps->env_count = numEnv;
}

}  // namespace codecpack::aac
