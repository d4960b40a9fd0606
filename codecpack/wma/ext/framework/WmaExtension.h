// The extension layers' records a Pro decoder owns: the extension tile ring, the channel extension's
// and the enhancement layer's states, and the slot table through which the control layer calls the
// layers. Only Pro and the layers reach them (wma_ext, WmaProState.h).
#pragma once

#include <memory>

#include "WmaAudioObject.h"
#include "WmaExtSlotTable.h"

namespace codecpack::wma {

struct WmaExtension {
    std::unique_ptr<WmaExtTileRing> extTileRing;
    std::unique_ptr<WmaChexState> chexState;
    std::unique_ptr<WmaEnhancementLayer, WmaEnhancementRelease> enhancement;  // WmaEnhLayer.h
    WmaExtSlots extSlots;

    // Both out of line, where the records are complete (WmaExtWiring.cpp).
    WmaExtension();
    ~WmaExtension();
    WmaExtension(const WmaExtension&) = delete;
    WmaExtension& operator=(const WmaExtension&) = delete;
};

}  // namespace codecpack::wma
