// Installs the channel extension's routines into the extension control layer's slots.
#include "WmaExtTypes.h"

namespace codecpack::wma {

void wma_chex_install_slots(WmaExtSlots&) {}

}  // namespace codecpack::wma
