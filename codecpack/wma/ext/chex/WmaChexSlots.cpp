// Installs the channel extension's routines into the extension control layer's slots.
#include "WmaChex.h"
#include "WmaChexMix.h"
#include "WmaExtTypes.h"

namespace codecpack::wma {

// No lambda here captures anything, so a slot keeps no state of its own: what a routine works on
// arrives with the call, as the audio object, tile or decoder context. Slots not assigned here
// keep the value they had before.
void wma_chex_install_slots(WmaExtSlots& slots) {
    slots.chexFrameSetup = [](WmaAudioObject& audio) { return wma_chex_frame_setup(audio); };
    slots.chexReadFrame = [](WmaDecoderContext& context) { return wma_read_chex_frame(context); };
    slots.chexGroupLeaders = [](WmaAudioObject& audio) { return wma_chex_group_leaders(audio); };
    slots.chexGroups = [](WmaAudioObject& audio, uint32_t* masks) { return wma_chex_groups(audio, masks); };
    slots.chexMixTileChannel = [](WmaExtTile& tile, WmaAudioObject& audio, int32_t channel, int32_t* buffer,
                                  int32_t* spectrum) {
        return wma_chex_mix_tile_channel(tile, audio, channel, buffer, spectrum);
    };
    // This slot and chexFree return nothing, so whoever calls through them gets no failure code.
    // The other slots hand the routine's result straight back to the caller.
    slots.chexHistoryClear = [](WmaAudioObject& audio) { wma_chex_history_clear(audio); };
    slots.chexAfterRingSetup = [](WmaAudioObject& audio) { return wma_chex_after_ring_setup(audio); };
    slots.chexInit = [](WmaAudioObject& audio) { return wma_chex_init(audio); };
    slots.chexFree = [](WmaAudioObject& audio) { wma_chex_free(audio); };
}

}  // namespace codecpack::wma
