// The effects callers create and tune through the engine: the equaliser (which runs flat) and the preset
// reverb. Only their settings live here; the play thread reads them before every block.
#pragma once

#include <cstdint>
#include <mutex>

#include "IRBMediaPlayer.h"

namespace trill {

class EffectRack {
public:
    struct Settings {
        bool reverbOn = false;
        int preset = 0;
        uint64_t resets = 0;  // grows with every reset of the reverb: the play thread clears its tail
    };

    int create(const RBEffectUuid& id);
    int setParameter(const RBEffectUuid& id, const void* param, int paramSize, const void* value,
                     int valueSize);
    int enable(const RBEffectUuid& id);
    int reset(const RBEffectUuid& id);
    Settings settings() const;

private:
    struct Effect {
        bool created = false;
        bool enabled = false;
    };
    Effect* find(const RBEffectUuid& id);

    mutable std::mutex mutex_;
    Effect equalizer_;
    Effect reverb_;
    int preset_ = 0;
    uint64_t resets_ = 0;
};

}  // namespace trill
