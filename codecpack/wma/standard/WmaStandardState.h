// The state only versions 1 and 2 keep: the sum/difference switch of the subframe and the noise
// generator of their noise substitution, which restarts with every reset. The standard version owns
// it (WmaStandardVersion.h).
#pragma once

#include <cstdint>

#include "WmaAudioObject.h"
#include "WmaVersion.h"

namespace codecpack::wma {

struct WmaStandardState {
    int32_t msStereoOn = 0;  // the subframe is coded as sum and difference
    uint32_t noiseLcgState = 0;
    int32_t noisePrevious = 0;
};

// The state of a version-1 or version-2 decoder.
inline WmaStandardState& wma_standard_state(const WmaAudioObject& audio) { return *audio.stages->standard(); }

}  // namespace codecpack::wma
