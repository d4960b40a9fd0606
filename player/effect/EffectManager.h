// The process's sound effects: the engine's equaliser (on, with its defaults) and its preset reverb,
// whose preset the user picks and the settings keep. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "IRBMediaPlayer.h"
#include "effect/EqualizerEffect.h"
#include "effect/ReverbEffect.h"
#include "effect/ReverbPreset.h"

class EffectManager {
public:
    // Where a manager finds its engine when it makes its effects; may answer null (no engine).
    using EngineSource = std::function<IRBMediaPlayer*()>;

    // The process's manager, created on first use, over the engine the player layer installs with
    // setProcessEngine (none until it does).
    static EffectManager* GetInstance();
    // Installed once by the player layer before the first init: the process-wide player's engine.
    static void setProcessEngine(EngineSource source);

    // A manager over the given engine, or over none.
    explicit EffectManager(IRBMediaPlayer* engine);
    explicit EffectManager(EngineSource source);
    EffectManager(const EffectManager&) = delete;
    EffectManager& operator=(const EffectManager&) = delete;

    // Once: makes and switches on both effects, then applies the stored preset; later calls do nothing.
    void init();
    // Remembers the preset and hands it to the reverb (when init made one the engine created).
    void setReverbPreset(int16_t preset);
    int16_t currentPreset() const { return currentPreset_; }
    bool initialised() const { return initialised_; }
    // Tests: forgets the effects (the engine keeps what it was given), so init runs again.
    void resetForTests();

    // The preset reverb and its preset parameter.
    static constexpr RBEffectUuid kReverbId = trill::kEffectPresetReverb;
    static constexpr int32_t kReverbParamId = trill::kReverbParamPreset;

private:
    EngineSource source_;
    std::unique_ptr<EqualizerEffect> equalizer_;
    std::unique_ptr<ReverbEffect> reverb_;
    bool initialised_ = false;
    int16_t currentPreset_ = 0;
};
