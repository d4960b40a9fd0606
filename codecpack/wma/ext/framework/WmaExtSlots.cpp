// Gathers the extension layers' routines into the audio object's slots.
#include "WmaExtTypes.h"

namespace codecpack::wma {

void wma_ext_install_slots(WmaExtSlots& slots) {
    slots = WmaExtSlots{};
    wma_chex_install_slots(slots);
    wma_fex_install_slots(slots);
    wma_peaks_install_slots(slots);
    wma_enh_install_slots(slots);
}

}  // namespace codecpack::wma
