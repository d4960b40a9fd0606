// A reverb of the engine whose preset is one 16-bit parameter.
#pragma once

#include <cstdint>

#include "effect/AudioEffect.h"

class ReverbEffect : public AudioEffect {
public:
    ReverbEffect(IRBMediaPlayer* engine, const RBEffectUuid& id, int32_t paramId);

    // Creates the reverb, returns it to its defaults, selects preset 0 and switches it on.
    void create() override;
    // Hands the preset to the engine unchanged (the engine plays values outside its table dry) and
    // remembers it; nothing happens while the reverb is not created.
    void setPreset(int16_t preset);
    int16_t preset() const { return preset_; }

private:
    void setParameter(int16_t value);

    const int32_t paramId_;
    int16_t preset_ = -1;
};
