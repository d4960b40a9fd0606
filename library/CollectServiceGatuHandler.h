// The gateway receiver of the play bar's request that adds songs to a collect: notes the success in the
// debugger output. Made with new for one request; it frees itself after its one reply, success or
// failure.
#pragma once

#include "CVGatuCallBack.h"

class CollectServiceGatuHandler : public CVGatuCallBack {
public:
    void onGatuSuccess(int32_t cellId, CVGatuCell* cell, const rapidjson::Value* data) override;
    void onGatuFailure(int32_t cellId, CVGatuCell* cell, std::string code, std::string message) override;
};
