// The volume stage's forms: one loop, which the compiler vectorises, built for the baseline and for AVX2.
#include "VolumeScale.h"

namespace trill {

namespace {

// Each sample times its channel's gain / 65535, truncated; unity leaves the block as it is.
[[gnu::always_inline]] inline void scale(int16_t* pcm, size_t frames, int left, int right) {
    if (left == 65535 && right == 65535) return;
    for (size_t f = 0; f < frames; ++f) {
        pcm[2 * f] = static_cast<int16_t>(pcm[2 * f] * left / 65535);
        pcm[2 * f + 1] = static_cast<int16_t>(pcm[2 * f + 1] * right / 65535);
    }
}

void scalePlain(int16_t* pcm, size_t frames, int left, int right) { scale(pcm, frames, left, right); }

#if defined(__x86_64__)
__attribute__((target("avx2"))) void scaleAvx2(int16_t* pcm, size_t frames, int left, int right) {
    scale(pcm, frames, left, right);
}
#endif

}  // namespace

VolumeScalers volumeScalers() {
#if defined(__x86_64__)
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return {scalePlain, avx2 ? scaleAvx2 : nullptr};
#else
    return {scalePlain, nullptr};
#endif
}

VolumeScaler volumeScaler() {
    static const VolumeScaler best = [] {
        const VolumeScalers forms = volumeScalers();
        return forms.avx2 != nullptr ? forms.avx2 : forms.plain;
    }();
    return best;
}

}  // namespace trill
