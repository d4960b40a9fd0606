// Set-up of the two effects and the stored preset.
#include "effect/EffectManager.h"

#include "UserSettings.h"

namespace {

EffectManager::EngineSource& processEngine() {
    static EffectManager::EngineSource source;
    return source;
}

}  // namespace

EffectManager* EffectManager::GetInstance() {
    // Lives until the process ends; its effects stay in the engine as long.
    static EffectManager* manager = new EffectManager(EngineSource([] {
        const EngineSource& source = processEngine();
        return source ? source() : nullptr;
    }));
    return manager;
}

void EffectManager::setProcessEngine(EngineSource source) { processEngine() = std::move(source); }

EffectManager::EffectManager(IRBMediaPlayer* engine) : source_([engine] { return engine; }) {}

EffectManager::EffectManager(EngineSource source) : source_(std::move(source)) {}

void EffectManager::init() {
    if (initialised_) return;
    IRBMediaPlayer* engine = source_ ? source_() : nullptr;
    equalizer_ = std::make_unique<EqualizerEffect>(engine);
    reverb_ = std::make_unique<ReverbEffect>(engine, kReverbId, kReverbParamId);
    equalizer_->create();
    reverb_->create();
    initialised_ = true;
    // A stored value beyond 16 bits keeps its low 16 bits, as the engine's parameter holds.
    setReverbPreset(static_cast<int16_t>(readPlayEffectValue()));
}

void EffectManager::setReverbPreset(int16_t preset) {
    currentPreset_ = preset;
    if (reverb_) reverb_->setPreset(preset);
}

void EffectManager::resetForTests() {
    equalizer_.reset();
    reverb_.reset();
    initialised_ = false;
    currentPreset_ = 0;
}
