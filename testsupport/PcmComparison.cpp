// PCM comparison measures used by the decoder tests.
#include "PcmComparison.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <sstream>

namespace testsupport {

std::vector<int32_t> unpackPcm(const std::vector<uint8_t>& bytes, int bytesPerSample) {
    // bytesPerSample must be 1 to 4. The division drops an incomplete sample at the end: 5 bytes
    // of 16-bit PCM give 2 samples.
    std::vector<int32_t> out(bytes.size() / static_cast<size_t>(bytesPerSample));
    for (size_t i = 0; i < out.size(); ++i) {
        uint32_t u = 0;
        for (int b = 0; b < bytesPerSample; ++b)
            u |=
                static_cast<uint32_t>(bytes[i * static_cast<size_t>(bytesPerSample) + static_cast<size_t>(b)])
                << (8 * b);
        // Bytes FE FF make u 0xFFFE; shifted left by 16, its sign bit becomes bit 31, and the
        // arithmetic shift back gives -2.
        const int unused = 32 - 8 * bytesPerSample;
        // Sign-extend through the top bits.
        out[i] = static_cast<int32_t>(u << unused) >> unused;
    }
    return out;
}

PcmDiff comparePcm(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int bytesPerSample) {
    const std::vector<int32_t> sa = unpackPcm(a, bytesPerSample);
    const std::vector<int32_t> sb = unpackPcm(b, bytesPerSample);
    PcmDiff d;
    d.samples_a = sa.size();
    d.samples_b = sb.size();
    d.compared = std::min(sa.size(), sb.size());
    // The value `compared` means no mismatch so far; the loop tests for it so that only the first
    // one is stored.
    d.first_mismatch = d.compared;
    double sum = 0;
    for (size_t i = 0; i < d.compared; ++i) {
        // Two 32-bit samples can differ by up to 2^32 - 1, so the subtraction is done in 64 bits.
        const int64_t diff = std::llabs(static_cast<int64_t>(sa[i]) - sb[i]);
        if (diff != 0 && d.first_mismatch == d.compared) d.first_mismatch = i;
        d.max_abs_diff = std::max(d.max_abs_diff, diff);
        sum += static_cast<double>(diff) * static_cast<double>(diff);
    }
    // Looks at the whole streams, so a longer one is not bit-exact even when the common prefix
    // shows no difference.
    d.bit_exact = a == b;
    d.rms = d.compared > 0 ? std::sqrt(sum / static_cast<double>(d.compared)) : 0;
    // Full scale is 32768 for 2 bytes, so an RMS of 1 gives about 90.3 dB.
    const double full = std::ldexp(1.0, 8 * bytesPerSample - 1);
    d.psnr_db = d.rms > 0 ? 20 * std::log10(full / d.rms) : std::numeric_limits<double>::infinity();
    return d;
}

int bestLag(const std::vector<int32_t>& a, const std::vector<int32_t>& b, int channels, int maxLag,
            size_t window) {
    const size_t frames = std::min(a.size(), b.size()) / static_cast<size_t>(channels);
    // Keeps i + lag in range at both ends: 1000 frames with maxLag 100 and a large window give i
    // from 100 to 899 and j from 0 to 999.
    const size_t n =
        std::min(window, frames > static_cast<size_t>(maxLag) ? frames - static_cast<size_t>(maxLag) : 0);
    int best = 0;
    double bestSum = -std::numeric_limits<double>::infinity();
    for (int lag = -maxLag; lag <= maxLag; ++lag) {
        double sum = 0;
        for (size_t i = static_cast<size_t>(maxLag); i < n; ++i) {
            const size_t j = static_cast<size_t>(static_cast<long>(i) + lag);
            sum += static_cast<double>(a[i * static_cast<size_t>(channels)]) *
                   b[j * static_cast<size_t>(channels)];
        }
        // Strictly greater, so the lowest of equally good lags wins.
        if (sum > bestSum) {
            bestSum = sum;
            best = lag;
        }
    }
    return best;
}

std::string describe(const PcmDiff& d) {
    std::ostringstream s;
    s << "samples " << d.samples_a << " vs " << d.samples_b << ", bit-exact " << (d.bit_exact ? "yes" : "no")
      << ", max |diff| " << d.max_abs_diff << " LSB, RMS " << d.rms << " LSB, PSNR " << d.psnr_db
      << " dB, first mismatch at sample " << d.first_mismatch;
    return s.str();
}

}  // namespace testsupport
