// Turning an account call's reply into a message or a posted reply for the window that asked.
#include "UserLoginGatuHandler.h"

#include <atomic>
#include <memory>
#include <utility>

#include "CVGatuCell.h"
#include "CVJson.h"
#include "CVThreadPool.h"
#include "CVUploadCell.h"
#include "FileLogger.h"
#include "Lifeline.h"
#include "ToastPresenter.h"
#include "WinTick.h"
#include "WinUtf.h"
#include "WindowMessages.h"

namespace {

// Routes each account reply by the name of the call it answers and passes the result on by
// posting, so no window object is touched here. Replies without data become plain window messages;
// replies with data are deep-copied and handed to the window's receiver through its lifeline.
// Calls made for the main window become toasts or an upload start. A handler is created with new,
// given to one call, and deletes itself at the end of whichever of the two reply methods runs. QR
// code requests also draw a number from a shared counter, so that a late answer can be told from
// the newest one.
const std::string kLogin = "gatu.ruvarira.cuser.facade.corvouserservice.login";
const std::string kLoginSms = "gatu.ruvarira.cuser.facade.corvouserservice.loginmobilesmscode";
const std::string kSendSms = "gatu.ruvarira.cuser.facade.corvouserservice.sendsmscode";
const std::string kValidate = "gatu.ruvarira.cuser.facade.corvouserservice.validateloginmobile";
const std::string kQrLogin = "gatu.ruvarira.cuser.qrcodeservice.qrcodelogin";
const std::string kQrGenerate = "gatu.ruvarira.cuser.qrcodeservice.generateqrcode";
const std::string kRegister = "gatu.ruvarira.cuser.facade.corvouserservice.register";
const std::string kVerifySms = "gatu.ruvarira.cuser.facade.corvouserservice.verifysmscode";
const std::string kFeedback = "gatu.ruvarira.corvo.feedback.sendfeedback";
const std::string kCountryCodes = "gatu.ruvarira.cuser.facade.corvouserservice.getcountrycode";
const std::string kDailySignIn = "gatu.corvo.user.misc.taskservice.corvosignin";
const std::string kUploadAuth = "gatu.ruvarira.recommend.uploadservice.jsuploadauthInfo";

// Shared, because a posted function must be copyable.
std::shared_ptr<rapidjson::Document> copyOf(const rapidjson::Value& data) {
    // The copy allocates from its own document, so it stays valid after the reply it was taken
    // from is gone; the posted functions run later, when that reply may no longer exist.
    auto copy = std::make_shared<rapidjson::Document>();
    copy->CopyFrom(data, copy->GetAllocator());
    return copy;
}

bool isWebAddress(const std::string& url) {
    return url.rfind("https://", 0) == 0 || url.rfind("http://", 0) == 0;
}

}  // namespace

namespace {
// Atomic because handlers are made on different threads: a sign-in's handler is created on the
// queue's worker, others on the window's own thread.
std::atomic<int> g_liveHandlers{0};
}

UserLoginGatuHandler::UserLoginGatuHandler(HWND window, std::weak_ptr<AccountReplies> replies)
    : UserLoginGatuHandler(window, std::move(replies), std::wstring()) {}

UserLoginGatuHandler::UserLoginGatuHandler(HWND window, std::weak_ptr<AccountReplies> replies,
                                           std::wstring label)
    : window_(window), replies_(std::move(replies)), label_(std::move(label)) {
    ++g_liveHandlers;
}

UserLoginGatuHandler::~UserLoginGatuHandler() { --g_liveHandlers; }

namespace {
// Shared by all windows of the process. Counting up before use makes the first request number 1,
// which keeps 0 free to mean "not a QR code request".
std::atomic<uint64_t> g_newestQrRequest{0};
}  // namespace

UserLoginGatuHandler* UserLoginGatuHandler::forQrCode(HWND window, std::weak_ptr<AccountReplies> replies) {
    auto* handler = new UserLoginGatuHandler(window, std::move(replies));
    handler->qrRequest_ = ++g_newestQrRequest;
    return handler;
}

UserLoginGatuHandler* UserLoginGatuHandler::forMainWindow(HWND window, std::wstring label) {
    // The receiver is left empty, so anything sent through postToWatched for this handler goes
    // nowhere; only toasts and the upload remain.
    auto* handler = new UserLoginGatuHandler(window, {}, std::move(label));
    handler->mainWindow_ = true;
    return handler;
}

int UserLoginGatuHandler::liveCount() { return g_liveHandlers.load(); }

