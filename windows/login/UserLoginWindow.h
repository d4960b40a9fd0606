// The modal sign-in window: a QR code to scan with the mobile app (the page it opens on), account and
// password, mobile number and SMS code, and registration of a new number, with a country-code chooser.
// Every request is a gateway call answered through a one-shot UserLoginGatuHandler, which posts the
// outcome here (a plain message, or an AccountReplies call that its lifeline drops once the window has
// gone); everything in this class runs on the main thread. The login manager creates, runs and
// deletes it (LoginWindow).
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "AccountReplies.h"
#include "DuiLib.h"
#include "ImageLoadHandler.h"
#include "Lifeline.h"
#include "SignInHost.h"

class CVImage;
class CommonPopList;
class UserLoginGatuHandler;

// Shared by every login window of the process: cleared by the QR page's return button, set again by the
// first waiting status of the new code. While clear, a scanned status leaves the page alone.
extern std::atomic<bool> qrPollingConfirmed;
void setQrPollingConfirmed(bool confirmed);

class UserLoginWindow : public DuiLib::WindowImplBase,
                        public ImageLoadHandler,
                        public LoginWindow,
                        public AccountReplies {
public:
    enum class Mode { Account = 0, Mobile = 1, Register = 2, Unregistered = 3, SetPassword = 4 };

    static constexpr UINT_PTR kMobileCountdownTimer = 2024;
    static constexpr UINT_PTR kRegisterCountdownTimer = 2025;
    static constexpr UINT_PTR kUnregisteredCountdownTimer = 2026;
    static constexpr UINT_PTR kQrPollTimer = 2030;
    static constexpr UINT kQrPollDelayMs = 500;

    static constexpr DWORD kEnabledColor = 0xFFFF410F;
    static constexpr DWORD kDisabledColor = 0xFFF2F2F2;
    static constexpr DWORD kHotColor = 0xFFEA3B0D;

    UserLoginWindow();
    ~UserLoginWindow() override;

    // LoginWindow
    void setLoginContext(LoginCallerContext* context) override { loginContext_ = context; }
    bool createWindow(HWND owner, const std::wstring& title, DWORD style, DWORD exStyle) override;
    void centerWindow() override { CenterWindow(); }
    void showModal() override { ShowModal(); }
    bool isWindowVisible() override;
    bool loginSucceeded() override { return loginSucceeded_; }
    void closeWindow(int result) override { Close(static_cast<UINT>(result)); }
    std::weak_ptr<const void> WindowLife() const override { return WindowImplBase::WindowLife(); }
    HWND GetHWND() const override { return WindowImplBase::GetHWND(); }

    // Toolkit
    const wchar_t* GetWindowClassName() const override { return L"LoginWindow"; }
    LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override;
    void OnFinalMessage(HWND window) override;
    void InitWindow() override;
    void OnClick(DuiLib::TNotifyUI& msg) override;
    DuiLib::CDuiString GetSkinFolder() override { return L""; }
    DuiLib::CDuiString GetSkinFile() override { return L"xml\\userlogin_window.xml"; }
    LRESULT OnMouseMove(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) override;
    void Notify(DuiLib::TNotifyUI& msg) override;

    // ImageLoadHandler: the QR picture is on disk.
    void onImageLoaded(const std::wstring& path, int32_t tag) override;

    // AccountReplies
    void onSignInReply(const rapidjson::Value& user, SignInWay way) override;
    void onCallFailed(const LoginFailure& failure) override;
    void onCountryCodes(const rapidjson::Value& reply) override;
    void onQrPicture(const std::string& url, const std::string& token) override;
    void onQrWaiting() override;

    void setPollingAllowed(bool allowed) { pollingAllowed_ = allowed; }
    void login_request();
    void updateButtons(bool clickPending);

    // Read by tests.
    Mode mode() const { return mode_; }
    const std::string& mobileCountryCode() const { return mobileCountryCode_; }
    const std::string& registerCountryCode() const { return registerCountryCode_; }
    bool pollChainRunning() const { return pollBusy_; }
    const std::string& qrToken() const { return qrLoginToken_; }

private:
    DuiLib::CControlUI* control(const wchar_t* name);
    std::wstring textOf(const wchar_t* name);
    std::string utf8TextOf(const wchar_t* name) { return toUtf8(textOf(name)); }
    static std::string toUtf8(const std::wstring& text);
    void setVisible(const wchar_t* name, bool visible);
    void setText(const wchar_t* name, const std::wstring& text);
    void colourButton(DuiLib::CControlUI* button, bool enabled);

    std::string getMobileNumber() { return utf8TextOf(L"mobile_num"); }
    std::string getRegisterMobileNumber() { return utf8TextOf(L"new_user_mobile_num"); }
    std::string getRegisterSmsCode() { return utf8TextOf(L"new_user_smscode"); }
    std::string getUnregisteredSmsCode() { return utf8TextOf(L"login_unregister_smscode"); }
    std::string getRegisterPassword() { return utf8TextOf(L"register_password"); }
    std::string getRegisterPasswordAgain() { return utf8TextOf(L"register_retry_password"); }

    // Where this window's account calls answer: its handle and, through the lifeline, this object.
    std::weak_ptr<AccountReplies> replies() { return lifeline_.watch<AccountReplies>(this); }
    UserLoginGatuHandler* newHandler();

    bool onEditNotify(void* param);
    bool handleCustom(UINT uMsg, WPARAM wParam);
    void onLoginSuccess(const std::string& token, const std::string& userId);
    void showFailureMessage(const std::string& api, const std::string& message);
    void showOnModeLabel(const std::wstring& text);
    void showOnLabelOf(Mode mode, const std::wstring& text);
    void onValidated(bool registered);
    void onSmsSent();
    void onCountdownTick(UINT_PTR timer);
    void switchMode(Mode mode);

    // QR code
    void requestQrCode();
    void startQrPolling();
    void pollQrCodeOnce();
    void applyQrImage();
    void showQrScanned();
    void showQrExpired();
    // A failed code request or poll: its message over the code, with the refresh button; false when the
    // skin has no such view.
    bool showQrFailure(const std::string& message);
    void dismissScanTip();
    void onQrReturn();
    void toggleLoginWay();

    // Registration
    void showUnregisteredPage();
    void showPasswordPage();
    void submitRegistration();

    // Countries
    void fetchCountryCodesIfNeeded();
    void showCountryPopup(const wchar_t* buttonName);
    void onCountryChosen(const std::wstring& row);

    void openPage(const std::wstring& address);
    void loadFirstRunHints();

    std::shared_ptr<CommonPopList> countryPopup_;
    std::unique_ptr<CVImage> qrImageLoader_;
    std::string qrLoginToken_;
    bool loginSucceeded_ = false;
    std::wstring mobileDialCode_ = L"+86";
    std::wstring registerDialCode_ = L"+86";
    DuiLib::CWndShadow* shadow_ = nullptr;
    std::wstring qrImagePath_;
    bool pollingAllowed_ = false;
    int smsCountdown_[3] = {59, 59, 59};
    Mode mode_ = Mode::Account;
    bool countdownRunning_[3] = {false, false, false};
    Mode previousMode_ = Mode::Account;
    Mode registerOrigin_ = Mode::Register;
    std::string mobileCountryCode_;
    std::string registerCountryCode_;
    LoginCallerContext* loginContext_ = nullptr;
    bool qrPageShown_ = true;
    bool accountTipShown_ = false;
    bool scanTipShown_ = false;
    // One QR poll chain: set while a poll is armed or awaits its answer.
    bool pollBusy_ = false;
    bool successHandled_ = false;
    // Ends at the window's final message.
    Lifeline lifeline_;
};
