// The plain form of the filters' dot product and coefficient update (ApeKernels.h): 16-bit lanes
// with a 32-bit wrapping sum, the arithmetic every vector form repeats.
#include "ApeKernels.h"

namespace codecpack::ape {

int32_t dotAndAdaptPlain(int16_t* c, const int16_t* h, const int16_t* d, int n, int sign) {
    uint32_t sum = 0;
    for (int i = 0; i < n; ++i) {
        sum += static_cast<uint32_t>(static_cast<int32_t>(c[i]) * h[i]);
        c[i] = static_cast<int16_t>(c[i] + sign * d[i]);
    }
    return static_cast<int32_t>(sum);
}

}  // namespace codecpack::ape
