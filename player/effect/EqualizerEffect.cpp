// Creating and switching on the equaliser.
#include "effect/EqualizerEffect.h"

EqualizerEffect::EqualizerEffect(IRBMediaPlayer* engine) : AudioEffect(engine, trill::kEffectEqualizer) {}

void EqualizerEffect::create() {
    if (!engine_) return;
    created_ = engine_->createEffect(id_);
    if (created_) engine_->enableEffect(id_);
}
