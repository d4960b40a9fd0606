// The engine's equaliser, switched on with the engine's defaults: no band is ever set.
#pragma once

#include "effect/AudioEffect.h"

class EqualizerEffect : public AudioEffect {
public:
    explicit EqualizerEffect(IRBMediaPlayer* engine);

    void create() override;
};
