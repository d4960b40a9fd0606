// What a decoder benchmark checks after every timed run: that our decoder delivered as many samples
// as the reference and that they are the reference's (bit for bit for lossless codecs, within a PSNR
// for lossy ones). Each check answers "" when the output is right, else what is wrong.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace corvo_bench {

// Signed 16-bit samples against the reference's float samples (full scale 1.0), both interleaved;
// `psnr` (when given) gets the PSNR over 16-bit full scale.
std::string checkPcm(const int16_t* ours, size_t oursSamples, const float* reference, size_t referenceSamples,
                     double minPsnrDb, double* psnr = nullptr);
// Signed 16-bit samples against the reference's 16-bit samples, within a PSNR.
std::string checkPcm(const int16_t* ours, size_t oursSamples, const int16_t* reference,
                     size_t referenceSamples, double minPsnrDb, double* psnr = nullptr);
// Bytes that must be the reference's exactly (lossless decoders).
std::string checkExact(const uint8_t* ours, size_t oursBytes, const uint8_t* reference,
                       size_t referenceBytes);

}  // namespace corvo_bench
