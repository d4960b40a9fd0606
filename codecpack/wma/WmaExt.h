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
