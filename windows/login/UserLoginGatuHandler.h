// The receiver of one account call: turns the reply into what the window that asked hears (the sign-in
// or the feedback window): a plain window message when the reply carries no data, otherwise one of its
// AccountReplies calls, posted to the main thread and dropped if the window has gone by then. For the
// main window's calls (the daily sign-in, the upload credentials) the reply becomes a toast or an upload
// started on the main thread. It never touches a window object, only posts, and deletes itself after its
// one reply.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "AccountReplies.h"
#include "CVGatuCallBack.h"
#include "WinBase.h"

class UserLoginGatuHandler : public CVGatuCallBack {
public:
    // window: where the plain messages go (0: nowhere); replies: the window's receiver of the replies
    // with data, watched through the window's lifeline (empty or expired: nothing is posted or
    // allocated for them).
    UserLoginGatuHandler(HWND window, std::weak_ptr<AccountReplies> replies);
    // A handler for a QR code request. Of the code requests made, only the newest one's answer reaches
    // the window: answers can come back in any order, and an older one would leave the window showing
    // and polling a code the user was not last shown.
    static UserLoginGatuHandler* forQrCode(HWND window, std::weak_ptr<AccountReplies> replies);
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
    UserLoginGatuHandler(HWND window, std::weak_ptr<AccountReplies> replies, std::wstring label);
    ~UserLoginGatuHandler() override;  // deletes itself after its reply
    void handleQrStatus(const rapidjson::Value& data);
    void handleQrCode(const rapidjson::Value& data);
    void replySignedIn(const rapidjson::Value& data, AccountReplies::SignInWay way);

    HWND window_;
    std::weak_ptr<AccountReplies> replies_;
    std::wstring label_;
    bool mainWindow_ = false;
    uint64_t qrRequest_ = 0;  // forQrCode's number of the request; 0 for other calls
};
