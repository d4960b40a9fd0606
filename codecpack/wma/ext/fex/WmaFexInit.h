// Set-up of the frequency extension: its state and buffers per decoder, the channels' slices of the
// per-band buffers, the move to a later sub-block, and the per-frame re-arming of its headers.
#pragma once

#include <cstdint>

namespace codecpack::wma {

struct WmaAudioObject;
struct WmaChannelState;
struct WmaFexState;

// Makes and sizes the extension's frequency-extension state for its extension mode. 0, or
// E_OUTOFMEMORY (0x8007000E) with nothing half made left behind.
int32_t wma_fex_init(WmaAudioObject& audio);
void wma_fex_free(WmaAudioObject& audio);
// Points channel `index`'s per-band fields at its slices.
int32_t wma_fex_channel_slices(WmaAudioObject& audio, WmaChannelState& channel, int32_t index);
// Points channel `index` at its spectral-peak stores (extension mode 3; nothing otherwise).
int32_t wma_fex_peak_slices(WmaAudioObject& audio, WmaChannelState& channel, int32_t index);
// Points every one of the decoder's `count` channels at its peak stores, at set-up.
int32_t wma_fex_bind_peaks(WmaAudioObject& audio, WmaChannelState* channels, int32_t count);
// Moves the channel's slices to sub-block k (only mode 1 has a second one; from version 2 k must be 0).
int32_t wma_fex_advance(WmaAudioObject& audio, WmaChannelState& channel, int32_t index, int32_t subBlock);
// Copies the value-range sizes (`range`) into the state's own fields the readers use.
void wma_fex_sync_range(WmaFexState& fex);
// Re-arms the extension's header state at each frame start.
void fex_frame_reset(WmaAudioObject& audio);
// Starts every channel's count of tiles anew (the update headers do, so the next tile carrying
// parameters reads its counter again).
void wma_fex_reset_counters(WmaAudioObject& audio);

}  // namespace codecpack::wma
