// One effect of the audio engine, addressed by its identifier. Without an engine, or before the engine
// created the effect, nothing here calls the engine.
#pragma once

#include "IRBMediaPlayer.h"

class AudioEffect {
public:
    AudioEffect(IRBMediaPlayer* engine, const RBEffectUuid& id) : engine_(engine), id_(id) {}
    virtual ~AudioEffect() = default;
    AudioEffect(const AudioEffect&) = delete;
    AudioEffect& operator=(const AudioEffect&) = delete;

    // Has the engine create the effect and switches it on; the effect stays off when the engine
    // answers 0.
    virtual void create() = 0;
    bool created() const { return created_ != 0; }

protected:
    IRBMediaPlayer* const engine_;
    const RBEffectUuid id_;
    int created_ = 0;  // the engine's answer to createEffect
};
