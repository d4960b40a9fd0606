// Which vector level's kernel table a new decoder takes: the tables are put together here, above the
// version folders whose kernels they hold.
#pragma once

#include "WmaKernels.h"

namespace codecpack::wma {

// The table of a vector level; levels the build or processor lacks give the best one below.
const WmaKernels& wmaKernels(VectorLevel level);

// The level new decoders take: the best this processor has, unless a test lowered it to check the
// other levels, which must give the same PCM. wmaSetVectorLevel clamps to what the processor has and
// returns the level set.
VectorLevel wmaVectorLevel();
VectorLevel wmaSetVectorLevel(VectorLevel level);

}  // namespace codecpack::wma
