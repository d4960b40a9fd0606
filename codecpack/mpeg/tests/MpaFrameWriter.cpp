// Frame writers for the handmade test frames.
#include "MpaFrameWriter.h"

#include <stdexcept>

namespace mpatest {

void BitWriter::put(uint32_t value, int bits) {
    for (int i = bits - 1; i >= 0; --i) {
        if (bits_ % 8 == 0) data_.push_back(0);
        if ((value >> i) & 1) data_.back() |= static_cast<uint8_t>(0x80u >> (bits_ % 8));
        ++bits_;
    }
}

std::vector<uint8_t> BitWriter::bytes(size_t n) const {
    if (data_.size() > n) throw std::runtime_error("frame overflow");
    std::vector<uint8_t> out = data_;
    out.resize(n, 0);
    return out;
}

std::vector<uint8_t> writeLayer1(const Layer1Frame& f) {
    BitWriter w;
    w.put(0xFFF, 12);
    w.put(0xF, 4);  // MPEG-1, layer I, no CRC
    w.put(14, 4);   // 448 kbit/s
    w.put(1, 2);    // 48 kHz
    w.put(0, 2);
    w.put(static_cast<uint32_t>(f.mode), 2);
    w.put(static_cast<uint32_t>(f.modeExtension), 2);
    w.put(0, 4);
    int nch = f.mode == 3 ? 1 : 2;
    int bound = f.mode == 1 ? 4 * f.modeExtension + 4 : 32;
    for (int sb = 0; sb < 32; ++sb) {
        if (sb < bound)
            for (int ch = 0; ch < nch; ++ch) w.put(f.alloc[ch][sb], 4);
        else
            w.put(f.alloc[0][sb], 4);
    }
    for (int sb = 0; sb < 32; ++sb)
        for (int ch = 0; ch < nch; ++ch)
            if (f.alloc[sb < bound ? ch : 0][sb]) w.put(f.scale[ch][sb], 6);
    for (int blk = 0; blk < 12; ++blk)
        for (int sb = 0; sb < 32; ++sb) {
            if (sb < bound) {
                for (int ch = 0; ch < nch; ++ch)
                    if (f.alloc[ch][sb]) w.put(f.samples[blk][ch][sb], f.alloc[ch][sb] + 1);
            } else if (f.alloc[0][sb]) {
                w.put(f.samples[blk][0][sb], f.alloc[0][sb] + 1);
            }
        }
    return w.bytes(448);
}

namespace {

struct Coded {
    std::vector<uint8_t> bits;  // one entry per bit
};

void putBits(Coded& c, uint32_t v, int n) {
    for (int i = n - 1; i >= 0; --i) c.bits.push_back(static_cast<uint8_t>((v >> i) & 1));
}

// Scale factors of the long bands and count1 quadruples (table B) of one channel.
Coded codeChannel(const Layer3Channel& ch, const int* slen, const int* counts, int partitions) {
    Coded c;
    int band = 0;
    for (int p = 0; p < partitions; ++p)
        for (int k = 0; k < counts[p]; ++k)
            putBits(c, static_cast<uint32_t>(ch.scaleFactors[band++]), slen[p]);
    size_t n = ch.lines.size();
    while (n >= 4 && !ch.lines[n - 1] && !ch.lines[n - 2] && !ch.lines[n - 3] && !ch.lines[n - 4]) n -= 4;
    for (size_t i = 0; i < n; i += 4) {
        uint32_t flags = 0;
        for (int k = 0; k < 4; ++k) flags = flags << 1 | (ch.lines[i + static_cast<size_t>(k)] != 0);
        putBits(c, ~flags & 15u, 4);
        for (int k = 0; k < 4; ++k)
            if (ch.lines[i + static_cast<size_t>(k)])
                putBits(c, ch.lines[i + static_cast<size_t>(k)] < 0 ? 1 : 0, 1);
    }
    return c;
}

}  // namespace

std::vector<uint8_t> writeLayer3Intensity(bool lsf, int modeExtension, int intensityScale,
                                          const Layer3Channel& left, const Layer3Channel& right, int mode) {
    // MPEG-1: scalefac_compress 13 gives slen 3 and 3 for the band groups 0-10 and 11-20.
    // MPEG-2: left scalefac_compress 0 sends no scale factors; the right (intensity) channel uses
    // int_scalefac_compress 129, i.e. slen 3, 3, 3 over 7, 7, 7 long bands.
    static const int kSlen1[2] = {3, 3};
    static const int kCount1[2] = {11, 10};
    static const int kSlenRight[3] = {3, 3, 3};
    static const int kCountRight[3] = {7, 7, 7};
    static const int kNone[1] = {0};
    Coded l = lsf ? codeChannel(left, kNone, kNone, 1) : codeChannel(left, kSlen1, kCount1, 2);
    Coded r = lsf ? codeChannel(right, kSlenRight, kCountRight, 3) : codeChannel(right, kSlen1, kCount1, 2);
    int granules = lsf ? 1 : 2;
    size_t frameBytes = lsf ? 144 : 384;

    BitWriter w;
    w.put(0xFFF, 12);
    w.put(lsf ? 0x3 : 0xB, 4);  // version 1 (MPEG-1) or 0 (MPEG-2) with the top sync bits; layer III; no CRC
    w.put(lsf ? 4 : 9, 4);      // 32 kbit/s (MPEG-2) or 128 kbit/s (MPEG-1)
    w.put(lsf ? 2 : 1, 2);      // 16 kHz or 48 kHz
    w.put(0, 2);
    w.put(static_cast<uint32_t>(mode), 2);  // 1: joint stereo
    w.put(static_cast<uint32_t>(modeExtension), 2);
    w.put(0, 4);
    w.put(0, lsf ? 8 : 9);  // main_data_begin
    w.put(0, lsf ? 2 : 3);  // private bits
    if (!lsf) w.put(0, 8);  // scfsi
    for (int gr = 0; gr < granules; ++gr)
        for (int ch = 0; ch < 2; ++ch) {
            const Layer3Channel& c = ch ? right : left;
            const Coded& coded = ch ? r : l;
            w.put(static_cast<uint32_t>(coded.bits.size()), 12);
            w.put(0, 9);  // big_values
            w.put(static_cast<uint32_t>(c.globalGain), 8);
            if (lsf)
                w.put(ch ? static_cast<uint32_t>(2 * 129 + intensityScale) : 0u, 9);
            else
                w.put(13, 4);
            if (c.blockType == 0) {
                w.put(0, 1);      // no window switching
                w.put(0, 15);     // table_select
                w.put(0, 4 + 3);  // region counts
            } else {
                w.put(1, 1);
                w.put(static_cast<uint32_t>(c.blockType), 2);
                w.put(0, 1);   // not mixed
                w.put(0, 10);  // table_select
                w.put(0, 9);   // subblock gains
            }
            if (!lsf) w.put(0, 1);  // preflag
            w.put(0, 1);            // scalefac_scale
            w.put(1, 1);            // count1 table B
        }
    for (int gr = 0; gr < granules; ++gr)
        for (int ch = 0; ch < 2; ++ch)
            for (uint8_t b : (ch ? r : l).bits) w.put(b, 1);
    return w.bytes(frameBytes);
}

}  // namespace mpatest