void UserLoginGatuHandler::onGatuSuccess(int32_t, CVGatuCell* cell, const rapidjson::Value* reply) {
    // A missing reply is read as JSON null, so the branches below can use data without testing a
    // pointer.
    static const rapidjson::Value kNull;
    const rapidjson::Value& data = reply ? *reply : kNull;
    // Without a cell the name is empty and matches no branch: nothing is posted, and the handler
    // still deletes itself.
    const std::string api = cell ? cell->apiName : std::string();
    // With no receiver nothing is allocated or posted: the log lines of the QR replies still follow.
    const bool post = window_ != nullptr;
    auto postPlain = [this](UINT message, WPARAM wParam) { ::PostMessageW(window_, message, wParam, 0); };
    if (api == kLogin) {
        replySignedIn(data, AccountReplies::SignInWay::Password);
    } else if (api == kLoginSms) {
        replySignedIn(data, AccountReplies::SignInWay::Sms);
    } else if (api == kSendSms) {
        if (post && getJsonBool(data, "status")) postPlain(kMsgSmsSent, 0);
    } else if (api == kValidate) {
        // The answer travels in wParam, 1 for a registered number and 0 for an unknown one; both
        // must be posted, because the window goes on differently for each.
        if (post) postPlain(kMsgMobileValidated, getJsonBool(data, "result") ? 1 : 0);
    } else if (api == kQrLogin) {
        handleQrStatus(data);
    } else if (api == kQrGenerate) {
        handleQrCode(data);
    } else if (api == kRegister) {
        replySignedIn(data, AccountReplies::SignInWay::Other);
        logA("WM_SHOW_LOGIN_SUCCESS:");
    } else if (api == kVerifySms) {
        if (post && getJsonBool(data, "result")) postPlain(kMsgSmsVerified, 0);
    } else if (api == kFeedback) {
        if (post) postPlain(kMsgFeedbackSent, 0);
    } else if (api == kCountryCodes) {
        postToWatched(replies_, [reply = copyOf(data)](AccountReplies& to) { to.onCountryCodes(*reply); });
    } else if (api == kDailySignIn) {
        if (post && getJsonBool(data, "isShow"))
            toastPresenter().postToast(plat::utf8ToWide(getJsonString(data, "content")));
    } else if (api == kUploadAuth) {
        if (post) {
            // Both the credentials and the path are captured by value: the function runs later on
            // the main thread, when this handler is already deleted.
            std::shared_ptr<rapidjson::Document> credentials = copyOf(data);
            runOnThread(mainThreadId(),
                        [credentials, path = label_] { CVUploadCell::startFromReply(*credentials, path); });
        }
    }
    // Must stay the last statement, reached by every branch: no member may be used after it. An
    // early return above would leak the handler and keep liveCount from falling to 0.
    delete this;
}

void UserLoginGatuHandler::handleQrStatus(const rapidjson::Value& data) {
    const std::string code = getJsonString(data, "code");
    const bool post = window_ != nullptr;
    // 10000 means still waiting, 10001 scanned but not confirmed, 10002 to 10005 a code that can
    // no longer be used, and 10006 signed in, in which case the same reply carries the user's
    // data.
    if (code == "10000") {
        postToWatched(replies_, [](AccountReplies& to) { to.onQrWaiting(); });
        logA("WM_START_POLLING_STATUS:");
    } else if (code == "10001") {
        if (post) ::PostMessageW(window_, kMsgQrScanned, 0, 0);
        logA("WM_SHOW_USER_SCAN:scan success, not login");
    } else if (code == "10002" || code == "10003" || code == "10004" || code == "10005") {
        if (post) ::PostMessageW(window_, kMsgQrInvalid, 0, 0);
        logA("WM_SHOW_SCAN_LOGIN_FAIL:");
    } else if (code == "10006") {
        replySignedIn(data, AccountReplies::SignInWay::Other);
        logA("WM_SHOW_LOGIN_SUCCESS:");
    }
}

void UserLoginGatuHandler::replySignedIn(const rapidjson::Value& data, AccountReplies::SignInWay way) {
    postToWatched(replies_, [user = copyOf(data), way](AccountReplies& to) { to.onSignInReply(*user, way); });
}

void UserLoginGatuHandler::handleQrCode(const rapidjson::Value& data) {
    logWString(L"测试二维码生成时间:API_CORV_GENERATE_QRCODE:" + std::to_wstring(GetTickCount()));
    const std::string url = getJsonString(data, "url");
    // Only a web address is a picture the window may fetch.
    if (url.empty() || !isWebAddress(url)) return;
    // With requests 1 and 2 made, the counter stands at 2: answer 1 is dropped whether it comes
    // before or after answer 2.
    if (qrRequest_ != 0 && qrRequest_ != g_newestQrRequest.load()) {
        logA("stale QR code answer dropped");
        return;
    }
    // Picture address and token travel in one call, so the window cannot show one code while
    // polling for another.
    postToWatched(replies_, [url, token = getJsonString(data, "lgToken")](AccountReplies& to) {
        to.onQrPicture(url, token);
    });
    logA("WM_SHOW_SCODE_PIC:");
}

void UserLoginGatuHandler::onGatuFailure(int32_t, CVGatuCell* cell, std::string code, std::string message) {
    logWString(L"UserLoginGatuHandler:Fail:" + plat::utf8ToWide(code));
    // A main-window handler without a window takes the other branch, where its empty receiver
    // swallows the failure.
    if (window_ != nullptr && mainWindow_)
        toastPresenter().postToast(L"签到失败,请重试");
    else
        postToWatched(replies_,
                      [failure = LoginFailure{cell ? cell->apiName : std::string(), std::move(message)}](
                          AccountReplies& to) { to.onCallFailed(failure); });
    delete this;
}
