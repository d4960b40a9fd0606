// Sample counts, PSNR and exact comparison of decoded PCM.
#include "PcmCheck.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace corvo_bench {
namespace {

// Two counts that agree at zero still give a message, so a decoder that produced nothing cannot
// pass. The checks below call this first and rely on an empty answer to mean equal lengths above
// zero.
std::string countMismatch(size_t ours, size_t reference, const char* unit = "samples") {
    if (ours == reference && ours > 0) return "";
    return "decoded " + std::to_string(ours) + " " + unit + ", the reference " + std::to_string(reference);
}

// PSNR of the differences over a 16-bit full scale; `difference(i)` in 16-bit units.
template <typename Difference>
std::string psnrCheck(size_t samples, double minPsnrDb, double* psnrOut, Difference difference) {
    // The division by `samples` needs a count above zero, which countMismatch has already
    // established.
    double sum = 0;
    for (size_t i = 0; i < samples; ++i) {
        const double d = difference(i);
        sum += d * d;
    }
    const double rms = std::sqrt(sum / static_cast<double>(samples));
    // Identical signals have an rms of 0, which would divide by zero, so they get a fixed 200 dB.
    // A steady difference of one 16-bit step has an rms of 1 and gives about 90.3 dB.
    const double psnr = rms > 0 ? 20.0 * std::log10(32768.0 / rms) : 200.0;
    // Stored before the threshold is tested, so the caller has the figure for a failing result
    // too. After a count mismatch it is left untouched.
    if (psnrOut != nullptr) *psnrOut = psnr;
    if (psnr >= minPsnrDb) return "";
    char text[96];
    std::snprintf(text, sizeof text, "PSNR against the reference %.1f dB, below %.1f dB", psnr, minPsnrDb);
    return text;
}

}  // namespace

std::string checkPcm(const int16_t* ours, size_t oursSamples, const float* reference, size_t referenceSamples,
                     double minPsnrDb, double* psnr) {
    if (std::string wrong = countMismatch(oursSamples, referenceSamples); !wrong.empty()) return wrong;
    return psnrCheck(oursSamples, minPsnrDb, psnr, [&](size_t i) {
        // Full scale 1.0 becomes 32768, one more than int16_t can hold, so it is clamped to 32767
        // and a decoder that saturates there shows no difference. The reference is not rounded, so
        // our own rounding counts as error.
        const double r = std::clamp(static_cast<double>(reference[i]) * 32768.0, -32768.0, 32767.0);
        return static_cast<double>(ours[i]) - r;
    });
}

std::string checkPcm(const int16_t* ours, size_t oursSamples, const int16_t* reference,
                     size_t referenceSamples, double minPsnrDb, double* psnr) {
    if (std::string wrong = countMismatch(oursSamples, referenceSamples); !wrong.empty()) return wrong;
    return psnrCheck(oursSamples, minPsnrDb, psnr, [&](size_t i) {
        return static_cast<double>(ours[i]) - static_cast<double>(reference[i]);
    });
}

std::string checkExact(const uint8_t* ours, size_t oursBytes, const uint8_t* reference,
                       size_t referenceBytes) {
    if (std::string wrong = countMismatch(oursBytes, referenceBytes, "bytes"); !wrong.empty()) return wrong;
    if (std::memcmp(ours, reference, oursBytes) == 0) return "";
    // memcmp found a difference, so the scan stops within the buffers without a bound of its own.
    // The position counts from zero.
    size_t first = 0;
    while (ours[first] == reference[first]) ++first;
    return "output differs from the reference from byte " + std::to_string(first) + " on";
}

}  // namespace corvo_bench
