// The default failure receiver of gateway calls, which ignores the failure.
#include "CVGatuCallBack.h"

void CVGatuCallBack::onGatuFailure(int32_t, CVGatuCell*, std::string, std::string) {}
