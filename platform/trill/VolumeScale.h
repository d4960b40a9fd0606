// The session's volume stage: interleaved 16-bit stereo PCM times a left and a right gain (65535 is
// unity), in a plain form and, on processors with AVX2, the same source built for it (about six times
// faster on this loop); both give the same bits, and the tests run each form this processor has.
#pragma once

#include <cstddef>
#include <cstdint>

namespace trill {

using VolumeScaler = void (*)(int16_t* pcm, size_t frames, int left, int right);

// Every form, plain first; avx2 is null where the build or the processor has no AVX2.
struct VolumeScalers {
    VolumeScaler plain;
    VolumeScaler avx2;
};
VolumeScalers volumeScalers();

// The fastest form this processor runs, chosen once.
VolumeScaler volumeScaler();

}  // namespace trill
