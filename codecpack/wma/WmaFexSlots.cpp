// Installs the frequency extension's routines into the extension control layer's slots.
#include "WmaExtTypes.h"
#include "WmaFexTile.h"

namespace codecpack::wma {

void wma_fex_install_slots(WmaExtSlots& slots) {
    slots.fexTakingPart = wma_fex_taking_part;
    slots.fexDecodeTile = wma_fex_decode_tile;
}

}  // namespace codecpack::wma
