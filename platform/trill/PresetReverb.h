// A stereo reverb after the classic Schroeder-Moorer design (eight damped comb filters in parallel, four
// all-pass filters in series, per channel), tuned for 44.1 kHz, with twelve presets from none to a great
// hall.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace trill {

class PresetReverb {
public:
    PresetReverb();
    // 0 and values outside 1..11 mean no effect: the samples pass unchanged.
    void setPreset(int preset);
    int preset() const { return preset_; }
    // Forgets the tail (after a seek or a reset).
    void clear();
    static constexpr int kUnityVolume = 65535;
    // Interleaved stereo S16, in place, with each channel's volume (kUnityVolume is unity) applied in
    // the mix. With no effect the samples are left as they are, volume included: the caller scales them.
    void process(int16_t* pcm, size_t frames, int volumeLeft = kUnityVolume, int volumeRight = kUnityVolume);

private:
    struct Comb {
        std::vector<float> buffer;
        size_t index = 0;
        float store = 0;
        float run(float input, float feedback, float damp1, float damp2);
    };
    struct Allpass {
        std::vector<float> buffer;
        size_t index = 0;
        float run(float input);
    };
    static constexpr int kCombs = 8;
    static constexpr int kAllpasses = 4;

    int preset_ = 0;
    float feedback_ = 0, damp1_ = 0, damp2_ = 1, wet1_ = 0, wet2_ = 0, dry_ = 1;
    std::array<std::array<Comb, kCombs>, 2> combs_;
    std::array<std::array<Allpass, kAllpasses>, 2> allpasses_;
};

}  // namespace trill
