// Turning an account call's reply into a message for the window that asked.
#include "UserLoginGatuHandler.h"

#include <atomic>
#include <memory>
#include <utility>

#include "CVGatuCell.h"
#include "CVJson.h"
#include "CVThreadPool.h"
#include "CVUploadCell.h"
#include "FileLogger.h"
#include "LoginMessages.h"
#include "ToastPresenter.h"
#include "WinTick.h"
#include "WinUtf.h"

namespace {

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

std::unique_ptr<rapidjson::Document> copyOf(const rapidjson::Value& data) {
    auto copy = std::make_unique<rapidjson::Document>();
    copy->CopyFrom(data, copy->GetAllocator());
    return copy;
}

bool isWebAddress(const std::string& url) {
    return url.rfind("https://", 0) == 0 || url.rfind("http://", 0) == 0;
}

}  // namespace

namespace {
std::atomic<int> g_liveHandlers{0};
}

UserLoginGatuHandler::UserLoginGatuHandler(HWND window, std::wstring label)
    : window_(window), label_(std::move(label)) {
    ++g_liveHandlers;
}

UserLoginGatuHandler::~UserLoginGatuHandler() { --g_liveHandlers; }

namespace {
std::atomic<uint64_t> g_newestQrRequest{0};
}  // namespace

UserLoginGatuHandler* UserLoginGatuHandler::forQrCode(HWND window) {
    auto* handler = new UserLoginGatuHandler(window, L"");
    handler->qrRequest_ = ++g_newestQrRequest;
    return handler;
}

UserLoginGatuHandler* UserLoginGatuHandler::forMainWindow(HWND window, std::wstring label) {
    auto* handler = new UserLoginGatuHandler(window, std::move(label));
    handler->mainWindow_ = true;
    return handler;
}

int UserLoginGatuHandler::liveCount() { return g_liveHandlers.load(); }

void UserLoginGatuHandler::onGatuSuccess(int32_t, CVGatuCell* cell, const rapidjson::Value* reply) {
    static const rapidjson::Value kNull;
    const rapidjson::Value& data = reply ? *reply : kNull;
    const std::string api = cell ? cell->apiName : std::string();
    // With no receiver nothing is allocated: the log lines of the QR replies still follow.
    const bool post = window_ != nullptr;
    auto postPlain = [this](UINT message, WPARAM wParam) { ::PostMessageW(window_, message, wParam, 0); };
    if (api == kLogin) {
        if (post) plat::messages::postOwned(window_, kMsgLoginSuccess, copyOf(data), 1);
    } else if (api == kLoginSms) {
        if (post) plat::messages::postOwned(window_, kMsgLoginSuccess, copyOf(data), 2);
    } else if (api == kSendSms) {
        if (post && getJsonBool(data, "status")) postPlain(kMsgSmsSent, 0);
    } else if (api == kValidate) {
        if (post) postPlain(kMsgMobileValidated, getJsonBool(data, "result") ? 1 : 0);
    } else if (api == kQrLogin) {
        handleQrStatus(data);
    } else if (api == kQrGenerate) {
        handleQrCode(data);
    } else if (api == kRegister) {
        if (post) plat::messages::postOwned(window_, kMsgLoginSuccess, copyOf(data), 0);
        logA("WM_SHOW_LOGIN_SUCCESS:");
    } else if (api == kVerifySms) {
        if (post && getJsonBool(data, "result")) postPlain(kMsgSmsVerified, 0);
    } else if (api == kFeedback) {
        if (post) postPlain(kMsgFeedbackSent, 0);
    } else if (api == kCountryCodes) {
        if (post) plat::messages::postOwned(window_, kMsgCountryCodes, copyOf(data), 0);
    } else if (api == kDailySignIn) {
        if (post && getJsonBool(data, "isShow"))
            toastPresenter().postToast(plat::utf8ToWide(getJsonString(data, "content")));
    } else if (api == kUploadAuth) {
        if (post) {
            std::shared_ptr<rapidjson::Document> credentials = copyOf(data);
            runOnThread(mainThreadId(),
                        [credentials, path = label_] { CVUploadCell::startFromReply(*credentials, path); });
        }
    }
    delete this;
}

void UserLoginGatuHandler::handleQrStatus(const rapidjson::Value& data) {
    const std::string code = getJsonString(data, "code");
    const bool post = window_ != nullptr;
    if (code == "10000") {
        if (post) plat::messages::postOwned(window_, kMsgQrStatus, std::make_unique<int>(10000));
        logA("WM_START_POLLING_STATUS:");
    } else if (code == "10001") {
        if (post) ::PostMessageW(window_, kMsgQrScanned, 0, 0);
        logA("WM_SHOW_USER_SCAN:scan success, not login");
    } else if (code == "10002" || code == "10003" || code == "10004" || code == "10005") {
        if (post) ::PostMessageW(window_, kMsgQrInvalid, 0, 0);
        logA("WM_SHOW_SCAN_LOGIN_FAIL:");
    } else if (code == "10006") {
        if (post) plat::messages::postOwned(window_, kMsgLoginSuccess, copyOf(data), 0);
        logA("WM_SHOW_LOGIN_SUCCESS:");
    }
}

void UserLoginGatuHandler::handleQrCode(const rapidjson::Value& data) {
    logWString(L"测试二维码生成时间:API_CORV_GENERATE_QRCODE:" + std::to_wstring(GetTickCount()));
    const std::string url = getJsonString(data, "url");
    // Only a web address is a picture the window may fetch.
    if (url.empty() || !isWebAddress(url)) return;
    if (qrRequest_ != 0 && qrRequest_ != g_newestQrRequest.load()) {
        logA("stale QR code answer dropped");
        return;
    }
    if (window_ != nullptr)
        plat::messages::postOwned(window_, kMsgQrPicture, std::make_unique<std::string>(url),
                                  std::make_unique<std::string>(getJsonString(data, "lgToken")));
    logA("WM_SHOW_SCODE_PIC:");
}

void UserLoginGatuHandler::onGatuFailure(int32_t, CVGatuCell* cell, std::string code, std::string message) {
    logWString(L"UserLoginGatuHandler:Fail:" + plat::utf8ToWide(code));
    if (window_ != nullptr && mainWindow_)
        toastPresenter().postToast(L"签到失败,请重试");
    else if (window_ != nullptr)
        plat::messages::postOwned(window_, kMsgLoginFailure,
                                  std::make_unique<LoginFailure>(LoginFailure{
                                      cell ? cell->apiName : std::string(), std::move(message)}));
    delete this;
}
