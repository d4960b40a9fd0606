// The state only version-3 lossy streams keep: whether the subframe is pure lossless, the coefficient
// coding the stream uses, and the extension layers' records (with the scale-factor run-level reader
// that the enhancement layer's value reader shares). The Pro version owns it (WmaProVersion.h).
#pragma once

#include <cstdint>

#include "WmaAudioObject.h"
#include "WmaExtension.h"
#include "WmaVersion.h"

namespace codecpack::wma {

struct WmaProState {
    int32_t losslessSubframe = 0;  // the current subframe is pure lossless (WmaPureLossless.cpp)
    int32_t bandAdaptiveTables = 0;
    // The extension layers' records (ext/), which the version lends them (WmaVersion::ext).
    WmaExtension ext;
};

// The Pro state of a version-3 lossy decoder.
inline WmaProState& wma_pro_state(const WmaAudioObject& audio) { return *audio.stages->pro(); }

}  // namespace codecpack::wma
