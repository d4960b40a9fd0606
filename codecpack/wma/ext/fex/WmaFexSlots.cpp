// Installs the frequency extension's routines into the extension control layer's slots.
#include "WmaExtTypes.h"
#include "WmaFexTile.h"
#include "WmaFexTiles.h"

namespace codecpack::wma {

void wma_fex_install_slots(WmaExtSlots& slots) {
    // The subframe's tile decoding.
    slots.fexTakingPart = wma_fex_taking_part;
    slots.fexDecodeTile = wma_fex_decode_tile;
    // The configuration headers and the tiled form's frame step and tile channels.
    slots.fexReadConfig = wma_fex_read_base_config;
    slots.fexReadTileConfig = wma_fex_read_tile_set_config;
    slots.fexTileTakingPart = wma_fex_tile_taking_part;
    slots.fexReadTiles = wma_read_fex_tiles;
    slots.fexTileChannel = wma_fex_tile_channel;
}

}  // namespace codecpack::wma
