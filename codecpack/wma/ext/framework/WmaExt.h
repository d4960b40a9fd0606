// The extension framework of version-3 streams: small shared helpers, the value codes of the
// extension data, the extension tile ring with its reconstruction and output, and the control layer
// that reads the frame and tile extension headers and calls the layers through their slots.
#pragma once

#include <cstdint>

#include "WmaAudioObject.h"
#include "WmaExtTypes.h"
#include "WmaFraction.h"

namespace codecpack::wma {

// ---- Helpers (WmaExtHelpers.cpp).
int32_t wma_no_coded_channel(const WmaAudioObject& audio);
uint16_t wma_isqrt32(uint32_t a);
uint32_t wma_isqrt64(uint64_t a);
// Ring navigation: the chained successor / predecessor of a tile, or null.
WmaExtTile* wma_ext_tile_next(const WmaExtTileRing& ring, const WmaExtTile* tile);
WmaExtTile* wma_ext_tile_prev(const WmaExtTileRing& ring, const WmaExtTile* tile);
void wma_ext_drop_fex_params(const WmaExtTileRing& ring, WmaExtTile* tile);
WmaExtTile* wma_ext_find_param_tile(const WmaExtTileRing& ring, WmaExtTile* tile);
void wma_running_max(WmaChexState& state);
int32_t wma_quantiser_setup(WmaChexQuantiser& q, int32_t a, int32_t b, int32_t c, int32_t v);
// Index arithmetic modulo the ring's capacity.
inline int32_t wma_ext_wrap(const WmaExtTileRing& ring, int32_t index) {
    while (index < 0) index += ring.capacity;
    while (index >= ring.capacity) index -= ring.capacity;
    return index;
}
inline int32_t wma_ext_slot(const WmaExtTileRing& ring, const WmaExtTile* tile) {
    return static_cast<int32_t>(tile - ring.tiles);
}

// ---- Value codes (WmaExtCodes.cpp); all read the context's second bit reader.
int32_t wma_read_truncated(WmaDecoderContext& context, int32_t k, int32_t u, int32_t* value);
int32_t wma_read_uniform(WmaDecoderContext& context, int32_t n, int32_t* value);
int32_t wma_read_escaped_value(WmaDecoderContext& context, const WmaCodeTable* table, int32_t a, int32_t r,
                               int32_t x, int32_t* value);
int32_t wma_read_windowed_value(WmaDecoderContext& context, const WmaCodeTable* table, int32_t a, int32_t b,
                                int32_t c, int32_t x, int32_t* value);
int32_t wma_read_frequency(WmaDecoderContext& context, int32_t* hz);
WmaFraction wma_fixed_exp10(uint32_t x);
int32_t wma_read_fex_gain(WmaDecoderContext& context, WmaFraction* gain, int32_t* index);
int32_t wma_read_fex_gain_from(WmaDecoderContext& context, WmaChannelState& channel, int32_t band,
                               WmaFraction* gain);
int32_t wma_read_band_gain(WmaDecoderContext& context, WmaChannelState& channel, int32_t band, int32_t coded);
int32_t wma_fex_end_frequency(const WmaAudioObject& audio, int32_t k);
int32_t wma_fex_index_frequency(const WmaAudioObject& audio, int32_t a, int32_t m);
int32_t wma_fex_step_count(const WmaAudioObject& audio, int32_t kind, int32_t w);
// Bits of the extension buffer still unread by the second reader.
int32_t wma_ext_bits_left(const WmaDecoderContext& context);
int32_t wma_ext_read_bits(WmaDecoderContext& context, int32_t n, uint32_t* value);

}  // namespace codecpack::wma

