// Receiver of one follow-up request of a sign-in (user information, favourite or created collects) or
// of the sign-out request: hands the reply to the user centre. Made with new for one request; it deletes
// itself once it has handled its one reply.
#pragma once

#include "CVGatuCallBack.h"

class LoginManagerGatuHandler : public CVGatuCallBack {
public:
    void onGatuSuccess(int32_t cellId, CVGatuCell* cell, const rapidjson::Value* data) override;
    void onGatuFailure(int32_t cellId, CVGatuCell* cell, std::string code, std::string message) override;
};
