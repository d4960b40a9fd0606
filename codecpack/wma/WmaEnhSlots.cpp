// Installs the enhancement layer's routines into the extension control layer's slots.
#include "WmaExtTypes.h"

namespace codecpack::wma {

void wma_enh_install_slots(WmaExtSlots&) {}

}  // namespace codecpack::wma
