// The state only version-3 lossy streams keep: whether the subframe is pure lossless, the coefficient
// coding the stream uses, the scale-factor run-level reader that the enhancement layer's value
// reader shares, and the extension layers' records. The Pro version owns it (WmaProVersion.h).
#pragma once

#include <cstdint>

#include "WmaAudioObject.h"
#include "WmaExtension.h"
#include "WmaVersion.h"

namespace codecpack::wma {

struct WmaProState {
    int32_t losslessSubframe = 0;  // the current subframe is pure lossless (WmaPureLossless.cpp)
    int32_t bandAdaptiveTables = 0;
    // The scale-factor run-level reader's position, level and run, and the level's sign mask.
    int16_t sfPosition = 0;
    int16_t sfLevel = 0;
    int16_t sfRun = 0;
    int32_t sfSign = 0;
    // The extension layers' records (ext/).
    WmaExtension ext;
};

// The Pro state of a version-3 lossy decoder, which its extension layers reach too.
inline WmaProState& wma_pro_state(const WmaAudioObject& audio) { return *audio.stages->pro(); }

// The extension layers' records of a Pro decoder.
inline WmaExtension& wma_ext(const WmaAudioObject& audio) { return wma_pro_state(audio).ext; }

}  // namespace codecpack::wma