namespace codecpack::wma {

// Words of a base-tile entry (tileList) that the extension layers keep beside the schedule.
inline constexpr int kWmaTileFlagWord = 6;    // the tile's per-frame extension flag byte
inline constexpr int kWmaTileCutoffWord = 7;  // the tile's cut-off in Hz (0: none, half the rate)

// ---- Parameter sets (WmaExtRing.cpp).
int32_t wma_chex_params_init(const WmaChexState& state, WmaChexParams& set);
int32_t wma_fex_params_init(WmaAudioObject& audio, WmaFexState& fex, WmaFexTileParams* pool, int32_t index);
// A pool entry given to a new tile: its records hold gain indexes again (clearing a skipped tile's
// record marks it as holding none).
void wma_fex_params_rearm(const WmaFexState& fex, WmaFexTileParams* pool, int32_t index);
void wma_chex_params_release(WmaChexParams*& ref);
void wma_chex_params_take(WmaChexParams*& ref, WmaChexParams* set);

// ---- Tile ring (WmaExtRing.cpp).
// maxTiles (e) and unitCount (f) from bits 3-6 of the advanced options.
void wma_ext_tile_counts(uint32_t advancedOptions, int32_t* maxTiles, int32_t* unitCount);
int32_t wma_ext_ring_init(WmaAudioObject& audio);
void wma_ext_ring_free(WmaAudioObject& audio);
void wma_ext_ring_reset(WmaAudioObject& audio);
// Points every channel state at its slices of the ring's input and overlap buffers.
void wma_ext_bind_channels(WmaAudioObject& audio, int32_t count);
int32_t wma_ext_ring_shift(WmaAudioObject& audio, int32_t count);
int32_t wma_ext_tile_add(WmaExtTileRing& ring, int32_t indexInFrame, int32_t slot, int32_t size,
                         int32_t offsetInFrame, uint32_t channelMask, int32_t equalTiling);
// Cuts the frame into tiles at its last base tile; `baseTileCount` is the frame's base-tile count.
int32_t wma_ext_tile_frame(WmaAudioObject& audio, int32_t baseTileIndex);
void wma_ext_assign_frame_info(WmaAudioObject& audio);
void wma_ext_mark_chex_missing(WmaAudioObject& audio);
void wma_ext_mark_fex_missing(WmaAudioObject& audio);
int32_t wma_ext_ring_commit(WmaAudioObject& audio, int32_t baseTileIndex);
int32_t wma_ext_count_completed(const WmaExtTileRing& ring, int32_t position, int32_t index);

// ---- Tile reconstruction and output (WmaExtRecon.cpp).
int32_t wma_ext_base_subframe_done(WmaAudioObject& audio);
int32_t wma_ext_rebase_channel(WmaAudioObject& audio, WmaChannelState& channel);
int32_t wma_ext_reconstruct_tile(WmaAudioObject& audio, WmaExtTile& tile, WmaExtTile& prev);
void wma_ext_release_before(WmaAudioObject& audio, WmaExtTile& tile);
int32_t wma_ext_reconstruct_pending(WmaAudioObject& audio);
int32_t wma_ext_output_available(WmaAudioObject& audio);
int32_t wma_ext_pull_pcm(WmaAudioObject& audio, int32_t* count, uint8_t* output, int32_t bytes,
                         int32_t channels);
void wma_ext_apply_start_trim(WmaAudioObject& audio);
int32_t wma_ext_output_delay(const WmaAudioObject& audio);
// The forward transform of a tile's 2 x size input words into size coefficients, and the inverse
// transform with the overlap-add into `out` (half = (prevSize + size)/2 samples written).
int32_t wma_ext_forward_transform(WmaAudioObject& audio, int32_t* buffer, int32_t prevSize, int32_t size,
                                  int32_t nextSize);
int32_t wma_ext_inverse_transform(WmaAudioObject& audio, WmaChannelState& channel, int32_t* buffer,
                                  int32_t prevSize, int32_t size, int32_t* out);

// ---- The framework's place in the decoder (WmaExtWiring.cpp).
// The extension layers' buffers, records and tile ring, in the audio object's allocation pass (none
// without a layer); the extension bit buffer's least size with the enhancement layer.
int32_t wma_ext_alloc(WmaAudioObject& audio);
int32_t extension_bits_minimum(const WmaAudioObject& audio);
// The second bit reader and the layers' per-channel parts, once the decoder's channels exist.
int32_t wma_ext_setup_readers(WmaDecoderContext& context);
// The extension slots, and the channel extension's state when it is on (before the tile ring: the
// ring's parameter sets are sized by it).
int32_t wma_ext_stage_records(WmaAudioObject& audio);
// The tile ring's set-up, after the channel and frequency extensions' own.
int32_t wma_ext_stage_ring(WmaAudioObject& audio);
// Empties the tile ring at a reset of the audio object.
void wma_ext_stage_reset(WmaAudioObject& audio);
// The frame end of a stream with the tile ring: the base windows are consumed unread and the frame's
// output count is what the ring has ready.
int32_t wma_drop_frame_output(WmaDecoderContext& context, int32_t* frames);
// The layers' flags cleared when their data are passed over (no code tables for them).
void wma_ext_pass_over(WmaAudioObject& audio);
// Places a channel's subframe window in its extension input buffer (its first subframe of a frame
// moves the buffer first).
int32_t wma_ext_place_channel(WmaAudioObject& audio, WmaChannelState& channel);
// The extension steps before a subframe's coefficients, and the peak steps after them.
int32_t wma_ext_subframe_start(WmaDecoderContext& context);
int32_t wma_ext_subframe_peaks(WmaDecoderContext& context);

// ---- Tile-path windows (WmaExtWindow.cpp).
void wma_window_block(const WmaAudioObject& audio, int32_t* block, int32_t p, int32_t q, int32_t r,
                      int32_t flag);
void wma_window_overlap_inplace(const WmaAudioObject& audio, const int32_t* prev, int32_t p, int32_t* cur,
                                int32_t q, int32_t* out, int32_t flag);
// The folding butterflies over n words (n a multiple of 4).
void wma_fold_block(int32_t* x, int32_t n);
// Shifts count words left by s (right by -s), a shift of 32 or more clearing them.
void wma_restore_headroom_shift(int32_t* x, int32_t count, int32_t s);

}  // namespace codecpack::wma

