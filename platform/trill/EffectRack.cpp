// Effect settings. Parameters arrive as raw pointers with their sizes, so both are checked before use.
#include "EffectRack.h"

#include <cstring>

namespace trill {

namespace {
bool same(const RBEffectUuid& a, const RBEffectUuid& b) {
    return a.timeLow == b.timeLow && a.timeMid == b.timeMid && a.timeHiAndVersion == b.timeHiAndVersion &&
           a.clockSeq == b.clockSeq && std::memcmp(a.node, b.node, sizeof a.node) == 0;
}
}  // namespace

// Returns a pointer into the rack's own members, so callers take mutex_ first and keep it while
// they use the result; null means an unknown id.
EffectRack::Effect* EffectRack::find(const RBEffectUuid& id) {
    if (same(id, kEffectEqualizer)) return &equalizer_;
    if (same(id, kEffectPresetReverb)) return &reverb_;
    return nullptr;
}

// Answers 1 for success and 0 for an unknown id, unlike the calls below, which give 0 and -1.
// Creating twice changes nothing.
int EffectRack::create(const RBEffectUuid& id) {
    std::lock_guard lock(mutex_);
    Effect* effect = find(id);
    if (!effect) return 0;
    effect->created = true;
    return 1;
}

int EffectRack::setParameter(const RBEffectUuid& id, const void* param, int paramSize, const void* value,
                             int valueSize) {
    if (!param || !value || paramSize != 4 || valueSize != 2) return -1;
    int32_t paramId;
    int16_t paramValue;
    // Copied bytewise because the caller's pointers need not be aligned for these types; the exact
    // size check above keeps both reads in bounds.
    std::memcpy(&paramId, param, sizeof paramId);
    std::memcpy(&paramValue, value, sizeof paramValue);
    std::lock_guard lock(mutex_);
    Effect* effect = find(id);
    if (!effect || !effect->created) return -1;
    // The equaliser takes no parameter: it runs flat.
    if (effect != &reverb_ || paramId != kReverbParamPreset) return -1;
    preset_ = paramValue;
    return 0;
}

int EffectRack::enable(const RBEffectUuid& id) {
    std::lock_guard lock(mutex_);
    Effect* effect = find(id);
    if (!effect || !effect->created) return -1;
    effect->enabled = true;
    return 0;
}

int EffectRack::reset(const RBEffectUuid& id) {
    std::lock_guard lock(mutex_);
    Effect* effect = find(id);
    if (!effect || !effect->created) return -1;
    if (effect == &reverb_) {
        preset_ = 0;
        // Counted so that a reset shows even when the preset was already 0; created and enabled
        // stay as they were.
        ++resets_;
    }
    return 0;
}

EffectRack::Settings EffectRack::settings() const {
    std::lock_guard lock(mutex_);
    // Copied under one lock, so preset and reset count belong to the same moment.
    return Settings{reverb_.created && reverb_.enabled, preset_, resets_};
}

}  // namespace trill
