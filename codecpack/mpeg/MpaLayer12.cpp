// Layers I and II: allocation, scale factors, grouped and plain sample codes, requantisation.
#include "MpaLayer12.h"

#include <cstring>

#include "MpaBitReader.h"
#include "MpaHeader.h"
#include "MpaTables.h"
#include "fixed_point.h"

namespace codecpack::mpeg {
namespace {

struct AllocClass {
    uint8_t bits;
    uint8_t row;
};
constexpr AllocClass kAllocClasses[8] = {{2, 0}, {2, 3}, {3, 3}, {3, 1}, {4, 2}, {4, 3}, {4, 4}, {4, 5}};
// Indexed by the allocation code minus one, since code 0 means no samples. A class with a narrow
// field reaches only the front of its row: class 1 reads 2 bits from row 3, so codes 1 to 3 select
// quantiser classes 0, 1 and 3.
constexpr uint8_t kAllocRows[6][15] = {
    {0, 1, 16},
    {0, 1, 2, 3, 4, 5, 16},
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14},
    {0, 1, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 16},
    {0, 2, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16},
};

// Subbands from `limit` upwards have no bits in the frame and stay silent.
struct AllocTable {
    int32_t limit;
    uint8_t classOf[32];
};
// Tables A, B, C, D and the low-sampling-frequency table.
constexpr AllocTable kAllocTables[5] = {
    {27, {7, 7, 7, 6, 6, 6, 6, 6, 6, 6, 6, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 0, 0, 0, 0}},
    {30, {7, 7, 7, 6, 6, 6, 6, 6, 6, 6, 6, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 0, 0, 0, 0, 0, 0, 0}},
    {8, {5, 5, 2, 2, 2, 2, 2, 2}},
    {12, {5, 5, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2}},
    {30, {4, 4, 4, 4, 2, 2, 2, 2, 2, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
};

// A scale of 2^28 is unity. Adding half of that before the shift rounds to nearest: v = 3 at scale
// 2^27 gives 1.5, which becomes 2.
inline int32_t applyScale(int32_t v, int32_t scale) {
    return static_cast<int32_t>((static_cast<int64_t>(v) * scale + (int64_t{1} << 27)) >> 28);
}

// Codes are centred on zero and shifted so that half the code range is 2^28 at each width. With nb
// = 2, codes 0, 1 and 2 become -1, 0 and 1 before the shift by 27.
inline int32_t requantLayer1(uint32_t code, int nb) {
    int32_t s = static_cast<int32_t>(code) - (1 << (nb - 1));
    int32_t f = shl32(s + 1, 29 - nb);
    return static_cast<int32_t>((static_cast<int64_t>(f) * kLayer1Factors[nb]) >> 33);
}

// `bits` is the width of a single sample, so grouped codes pass groupedBits and not the width of
// the whole triple. q.d is added after the shift and must therefore be on the shifted scale.
inline int32_t requantLayer2(uint32_t code, int bits, const MpaQuantClass& q) {
    int32_t s = static_cast<int32_t>(code) - (1 << (bits - 1));
    int32_t f = shl32(s, 29 - bits) + q.d;
    return static_cast<int32_t>((static_cast<int64_t>(f) * q.c) >> 33);
}

// First subband whose codes the channels share: mode extensions 0 to 3 give 4, 8, 12 and 16. Other
// modes give 32, so nothing is shared.
int32_t jointBound(const MpaFrameHeader& h) {
    return h.mode == kModeJointStereo ? 4 * h.modeExtension + 4 : 32;
}

}  // namespace

int32_t mpaDecodeLayer1(MpaDecoderState* st, const uint8_t* frame) {
    const MpaFrameHeader& h = st->header;
    int32_t nch = h.channels;
    // frameLength must be filled in by now; the header parser leaves it 0 when the bit rate is
    // zero.
    MpaBitReader br(frame + h.headerLength, h.frameLength - h.headerLength);
    int32_t bound = jointBound(h);
    uint8_t alloc[2][32] = {};
    int32_t scale[2][32] = {};
    for (int32_t sb = 0; sb < 32; ++sb) {
        if (sb < bound) {
            for (int32_t ch = 0; ch < nch; ++ch) alloc[ch][sb] = static_cast<uint8_t>(br.read(4));
        } else {
            // Stored for both channels, because scale factors are still read separately for each.
            alloc[0][sb] = alloc[1][sb] = static_cast<uint8_t>(br.read(4));
        }
    }
    // Checked before any subband sample is overwritten, so a refusal here leaves the previous
    // samples intact.
    for (int32_t ch = 0; ch < nch; ++ch)
        for (int32_t sb = 0; sb < 32; ++sb)
            if (alloc[ch][sb] == 15) return -1;
    for (int32_t sb = 0; sb < 32; ++sb)
        for (int32_t ch = 0; ch < nch; ++ch)
            if (alloc[ch][sb]) scale[ch][sb] = kScaleFactors[br.read(6)];
    for (int32_t blk = 0; blk < 12; ++blk) {
        for (int32_t sb = 0; sb < 32; ++sb) {
            if (sb < bound) {
                for (int32_t ch = 0; ch < nch; ++ch) {
                    int32_t v = 0;
                    if (alloc[ch][sb]) {
                        int nb = alloc[ch][sb] + 1;
                        v = applyScale(requantLayer1(br.read(nb), nb), scale[ch][sb]);
                    }
                    // Written even when nothing is allocated, so that no sample of an earlier
                    // frame survives.
                    st->subband[ch][blk * 32 + sb] = v;
                }
            } else {
                int32_t q = 0;
                if (alloc[0][sb]) {
                    int nb = alloc[0][sb] + 1;
                    q = requantLayer1(br.read(nb), nb);
                }
                for (int32_t ch = 0; ch < nch; ++ch)
                    st->subband[ch][blk * 32 + sb] = alloc[0][sb] ? applyScale(q, scale[ch][sb]) : 0;
            }
        }
    }
    return 0;
}

int32_t mpaDecodeLayer2(MpaDecoderState* st, const uint8_t* frame) {
    const MpaFrameHeader& h = st->header;
    int32_t nch = h.channels;
    int32_t table;
    if (h.version == 1) {
        table = 4;
    } else if (h.bitRateIndex == 0) {
        table = h.sampleRate == 48000 ? 0 : 1;
    } else {
        if (nch == 1 && h.bitRate > 320000) return -1;
        // Tables are chosen by the rate of one channel: stereo at 192000 bit/s and 44100 Hz has
        // 96000 each and takes table 1, while 128000 has 64000 each and takes table 0.
        int32_t perChannel = nch == 2 ? h.bitRate / 2 : h.bitRate;
        if (perChannel > 48000)
            table = (perChannel > 80000 && h.sampleRate != 48000) ? 1 : 0;
        else
            table = h.sampleRate == 32000 ? 3 : 2;
    }
    const AllocTable& at = kAllocTables[table];
    int32_t limit = at.limit;
    int32_t bound = jointBound(h);
    if (bound > limit) bound = limit;

    const uint8_t* body = frame + h.headerLength;
    MpaBitReader br(body, h.frameLength - h.headerLength);
    uint8_t alloc[2][32] = {};
    for (int32_t sb = 0; sb < limit; ++sb) {
        int bits = kAllocClasses[at.classOf[sb]].bits;
        if (sb < bound) {
            for (int32_t ch = 0; ch < nch; ++ch) alloc[ch][sb] = static_cast<uint8_t>(br.read(bits));
        } else {
            alloc[0][sb] = alloc[1][sb] = static_cast<uint8_t>(br.read(bits));
        }
    }
    uint8_t scfsi[2][32] = {};
    for (int32_t sb = 0; sb < limit; ++sb)
        for (int32_t ch = 0; ch < nch; ++ch)
            if (alloc[ch][sb]) scfsi[ch][sb] = static_cast<uint8_t>(br.read(2));
    // The checksum covers the allocations and scale factor selectors only, so it has to be
    // compared before the reader moves on to the scale factors. The length test keeps the CRC from
    // running past the frame when the side information is longer than the body.
    if (h.crcPresent) {
        uint32_t bits = br.consumed();
        uint32_t available = static_cast<uint32_t>(h.frameLength - h.headerLength) * 8;
        if (bits > available) return -1;
        if (mpaCrc16(h.headerCrc, body, bits) != h.storedCrc) return -1;
    }
    int32_t scale[2][32][3] = {};
    for (int32_t sb = 0; sb < limit; ++sb) {
        for (int32_t ch = 0; ch < nch; ++ch) {
            if (!alloc[ch][sb]) continue;
            int32_t* s = scale[ch][sb];
            uint32_t a = br.read(6);
            // The selector tells which of the frame's three parts share a factor: 0 sends three, 1
            // joins the first two, 2 uses one throughout, and 3 joins the last two.
            switch (scfsi[ch][sb]) {
                case 0:
                    s[0] = kScaleFactors[a];
                    s[1] = kScaleFactors[br.read(6)];
                    s[2] = kScaleFactors[br.read(6)];
                    break;
                case 1:
                    s[0] = s[1] = kScaleFactors[a];
                    s[2] = kScaleFactors[br.read(6)];
                    break;
                case 2:
                    s[0] = s[1] = s[2] = kScaleFactors[a];
                    break;
                default:
                    s[0] = kScaleFactors[a];
                    s[1] = s[2] = kScaleFactors[br.read(6)];
                    break;
            }
        }
    }
    // Needed because the loops below skip unallocated subbands and those above the limit.
    for (int32_t ch = 0; ch < nch; ++ch) std::memset(st->subband[ch], 0, sizeof st->subband[ch]);
    for (int32_t gr = 0; gr < 12; ++gr) {
        // Each scale factor serves four groups of three time slots: groups 0 to 3 use part 0, 4 to
        // 7 part 1, 8 to 11 part 2.
        int32_t part = gr >> 2;
        for (int32_t sb = 0; sb < limit; ++sb) {
            const uint8_t* row = kAllocRows[kAllocClasses[at.classOf[sb]].row];
            int32_t chans = sb < bound ? nch : 1;
            for (int32_t ch = 0; ch < chans; ++ch) {
                uint32_t a = alloc[ch][sb];
                if (!a) continue;
                const MpaQuantClass& q = kQuantClasses[row[a - 1]];
                int32_t v[3];
                if (q.groupedBits) {
                    uint32_t c = br.read(q.codeBits);
                    uint32_t n = static_cast<uint32_t>(q.levels);
                    // Three samples are packed as digits in base n, the earliest lowest: with n =
                    // 3, code 14 unpacks to 2, 1, 1.
                    for (int k = 0; k < 3; ++k) {
                        v[k] = requantLayer2(c % n, q.groupedBits, q);
                        c /= n;
                    }
                } else {
                    for (int k = 0; k < 3; ++k) v[k] = requantLayer2(br.read(q.codeBits), q.codeBits, q);
                }
                int32_t first = sb < bound ? ch : 0;
                int32_t last = sb < bound ? ch : nch - 1;
                // From the bound upwards, a triple read once goes to every channel, each with its
                // own scale factor.
                for (int32_t c2 = first; c2 <= last; ++c2)
                    for (int k = 0; k < 3; ++k)
                        st->subband[c2][(3 * gr + k) * 32 + sb] = applyScale(v[k], scale[c2][sb][part]);
            }
        }
    }
    return 0;
}

}  // namespace codecpack::mpeg
