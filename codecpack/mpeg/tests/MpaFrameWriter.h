// Test-side writers of frames no Debian encoder makes: layer I frames, and layer III frames with
// intensity stereo whose spectra are coded as count1 quadruples only (table B, fixed 4-bit codes).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace mpatest {

class BitWriter {
public:
    void put(uint32_t value, int bits);
    size_t bits() const { return bits_; }
    // The written bits, zero-padded to `bytes`.
    std::vector<uint8_t> bytes(size_t bytes) const;

private:
    std::vector<uint8_t> data_;
    size_t bits_ = 0;
};

struct Layer1Frame {
    int mode = 0;  // header mode field: 0 stereo, 1 joint stereo, 3 single channel
    int modeExtension = 0;
    uint8_t alloc[2][32] = {};
    uint8_t scale[2][32] = {};
    uint16_t samples[12][2][32] = {};
};

// MPEG-1 layer I at 48 kHz and 448 kbit/s: 448 bytes a frame.
std::vector<uint8_t> writeLayer1(const Layer1Frame& f);

struct Layer3Channel {
    int globalGain = 180;
    int scaleFactors[39] = {};  // long bands 0..20, 3 bits each (MPEG-1) or per the writer's slen
    std::vector<int8_t> lines;  // -1, 0 or 1 per spectral line, a multiple of 4 long
    int blockType = 0;          // 0, or 1 / 3 (start and stop windows, long-band scale factors)
};

// One joint-stereo frame of two granules (MPEG-1, 48 kHz, 128 kbit/s, 384 bytes) or one granule
// (MPEG-2, 16 kHz, 32 kbit/s, 144 bytes); both granules of MPEG-1 carry the same channels.
std::vector<uint8_t> writeLayer3Intensity(bool lsf, int modeExtension, int intensityScale,
                                          const Layer3Channel& left, const Layer3Channel& right,
                                          int mode = 1);

}  // namespace mpatest
