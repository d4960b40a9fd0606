// Decoding of one frequency-extension tile.
#include "WmaFexTile.h"

#include "WmaCodes.h"
#include "WmaDecoderContext.h"
#include "WmaExt.h"

namespace codecpack::wma {

// Resets a tile's state and reads its raw bit fields; a band maximum of zero or less gives an
// empty done list.
void wma_fex_tile_init(WmaFexTileState& tile, int32_t maxBands) {
    tile = WmaFexTileState{};
    tile.sharedBandDone.assign(static_cast<size_t>(maxBands > 0 ? maxBands : 0), 0);
}

int32_t wma_fex_read_field(WmaDecoderContext& context, int32_t n, int32_t& out) {
    uint32_t v = 0;
    const int32_t rc = wma_ext_read_bits(context, n, &v);
    // Assigned whatever the return code, so callers must test that first.
    out = static_cast<int32_t>(v);
    return rc;
}

}  // namespace codecpack::wma
