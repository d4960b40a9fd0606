// The reverb's tunings (delay lengths in samples at 44.1 kHz, with a small spread between the channels)
// and the preset table live at the top; the per-sample work is two small filters.
#include "PresetReverb.h"

#include <algorithm>
#include <cmath>

namespace trill {

namespace {

constexpr std::array<size_t, 8> kCombTuning{1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617};
constexpr std::array<size_t, 4> kAllpassTuning{556, 441, 341, 225};
constexpr size_t kStereoSpread = 23;
constexpr float kInputGain = 0.015f;
constexpr float kAllpassFeedback = 0.5f;
constexpr float kFullScale = 32768.0f;
// The all-pass stages lift some frequencies a little above the comb bank's steady gain: a full-scale
// sine reaches about 1.1 times full scale through the strongest preset without this margin.
constexpr float kMixHeadroom = 0.88f;

struct Preset {
    float room, damp, wet, dry, width;
};
// Index 0 is "no effect" and is never processed.
constexpr std::array<Preset, 12> kPresets{{
    {0.00f, 0.00f, 0.00f, 1.00f, 0.0f},  // none
    {0.80f, 0.30f, 0.30f, 0.80f, 1.0f},  // concert
    {0.25f, 0.60f, 0.15f, 0.95f, 0.7f},  // bedroom
    {0.55f, 0.15f, 0.30f, 0.85f, 0.9f},  // stone house
    {0.70f, 0.35f, 0.28f, 0.85f, 1.0f},  // theatre
    {0.90f, 0.10f, 0.45f, 0.70f, 1.0f},  // cave
    {0.60f, 0.20f, 0.30f, 0.85f, 0.6f},  // empty alley
    {0.45f, 0.50f, 0.18f, 0.90f, 0.8f},  // city
    {0.75f, 0.20f, 0.35f, 0.80f, 1.0f},  // car park
    {0.35f, 0.55f, 0.18f, 0.92f, 0.8f},  // living room
    {0.85f, 0.30f, 0.35f, 0.80f, 1.0f},  // auditorium
    {0.95f, 0.25f, 0.42f, 0.75f, 1.0f},  // great hall
}};

float flushDenormal(float value) { return std::fabs(value) < 1e-20f ? 0.0f : value; }

}  // namespace

float PresetReverb::Comb::run(float input, float feedback, float damp1, float damp2) {
    float output = buffer[index];
    store = flushDenormal(output * damp2 + store * damp1);
    buffer[index] = input + store * feedback;
    if (++index == buffer.size()) index = 0;
    return output;
}

float PresetReverb::Allpass::run(float input) {
    float delayed = buffer[index];
    buffer[index] = flushDenormal(input + delayed * kAllpassFeedback);
    if (++index == buffer.size()) index = 0;
    return delayed - input;
}

PresetReverb::PresetReverb() {
    for (int channel = 0; channel < 2; ++channel) {
        size_t spread = channel ? kStereoSpread : 0;
        for (int i = 0; i < kCombs; ++i) combs_[channel][i].buffer.assign(kCombTuning[i] + spread, 0.0f);
        for (int i = 0; i < kAllpasses; ++i)
            allpasses_[channel][i].buffer.assign(kAllpassTuning[i] + spread, 0.0f);
    }
}

void PresetReverb::setPreset(int preset) {
    if (preset < 0 || preset >= static_cast<int>(kPresets.size())) preset = 0;
    preset_ = preset;
    const Preset& p = kPresets[static_cast<size_t>(preset)];
    feedback_ = p.room * 0.28f + 0.7f;
    damp1_ = p.damp * 0.4f;
    damp2_ = 1.0f - damp1_;
    // The comb bank's gain for a steady full-scale input on both channels is 2 * kInputGain * kCombs /
    // (1 - feedback): several times full scale in the long rooms. The wet path is brought back to unity
    // there, and dry and wet share one full scale (less a margin), so that a full-scale input leaves
    // below full scale and the preset's wet/dry balance is what is heard.
    const float combGain = 2.0f * kInputGain * kCombs / (1.0f - feedback_);
    const float share = kMixHeadroom / std::max(1.0f, p.wet + p.dry);
    const float wet = p.wet * share / combGain;
    wet1_ = wet * (p.width / 2.0f + 0.5f);
    wet2_ = wet * ((1.0f - p.width) / 2.0f);
    dry_ = p.dry * share;
}

void PresetReverb::clear() {
    for (auto& channel : combs_) {
        for (Comb& comb : channel) {
            std::fill(comb.buffer.begin(), comb.buffer.end(), 0.0f);
            comb.store = 0;
        }
    }
    for (auto& channel : allpasses_) {
        for (Allpass& allpass : channel) std::fill(allpass.buffer.begin(), allpass.buffer.end(), 0.0f);
    }
}

void PresetReverb::process(int16_t* pcm, size_t frames, int volumeLeft, int volumeRight) {
    if (preset_ == 0) return;
    // The volume is applied here, before the one rounding to 16 bits, so that a quiet setting never
    // meets a ceiling the louder mix would have reached.
    const float gainLeft =
        static_cast<float>(std::clamp(volumeLeft, 0, kUnityVolume)) / kUnityVolume * kFullScale;
    const float gainRight =
        static_cast<float>(std::clamp(volumeRight, 0, kUnityVolume)) / kUnityVolume * kFullScale;
    for (size_t f = 0; f < frames; ++f) {
        float left = pcm[2 * f] / kFullScale;
        float right = pcm[2 * f + 1] / kFullScale;
        float input = (left + right) * kInputGain;
        float outLeft = 0, outRight = 0;
        for (int i = 0; i < kCombs; ++i) {
            outLeft += combs_[0][i].run(input, feedback_, damp1_, damp2_);
            outRight += combs_[1][i].run(input, feedback_, damp1_, damp2_);
        }
        for (int i = 0; i < kAllpasses; ++i) {
            outLeft = allpasses_[0][i].run(outLeft);
            outRight = allpasses_[1][i].run(outRight);
        }
        float mixedLeft = outLeft * wet1_ + outRight * wet2_ + left * dry_;
        float mixedRight = outRight * wet1_ + outLeft * wet2_ + right * dry_;
        pcm[2 * f] = static_cast<int16_t>(std::clamp(std::lrint(mixedLeft * gainLeft), -32768L, 32767L));
        pcm[2 * f + 1] =
            static_cast<int16_t>(std::clamp(std::lrint(mixedRight * gainRight), -32768L, 32767L));
    }
}

}  // namespace trill
