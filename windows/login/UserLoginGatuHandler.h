// The receiver of one account call: turns the reply into a message posted to the window that asked (the
// login window or the feedback window) or, for the main window's calls (the daily sign-in, the upload
// credentials), into a toast or an upload started on the main thread. It never touches a window object,
// only posts, and deletes itself after its one reply.
#pragma once

#include <cstdint>
#include <string>

#include "CVGatuCallBack.h"
#include "WinBase.h"

class UserLoginGatuHandler : public CVGatuCallBack {
public:
    // window: the receiver (0: nobody; nothing is posted or allocated). label: the caller's tag, given
    // back only with the upload credentials.
    UserLoginGatuHandler(HWND window, std::wstring label);
    // A handler for a QR code request. Of the code requests made, only the newest one's answer reaches
    // the window: answers can come back in any order, and an older one would leave the window showing
    // and polling a code the user was not last shown.
    static UserLoginGatuHandler* forQrCode(HWND window);
    // A handler for a call the main window made: a shown sign-in reply becomes a toast, credentials start
    // the upload of the picture at `label`, and a failure shows the sign-in failure toast. window 0:
    // nobody asked, and nothing happens.
    static UserLoginGatuHandler* forMainWindow(HWND window, std::wstring label);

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
    bool mainWindow_ = false;
    uint64_t qrRequest_ = 0;  // forQrCode's number of the request; 0 for other calls
};
