#include "CVGatuCallBack.h"

void CVGatuCallBack::onGatuFailure(int32_t, CVGatuCell*, std::string, std::string) {}
