// Installs the spectral peaks's routines into the extension control layer's slots.
#include "WmaExtTypes.h"

namespace codecpack::wma {

void wma_peaks_install_slots(WmaExtSlots&) {}

}  // namespace codecpack::wma
