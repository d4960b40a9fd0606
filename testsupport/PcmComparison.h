// Comparison of two interleaved little-endian PCM streams: bit-exactness, largest difference, RMS
// error and PSNR, plus the lag at which they line up best, for checking decoders against a reference.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

struct PcmDiff {
    size_t samples_a = 0;  // samples (not frames) in each stream
    size_t samples_b = 0;
    size_t compared = 0;        // the common prefix that was compared
    bool bit_exact = false;     // same length and same bytes
    int64_t max_abs_diff = 0;   // in units of the least significant bit
    double rms = 0;             // in least significant bits
    double psnr_db = 0;         // against full scale; infinite when equal
    size_t first_mismatch = 0;  // sample index, or `compared` when the prefix matches
};

// Signed little-endian samples of 1 to 4 bytes each, widened to 32 bits.
std::vector<int32_t> unpackPcm(const std::vector<uint8_t>& bytes, int bytesPerSample);

PcmDiff comparePcm(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int bytesPerSample);

// Lag of `b` against `a` (in samples of one channel, within +-maxLag) where their cross-correlation
// over the first `window` frames peaks; 0 when the streams are aligned.
int bestLag(const std::vector<int32_t>& a, const std::vector<int32_t>& b, int channels, int maxLag,
            size_t window);

std::string describe(const PcmDiff& d);

}  // namespace testsupport
