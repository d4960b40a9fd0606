// The receiver of one account call: turns the reply into a message posted to the window that asked (the
// login window, the feedback window, or the main window for the daily sign-in). It never touches a window
// object, only posts, and deletes itself after its one reply.
#pragma once

#include <string>

#include "CVGatuCallBack.h"
#include "WinBase.h"

class UserLoginGatuHandler : public CVGatuCallBack {
public:
    // window: the receiver (0: nobody; nothing is posted or allocated). label: the caller's tag, given
    // back only with the upload credentials.
    UserLoginGatuHandler(HWND window, std::wstring label);

    void onGatuSuccess(int32_t cellId, CVGatuCell* cell, const rapidjson::Value* data) override;
    void onGatuFailure(int32_t cellId, CVGatuCell* cell, std::string code, std::string message) override;

    // Handlers made and not yet deleted (they delete themselves after their one reply): tests wait for
    // the replies still on their way.
    static int liveCount();

private:
    ~UserLoginGatuHandler() override;  // deletes itself after its reply
    void handleQrStatus(const rapidjson::Value& data);
    void handleQrCode(const rapidjson::Value& data);

    HWND window_;
    std::wstring label_;
};
