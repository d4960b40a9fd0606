// The reverb's set-up order and its preset parameter (a 32-bit id and a 16-bit value).
#include "effect/ReverbEffect.h"

ReverbEffect::ReverbEffect(IRBMediaPlayer* engine, const RBEffectUuid& id, int32_t paramId)
    : AudioEffect(engine, id), paramId_(paramId) {}

void ReverbEffect::create() {
    if (!engine_) return;
    created_ = engine_->createEffect(id_);
    if (!created_) return;
    engine_->resetEffect(id_);
    setParameter(0);
    engine_->enableEffect(id_);
}

void ReverbEffect::setPreset(int16_t preset) {
    if (!created()) return;
    setParameter(preset);
    preset_ = preset;
}

void ReverbEffect::setParameter(int16_t value) {
    engine_->setEffectParameter(id_, &paramId_, sizeof paramId_, &value, sizeof value);
}