namespace codecpack::wma {

// ---- Extension-data control layer (WmaExtControl.cpp). All read the second bit reader; a missing
// required bit, or a feature flag the stream configuration does not allow (or this build has no
// slot for), is 0x80040002.
void wma_ext_point_reader(WmaDecoderContext& context);
void wma_ext_coefficient_phase(WmaDecoderContext& context);
int32_t wma_ext_read_frame_header(WmaDecoderContext& context);
int32_t wma_fex_read_config(WmaDecoderContext& context);
int32_t wma_fex_read_tile_config(WmaDecoderContext& context);
int32_t wma_ext_read_tile_header(WmaDecoderContext& context);
int32_t wma_chex_read_config(WmaDecoderContext& context);
int32_t wma_ring_read_mode(WmaDecoderContext& context);
int32_t wma_ring_read_tile_flags(WmaDecoderContext& context);
int32_t wma_ext_frame_start(WmaDecoderContext& context);
int32_t wma_ext_subframe_finish(WmaDecoderContext& context);
int32_t wma_enh_step(WmaDecoderContext& context);
void wma_enh_flag(WmaDecoderContext& context);
int32_t wma_ext_peak_flag(WmaDecoderContext& context);
int32_t wma_ext_peak_channel(WmaDecoderContext& context, int32_t channel);
int32_t wma_chex_tile_step(WmaDecoderContext& context, int32_t* flag);
int32_t wma_fex_tile_step(WmaDecoderContext& context, int32_t* flag);
int32_t wma_tiled_fex_step(WmaDecoderContext& context, int32_t* flag);

}  // namespace codecpack::wma
