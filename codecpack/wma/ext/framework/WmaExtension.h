// The extension layers' records a Pro decoder owns: the extension tile ring, the channel extension's
// and the enhancement layer's states, the slot table through which the control layer calls the
// layers, and the run-level reader position Pro's scale factors share with the enhancement layer's
// values. Pro and the layers reach them through wma_ext (the version lends them, WmaVersion::ext).
#pragma once

#include <cstdint>
#include <memory>

#include "WmaAudioObject.h"
#include "WmaExtSlotTable.h"
#include "WmaVersion.h"

namespace codecpack::wma {

// A run-level list read symbol by symbol, resumable: the position reached, and the last symbol's
// level, run and sign mask (0 positive, -1 negative). Pro's run-level scale factors and the
// enhancement layer's band values and ranges read through the same one, each restarting it at 0.
struct WmaRunLevelState {
    int16_t position = 0;
    int16_t level = 0;
    int16_t run = 0;
    int32_t sign = 0;
};

struct WmaExtension {
    std::unique_ptr<WmaExtTileRing> extTileRing;
    std::unique_ptr<WmaChexState> chexState;
    std::unique_ptr<WmaEnhancementLayer, WmaEnhancementRelease> enhancement;  // WmaEnhLayer.h
    WmaExtSlots extSlots;
    WmaRunLevelState runLevel;

    // Both out of line, where the records are complete (WmaExtWiring.cpp).
    WmaExtension();
    ~WmaExtension();
    WmaExtension(const WmaExtension&) = delete;
    WmaExtension& operator=(const WmaExtension&) = delete;
};

// The extension layers' records of a Pro decoder (only Pro's version has them).
inline WmaExtension& wma_ext(const WmaAudioObject& audio) { return *audio.stages->ext(); }

}  // namespace codecpack::wma
