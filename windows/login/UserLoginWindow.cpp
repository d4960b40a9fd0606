// The sign-in window: its modes, QR code, password, SMS and registration flows, and their replies.
#include "UserLoginWindow.h"

#include <rapidjson/document.h>

#include <algorithm>
#include <cctype>
#include <utility>
#include <vector>

#include "CVAccountRecord.h"
#include "CVImage.h"
#include "CVJson.h"
#include "CommonPopList.h"
#include "CountryCodes.h"
#include "FileLogger.h"
#include "GatuCalls.h"
#include "IniStore.h"
#include "Lifeline.h"
#include "LoginManager.h"
#include "LoginPages.h"
#include "LoginTaskQueue.h"
#include "Md5Hash.h"
#include "UserLoginGatuHandler.h"
#include "UserSession.h"
#include "WinShellExecute.h"
#include "WinUtf.h"
#include "WindowMessages.h"

using namespace DuiLib;

// Runs the sign-in window as a set of pages chosen by mode_, beside a QR code that is polled until
// it is used or expires. Clicks and the Enter key start account calls; their answers come back as
// posted messages handled in handleCustom or as AccountReplies calls, and these move the pages on.
// Button states are recomputed from the fields of the current mode after every text change and
// mode switch. A successful sign-in from any way ends in onSignInReply, which accepts only the
// first, stores the account and closes the window. Polling is a single chain guarded by pollBusy_
// and pollingAllowed_.
std::atomic<bool> qrPollingConfirmed{true};
// Turned off when the user leaves the "scanned" view and on again by the next "waiting" answer. In
// between, a late "scanned" answer for the abandoned code does not switch the view back.
void setQrPollingConfirmed(bool confirmed) { qrPollingConfirmed = confirmed; }

namespace {

const char kHintSection[] = "show_new_users";
const char kAccountHintKey[] = "areadyshow";
const char kScanHintKey[] = "areadyshow_scan_code";
const std::wstring kSendCodeText = L"获取验证码";
const std::wstring kRequestFailed = L"接口请求出错！";
const std::wstring kScanWhereFirst = L"扫码功能在鸣鹊音乐的哪个位置？";
const std::wstring kScanWhere = L"扫码功能在个人中心·右上角";
// The scan hint's text: grey on the page, white on the first run's dark bubble.
constexpr DWORD kHintColor = 0xFF999999;
// Used only while the bubble is up; dismissScanTip puts kHintColor back, since white text belongs
// to the bubble's dark background.
constexpr DWORD kHintOnBubbleColor = 0xFFFFFFFF;
// Compared with the call name carried in a LoginFailure, which the reply handler takes from the
// call's cell, so the spelling must match that name exactly.
const std::string kQrLoginApi = "gatu.ruvarira.cuser.qrcodeservice.qrcodelogin";
const std::string kQrGenerateApi = "gatu.ruvarira.cuser.qrcodeservice.generateqrcode";
const std::wstring kQrExpiredText = L"二维码已失效";
// The form pages' own calls. Every other failing call (the QR code's, the dialling codes') belongs to
// no form page and is not shown on one.
const std::string kPasswordLoginApi = "gatu.ruvarira.cuser.facade.corvouserservice.login";
const std::string kSmsLoginApi = "gatu.ruvarira.cuser.facade.corvouserservice.loginmobilesmscode";
const std::string kFormApis[] = {
    "gatu.ruvarira.cuser.facade.corvouserservice.sendsmscode",
    "gatu.ruvarira.cuser.facade.corvouserservice.validateloginmobile",
    "gatu.ruvarira.cuser.facade.corvouserservice.register",
    "gatu.ruvarira.cuser.facade.corvouserservice.verifysmscode",
};

// The send-code button and countdown timer of each mode that has one (modes 1, 2, 3).
struct CountdownSlot {
    // Ties together what one countdown needs, so that the send, tick and button-state code can
    // work by index instead of by page.
    UserLoginWindow::Mode mode;
    const wchar_t* button;
    UINT_PTR timer;
};
// The position in this table is also the index into countdownRunning_ and smsCountdown_: 0 for
// Mobile, 1 for Register, 2 for Unregistered. Reordering or adding entries means checking those
// arrays and the loops that run to 3.
const CountdownSlot kCountdowns[3] = {
    {UserLoginWindow::Mode::Mobile, L"sendsmscode", UserLoginWindow::kMobileCountdownTimer},
    {UserLoginWindow::Mode::Register, L"new_user_sendsmscode", UserLoginWindow::kRegisterCountdownTimer},
    {UserLoginWindow::Mode::Unregistered, L"login_unregister_sendsmscode",
     UserLoginWindow::kUnregisteredCountdownTimer},
};
int countdownIndex(UserLoginWindow::Mode mode) {
    for (int i = 0; i < 3; ++i)
        if (kCountdowns[i].mode == mode) return i;
    // Account and SetPassword have no send-code button. A caller that can be in one of those modes
    // must test for -1 before using the result as an index.
    return -1;
}

// Computed on the window's thread before a task is queued, so the task carries the digest and not
// the typed password.
std::string md5Hex(const std::string& text) { return Md5Hash(text).toHexString(); }

// A user id is 1 to 20 decimal digits.
bool isUserId(const std::string& id) {
    if (id.empty() || id.size() > 20) return false;
    // The cast matters: std::isdigit is undefined for negative values, which bytes of non-ASCII
    // text have where char is signed.
    for (char c : id)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

bool equalsNoCase(const CDuiString& name, const wchar_t* text) { return name.CompareNoCase(text) == 0; }

}  // namespace

// The queue is created on its first use, at the latest here, so it exists before any sign-in can
// be submitted from this window.
UserLoginWindow::UserLoginWindow() { loginTaskQueue().setRunMode(CVTaskQueen::kRunOnWorker); }

UserLoginWindow::~UserLoginWindow() {
    // Cancels a picture still loading: nothing reaches this object afterwards.
    qrImageLoader_.reset();
    if (countryPopup_) countryPopup_->hide();
    // After a normal close OnFinalMessage has already deleted the shadow and set the pointer to
    // null, and this does nothing.
    delete shadow_;
}

bool UserLoginWindow::createWindow(HWND owner, const std::wstring& title, DWORD style, DWORD exStyle) {
    return Create(owner, title.c_str(), style, exStyle, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                  CW_USEDEFAULT) != nullptr;
}

// The caller passes the result straight to one call and must not keep or delete it: the handler
// deletes itself after its reply. It holds the handle and a weak receiver, so it may outlive the
// window.
UserLoginGatuHandler* UserLoginWindow::newHandler() { return new UserLoginGatuHandler(m_hWnd, replies()); }

bool UserLoginWindow::isWindowVisible() { return m_hWnd != nullptr && ::IsWindowVisible(m_hWnd); }

// ---- controls ----

CControlUI* UserLoginWindow::control(const wchar_t* name) { return m_PaintManager.FindControl(name); }

std::wstring UserLoginWindow::textOf(const wchar_t* name) {
    CControlUI* c = control(name);
    // A control missing from the layout reads as empty text, which the empty-field checks then
    // treat like a field not filled in.
    return c ? std::wstring(c->GetText().GetData()) : std::wstring();
}

std::string UserLoginWindow::toUtf8(const std::wstring& text) { return plat::wideToUtf8(text); }

void UserLoginWindow::setVisible(const wchar_t* name, bool visible) {
    // Names the layout lacks are ignored, so callers that need several controls to change together
    // test for them first.
    if (CControlUI* c = control(name)) c->SetVisible(visible);
}

void UserLoginWindow::setText(const wchar_t* name, const std::wstring& text) {
    if (CControlUI* c = control(name)) c->SetText(text.c_str());
}

void UserLoginWindow::colourButton(CControlUI* button, bool enabled) {
    // State and colour are set together because OnMouseMove relies on it: it recolours enabled
    // buttons only, so a disabled one keeps its disabled colour.
    button->SetEnabled(enabled);
    button->SetBkColor(enabled ? kEnabledColor : kDisabledColor);
}

// ---- start ----

void UserLoginWindow::InitWindow() {
    loadFirstRunHints();
    const std::string account = IniStore::getInfoString("ACCOUNT", "");
    if (!account.empty()) setText(L"username", plat::utf8ToWide(account));
    const std::string phone = IniStore::getInfoString("PHONENUM", "");
    if (!phone.empty()) setText(L"mobile_num", plat::utf8ToWide(phone));
    // Both consent boxes start selected, one on the registration page and one on the
    // unregistered-number page. The next button there then waits only for the fields until the
    // user clears the box.
    for (const wchar_t* box : {L"select", L"login_unregister_select"})
        if (auto* option = static_cast<COptionUI*>(control(box))) option->Selected(true, true);
    setText(L"mobile_country_code", mobileDialCode_);
    setText(L"new_user_country_code", registerDialCode_);
    // The text shown on the country button and the prefix sent with a call are separate fields.
    // Until a country is chosen, calls go out with an empty prefix while the button shows its
    // default text.
    mobileCountryCode_.clear();
    registerCountryCode_.clear();
    shadow_ = new CWndShadow;
    shadow_->Create(m_hWnd);
    shadow_->SetImage(L"image\\login\\login_shadow.png");
    shadow_->SetShadowCorner({18, 13, 18, 26});
    shadow_->SetHoleOffset({0, 0, 0, 0});
    // These edits report Enter to onEditNotify in addition to the usual notifications; the
    // password-setting fields are not among them.
    for (const wchar_t* edit : {L"userpassword", L"username", L"mobile_num", L"smscode",
                                L"new_user_mobile_num", L"new_user_smscode"})
        if (CControlUI* c = control(edit)) c->OnNotify += MakeDelegate(this, &UserLoginWindow::onEditNotify);
    // The saved account or phone number may just have been filled in, so the buttons are brought
    // in line with the fields before the window is used.
    updateButtons(false);
    requestQrCode();
    // startQrPolling refuses to arm the timer until this is set. The code's picture arrives
    // through a posted call, which runs only after this method has returned, so setting the flag
    // after the request loses nothing.
    pollingAllowed_ = true;
}

void UserLoginWindow::loadFirstRunHints() {
    // A missing entry reads as "0" and counts as the first run. The entry is written at once, not
    // when the hint is dismissed, so the hint appears for one window only, even if that window is
    // closed without a click.
    if (IniStore::getSettingString(kHintSection, kAccountHintKey, "0") == "0") {
        IniStore::setSettingString(kHintSection, kAccountHintKey, "1");
        setVisible(L"mobile_account_tip", true);
        accountTipShown_ = true;
    } else {
        accountTipShown_ = false;
    }
    CControlUI* tipText = control(L"code_tip_show");
    if (IniStore::getSettingString(kHintSection, kScanHintKey, "0") == "0") {
        IniStore::setSettingString(kHintSection, kScanHintKey, "1");
        // Only the text and colour depend on this label; the bubble is shown and remembered as
        // shown either way, and dismissScanTip undoes whichever parts exist.
        if (tipText) {
            tipText->SetText(kScanWhereFirst.c_str());
            static_cast<CLabelUI*>(tipText)->SetTextColor(kHintOnBubbleColor);
        }
        setVisible(L"check_code_tip", true);
        scanTipShown_ = true;
    } else {
        if (tipText) {
            // The same width and text that dismissScanTip sets, so later runs start in the state
            // the first run ends in.
            tipText->SetFixedWidth(150);
            tipText->SetText(kScanWhere.c_str());
        }
        scanTipShown_ = false;
    }
}

void UserLoginWindow::OnFinalMessage(HWND window) {
    // Cleared first, so no step of the teardown can arm another poll.
    pollingAllowed_ = false;
    // Replies and choices still on their way find the window gone and are dropped.
    lifeline_.end();
    // The window is gone, so the shadow cannot unhook itself.
    if (shadow_ != nullptr) m_PaintManager.RemoveMessageFilter(shadow_);
    delete shadow_;
    // The destructor deletes shadow_ too; null keeps that from being a second delete.
    shadow_ = nullptr;
    WindowImplBase::OnFinalMessage(window);
}

// ---- notifications and clicks ----

void UserLoginWindow::Notify(TNotifyUI& msg) {
    // Every text change recomputes the current page's buttons, including changes the code makes
    // itself through setText when the control reports them.
    if (msg.sType == L"click")
        OnClick(msg);
    else if (msg.sType == L"textchanged")
        updateButtons(false);
}

bool UserLoginWindow::onEditNotify(void* param) {
    auto* notify = static_cast<TNotifyUI*>(param);
    // 13 is the Enter key. It does not look at the button's state: login_request makes its own
    // checks for empty fields and does nothing in modes that have no such submission.
    if (notify != nullptr && notify->sType == L"return" && notify->wParam == 13) login_request();
    return true;
}

void UserLoginWindow::OnClick(TNotifyUI& msg) {
    if (msg.pSender == nullptr) return;
    const CDuiString name = msg.pSender->GetName();
    // Names are compared without regard to case, and the first matching branch below wins, so a
    // name must appear in one list only.
    auto is = [&](std::initializer_list<const wchar_t*> names) {
        for (const wchar_t* n : names)
            if (equalsNoCase(name, n)) return true;
        return false;
    };
    // Three buttons on three pages share one entry; login_request picks the call by mode_, which
    // therefore has to match the visible page.
    if (is({L"account_login", L"num_login", L"next_tep"})) {
        login_request();
    } else if (is({L"sendsmscode"})) {
        // No code is sent yet. The number is checked first, and onValidated decides from the
        // answer whether to send a code or to change the page.
        gatuValidateLoginMobile(getMobileNumber(), mobileCountryCode_, newHandler());
    } else if (is({L"close"})) {
        Close(1);
    } else if (is({L"choose_account"})) {
        // Pages and mode change together or not at all: if either page is missing, mode_ stays
        // with the page still shown.
        if (control(L"mobile_page") && control(L"account_page")) {
            setVisible(L"mobile_page", false);
            setVisible(L"account_page", true);
            switchMode(Mode::Account);
        }
    } else if (is({L"choose_mobile"})) {
        if (control(L"mobile_page") && control(L"account_page")) {
            setVisible(L"mobile_page", true);
            setVisible(L"account_page", false);
            switchMode(Mode::Mobile);
        }
        fetchCountryCodesIfNeeded();
    } else if (is({L"register"})) {
        if (control(L"login_by_username_num_page") && control(L"new_user_register_page")) {
            setVisible(L"login_by_username_num_page", false);
            setVisible(L"new_user_register_page", true);
            // Saved before the switch overwrites mode_, so the return button leads back to the
            // account or the mobile page, whichever the user came from.
            previousMode_ = mode_;
            switchMode(Mode::Register);
            fetchCountryCodesIfNeeded();
        }
    } else if (is({L"return_pic", L"return_btn"})) {
        if (control(L"login_by_username_num_page") && control(L"new_user_register_page")) {
            setVisible(L"login_by_username_num_page", true);
            setVisible(L"new_user_register_page", false);
            switchMode(previousMode_);
        }
    } else if (is({L"new_user_sendsmscode"})) {
        gatuValidateLoginMobile(getRegisterMobileNumber(), registerCountryCode_, newHandler());
    } else if (is({L"login_unregister_sendsmscode"})) {
        // Sent without another check: this page opens only after the number was reported as
        // unregistered. The number still comes from the mobile page's field, which phone_num
        // merely repeats.
        gatuSendSmsCode(getMobileNumber(), "", mobileCountryCode_, newHandler());
    } else if (is({L"login_unregister_next_tep"})) {
        // A good code comes back as kMsgSmsVerified, and showPasswordPage then opens the last
        // step.
        gatuVerifySmsCode(getMobileNumber(), getUnregisteredSmsCode(), newHandler());
    } else if (is({L"login_unregister_return_pic", L"login_unregister_return_btn"})) {
        if (control(L"login_unregister_page") && control(L"login_by_username_num_page")) {
            setVisible(L"login_unregister_page", false);
            setVisible(L"login_by_username_num_page", true);
            switchMode(Mode::Mobile);
        }
    } else if (is({L"register_free"})) {
        submitRegistration();
    } else if (is({L"complete_return_btn", L"complete_return_pic"})) {
        // The password page is reached from two pages; registerOrigin_, set when it was opened,
        // tells which one to bring back.
        if (registerOrigin_ == Mode::Register && control(L"password_set_page") &&
            control(L"new_user_register_page")) {
            setVisible(L"password_set_page", false);
            setVisible(L"new_user_register_page", true);
            switchMode(Mode::Register);
        } else if (registerOrigin_ == Mode::Unregistered && control(L"password_set_page") &&
                   control(L"login_unregister_page")) {
            setVisible(L"password_set_page", false);
            setVisible(L"login_unregister_page", true);
            switchMode(Mode::Unregistered);
        }
    } else if (is({L"select", L"login_unregister_select"})) {
        // This toolkit reports a check box's click once the box holds its new state.
        updateButtons(false);
    } else if (is({L"agree_service", L"login_unregister_agree_service"})) {
        openPage(loginpages::serviceTermsAddress());
    } else if (is({L"agree_private", L"login_unregister_agree_private"})) {
        openPage(loginpages::privacyAddress());
    } else if (is({L"password"})) {
        openPage(loginpages::forgotPasswordAddress());
    } else if (is({L"change_login_way"})) {
        toggleLoginWay();
    } else if (is({L"update_code"})) {
        // An expired or failed poll has already cleared pollBusy_, so the new code's picture can
        // start the polling chain again.
        if (control(L"code_fail_show") && control(L"code_tip")) {
            setVisible(L"code_fail_show", false);
            setVisible(L"code_tip", true);
            requestQrCode();
        }
    } else if (is({L"login_code_return_pic", L"login_code_return_btn"})) {
        onQrReturn();
    } else if (is({L"mobile_country_code", L"new_user_country_code"})) {
        showCountryPopup(name.GetData());
    }
}

void UserLoginWindow::switchMode(Mode mode) {
    // Must come before updateButtons, which chooses the fields and buttons to look at by mode_.
    mode_ = mode;
    // Every page shows the state of its own fields, never one left from another page.
    updateButtons(false);
}

void UserLoginWindow::openPage(const std::wstring& address) {
    ShellExecuteW(m_hWnd, L"open", address.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

// ---- submitting ----

void UserLoginWindow::login_request() {
    // Handle and receiver are taken here on the window's thread. The queued tasks below run on the
    // worker and must capture these copies, never this.
    const HWND window = m_hWnd;
    const std::weak_ptr<AccountReplies> replies = this->replies();
    switch (mode_) {
        case Mode::Account: {
            if (!control(L"username") || !control(L"userpassword")) return;
            const std::string account = utf8TextOf(L"username");
            const std::string password = utf8TextOf(L"userpassword");
            if (account.empty() || password.empty()) return;
            // The handler is created inside the task, on the worker, so a request that has not run
            // yet has no handler to leak.
            submitLoginTask([account, digest = md5Hex(password), window, replies] {
                gatuLogin(account, digest, new UserLoginGatuHandler(window, replies));
            });
            break;
        }
        case Mode::Mobile: {
            if (!control(L"smscode")) return;
            const std::string mobile = getMobileNumber();
            const std::string code = utf8TextOf(L"smscode");
            if (mobile.empty() || code.empty()) return;
            // The country prefix is copied too: choosing another country after the click does not
            // change a request already queued.
            submitLoginTask([mobile, country = mobileCountryCode_, code, window, replies] {
                gatuLoginMobileSmsCode(mobile, country, code, new UserLoginGatuHandler(window, replies));
            });
            break;
        }
        case Mode::Register: {
            const std::string mobile = getRegisterMobileNumber();
            const std::string code = getRegisterSmsCode();
            if (mobile.empty() || code.empty()) return;
            // This only checks the code. The account is created later by submitRegistration, once
            // the password page has been filled in.
            gatuVerifySmsCode(mobile, code, new UserLoginGatuHandler(window, replies));
            break;
        }
        // The other two modes have submit buttons of their own, which OnClick handles directly.
        default:
            break;
    }
}

void UserLoginWindow::submitRegistration() {
    const std::string again = getRegisterPasswordAgain();
    const std::string password = getRegisterPassword();
    // Checked before the length, so two different entries give the mismatch message even when one
    // of them is also too short.
    if (again != password) {
        setText(L"complete_register_set_password_show_tip", L"两次输入密码不一致");
        return;
    }
    // Both limits are inclusive: sizes 6 and 12 pass, 5 and 13 are refused. size() counts the
    // bytes of the string, not characters.
    if (password.size() < 6 || password.size() > 12) {
        setText(L"complete_register_set_password_show_tip", L"请输入6到12位数字/字母/符号");
        return;
    }
    std::string code, mobile, country;
    // The code, number and prefix must all come from the page the registration began on, because
    // both pages' fields keep their contents while hidden. mode_ cannot tell them apart here,
    // since it is SetPassword by now.
    if (registerOrigin_ == Mode::Register) {
        code = getRegisterSmsCode();
        mobile = getRegisterMobileNumber();
        country = registerCountryCode_;
    } else if (registerOrigin_ == Mode::Unregistered) {
        code = getUnregisteredSmsCode();
        mobile = getMobileNumber();
        country = mobileCountryCode_;
    }
    submitLoginTask([mobile, digest = md5Hex(password), code, country, window = m_hWnd, replies = replies()] {
        gatuRegister(mobile, digest, code, new UserLoginGatuHandler(window, replies), "", country);
    });
}

// ---- button states ----

void UserLoginWindow::updateButtons(bool clickPending) {
    auto filled = [this](const wchar_t* name) { return !textOf(name).empty(); };
    auto checked = [&](const wchar_t* name) {
        auto* box = static_cast<COptionUI*>(control(name));
        const bool selected = box != nullptr && box->IsSelected();
        // With clickPending the box is taken to be in the opposite state, for a click reported
        // before the box has changed. A selected box then counts as cleared.
        return clickPending ? !selected : selected;
    };
    auto submit = [this](const wchar_t* button, bool enabled) {
        if (CControlUI* b = control(button)) colourButton(b, enabled);
    };
    // A send-code button follows its number field unless its countdown runs.
    auto sendCode = [this](Mode mode, const wchar_t* field) {
        // Used as an index without a test, so sendCode may be called only with a mode listed in
        // kCountdowns.
        const int slot = countdownIndex(mode);
        CControlUI* button = control(kCountdowns[slot].button);
        if (button == nullptr || control(field) == nullptr) return;
        // An emptied number field disables the button even during a countdown, whose text is
        // blanked until the next tick writes the seconds again. With a number present and a
        // countdown running, nothing is touched: the tick owns the button until it ends.
        if (textOf(field).empty()) {
            button->SetText(countdownRunning_[slot] ? L"" : kSendCodeText.c_str());
            colourButton(button, false);
        } else if (!countdownRunning_[slot]) {
            button->SetText(kSendCodeText.c_str());
            colourButton(button, true);
        }
    };
    // Only the current mode's buttons are recomputed; the others catch up when switchMode makes
    // their page current.
    switch (mode_) {
        case Mode::Account:
            if (control(L"username") && control(L"userpassword"))
                submit(L"account_login", filled(L"username") && filled(L"userpassword"));
            break;
        case Mode::Mobile:
            if (control(L"smscode") && control(L"mobile_num"))
                submit(L"num_login", filled(L"smscode") && filled(L"mobile_num"));
            sendCode(Mode::Mobile, L"mobile_num");
            break;
        case Mode::Register:
            if (control(L"new_user_mobile_num") && control(L"new_user_smscode") && control(L"select"))
                submit(L"next_tep",
                       filled(L"new_user_mobile_num") && filled(L"new_user_smscode") && checked(L"select"));
            sendCode(Mode::Register, L"new_user_mobile_num");
            break;
        case Mode::Unregistered:
            if (control(L"login_unregister_smscode") && control(L"login_unregister_select"))
                submit(L"login_unregister_next_tep",
                       filled(L"login_unregister_smscode") && checked(L"login_unregister_select"));
            // The page's number is the one shown on it, never empty once the page is open.
            sendCode(Mode::Unregistered, L"phone_num");
            break;
        case Mode::SetPassword:
            if (control(L"register_password") && control(L"register_retry_password"))
                submit(L"register_free", filled(L"register_password") && filled(L"register_retry_password"));
            break;
    }
}

LRESULT UserLoginWindow::OnMouseMove(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) {
    // These macros keep the sign of the coordinates, which LOWORD and HIWORD would lose for a
    // cursor left of or above the client area.
    const POINT cursor{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
    for (const wchar_t* name :
         {L"account_login", L"num_login", L"sendsmscode", L"next_tep", L"login_unregister_sendsmscode",
          L"new_user_sendsmscode", L"register_free", L"login_unregister_next_tep"}) {
        CControlUI* button = control(name);
        // Disabled buttons are skipped, otherwise moving the mouse would paint them in the enabled
        // colour.
        if (button == nullptr || !button->IsEnabled()) continue;
        button->SetBkColor(PtInRect(&button->GetPos(), cursor) ? kHotColor : kEnabledColor);
    }
    return WindowImplBase::OnMouseMove(uMsg, wParam, lParam, bHandled);
}

// ---- messages ----

LRESULT UserLoginWindow::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
    if (uMsg == WM_TIMER) {
        // The timer is stopped on its first tick, so each arming gives one poll; the next is armed
        // only when the answer has arrived. A slow answer therefore never lets polls pile up.
        if (wParam == kQrPollTimer) {
            ::KillTimer(m_hWnd, kQrPollTimer);
            pollQrCodeOnce();
        } else {
            // onCountdownTick compares the id with its three timers and ignores others, such as a
            // timer of the toolkit itself.
            onCountdownTick(wParam);
        }
    } else {
        handleCustom(uMsg, wParam);
    }
    // The base class sees every message, including those handled above, so its own timers and
    // painting keep working; handleCustom's result does not stop it.
    return WindowImplBase::HandleMessage(uMsg, wParam, lParam);
}

bool UserLoginWindow::handleCustom(UINT uMsg, WPARAM wParam) {
    switch (uMsg) {
        case kMsgQrScanned:
            // This message is the poll's answer, so the flag is cleared before startQrPolling,
            // which would otherwise return at once. Polling has to go on after a scan, because the
            // sign-in itself arrives with a later poll.
            pollBusy_ = false;
            showQrScanned();
            dismissScanTip();
            startQrPolling();
            return true;
        case kMsgQrInvalid:
            // The chain ends here on purpose of the flag alone: no new poll is armed for a dead
            // code. The refresh button requests another, and its picture restarts polling.
            pollBusy_ = false;
            dismissScanTip();
            showQrExpired();
            return true;
        case kMsgSmsSent:
            onSmsSent();
            return true;
        case kMsgMobileValidated:
            onValidated(wParam != 0);
            return true;
        case kMsgSmsVerified:
            showPasswordPage();
            return true;
        case kMsgApplyQrImage:
            applyQrImage();
            return true;
        default:
            return false;
    }
}

// ---- replies with data ----

void UserLoginWindow::onSignInReply(const rapidjson::Value& user, SignInWay way) {
    // Other covers the QR sign-in, which is a poll's answer, as well as registration. The flag is
    // cleared before any return below, so a rejected reply does not leave the chain marked busy.
    if (way == SignInWay::Other) pollBusy_ = false;
    // A second success (a QR sign-in racing a password one) finds the window already closing.
    if (successHandled_) return;
    const std::string token = getJsonString(user, "accessToken");
    const std::string userId = getJsonString(user, "userId");
    // Both parts are needed: a token with an empty or non-numeric user id is refused just like a
    // missing token.
    if (token.empty() || !isUserId(userId)) {
        // A reply that calls itself a success without a usable sign-in is a failure: nothing is stored.
        showOnModeLabel(kRequestFailed);
        return;
    }
    // Set only after the reply has been accepted, so a refused one leaves the window open for
    // another try.
    successHandled_ = true;
    pollingAllowed_ = false;
    onLoginSuccess(token, userId);
    dismissScanTip();
    // Close only posts the close message, so the controls still exist here and can be read. The
    // saved name or number is what InitWindow fills in next time.
    if (way == SignInWay::Password) IniStore::setInfoString("ACCOUNT", utf8TextOf(L"username"));
    if (way == SignInWay::Sms) IniStore::setInfoString("PHONENUM", getMobileNumber());
}

void UserLoginWindow::onCallFailed(const LoginFailure& failure) {
    // Only the poll's own failure frees the chain. No new poll is armed, so polling rests until a
    // new code arrives.
    if (failure.api == kQrLoginApi) pollBusy_ = false;
    // A code that could not be had or checked is said where the code should be, with the refresh button,
    // not on a label of the hidden manual page.
    const bool qrCall = failure.api == kQrLoginApi || failure.api == kQrGenerateApi;
    // If the layout lacks the QR failure controls, showQrFailure returns false and the failure
    // goes to showFailureMessage, which ignores QR calls. They never appear on a form page.
    if (!qrCall || !showQrFailure(failure.error)) showFailureMessage(failure.api, failure.error);
}

void UserLoginWindow::onCountryCodes(const rapidjson::Value& reply) { fillCountryCodes(reply); }

void UserLoginWindow::onQrWaiting() {
    // A "waiting" answer closes one poll and arms the next; clearing the flag first is what lets
    // startQrPolling do so.
    pollBusy_ = false;
    setQrPollingConfirmed(true);
    startQrPolling();
}

void UserLoginWindow::onLoginSuccess(const std::string& token, const std::string& userId) {
    // The token and user id are stored before LoginManager is told, so code it runs finds the
    // record complete.
    CVAccountRecord::GetInstance().setAuthToken(token);
    CVAccountRecord::GetInstance().setUserId(userId);
    LoginManager::getInstance()->LoginSuccessed(userId);
    userSession().setUserId(userId);
    logWString(L"loginSuccess=;userid=" + plat::utf8ToWide(userId));
    loginSucceeded_ = true;
    // The context is optional. It is told before the window is asked to close.
    if (loginContext_ != nullptr) loginContext_->onLoginFinished(true);
    Close(1);
}

void UserLoginWindow::showFailureMessage(const std::string& api, const std::string& message) {
    // Each failure shows on the page whose call failed: a sign-in by password on the account page and
    // one by SMS code on the mobile page even when the user has switched pages meanwhile; the SMS,
    // number and registration calls on the form page shown (none of them runs from the account page).
    Mode page = mode_;
    if (api == kPasswordLoginApi) {
        page = Mode::Account;
    } else if (api == kSmsLoginApi) {
        // This also covers a late SMS sign-in failure arriving on the password page: the message
        // waits on the mobile page's label.
        page = Mode::Mobile;
    } else if (std::find(std::begin(kFormApis), std::end(kFormApis), api) == std::end(kFormApis) ||
               mode_ == Mode::Account) {
        return;
    }
    // An empty message from the service is replaced by the general failure text, so a failure
    // never shows as a blank label.
    showOnLabelOf(page, message.empty() ? kRequestFailed : plat::utf8ToWide(message));
}

void UserLoginWindow::showOnModeLabel(const std::wstring& text) { showOnLabelOf(mode_, text); }

void UserLoginWindow::showOnLabelOf(Mode mode, const std::wstring& text) {
    const wchar_t* label = nullptr;
    switch (mode) {
        case Mode::Account:
            label = L"account_show_tip";
            break;
        case Mode::Mobile:
            label = L"num_show_tip";
            break;
        case Mode::Register:
            label = L"new_user_register_show_tip";
            break;
        case Mode::Unregistered:
            label = L"login_register_show_tip";
            break;
        case Mode::SetPassword:
            label = L"complete_register_set_password_show_tip";
            break;
    }
    CControlUI* c = control(label);
    if (c == nullptr) return;
    // Only these two labels are made visible here; for the other pages just the text changes.
    if (mode == Mode::Account || mode == Mode::Mobile) c->SetVisible(true);
    c->SetText(text.c_str());
}

void UserLoginWindow::onValidated(bool registered) {
    // The same answer means opposite things on the two pages. For a registered number the mobile
    // page sends a code while the registration page refuses; for an unknown number the mobile page
    // opens the unregistered page while the registration page sends a code. In other modes the
    // user has moved on and the answer is ignored.
    if (mode_ == Mode::Mobile) {
        if (registered)
            gatuSendSmsCode(getMobileNumber(), "", mobileCountryCode_, newHandler());
        else
            showUnregisteredPage();
    } else if (mode_ == Mode::Register) {
        if (registered)
            setText(L"new_user_register_show_tip", L"该手机号已注册");
        else
            gatuSendSmsCode(getRegisterMobileNumber(), "", registerCountryCode_, newHandler());
    }
}

void UserLoginWindow::onSmsSent() {
    // The message does not say which page asked, so the countdown goes to the page current when
    // the answer arrives.
    const int slot = countdownIndex(mode_);
    if (slot < 0) return;
    const CountdownSlot& c = kCountdowns[slot];
    ::KillTimer(m_hWnd, c.timer);
    ::SetTimer(m_hWnd, c.timer, 1000, nullptr);
    if (CControlUI* button = control(c.button)) {
        // From here updateButtons leaves the button alone while a number is entered, so typing
        // cannot enable it before the countdown ends.
        countdownRunning_[slot] = true;
        button->SetEnabled(false);
        button->SetText(L"60s");
        button->SetBkColor(kDisabledColor);
    }
}

void UserLoginWindow::onCountdownTick(UINT_PTR timer) {
    for (int slot = 0; slot < 3; ++slot) {
        const CountdownSlot& c = kCountdowns[slot];
        if (c.timer != timer) continue;
        CControlUI* button = control(c.button);
        if (button == nullptr) return;
        // A run from 59 shows 59 down to 1 on the first 59 ticks; the 60th finds 0 and ends it.
        // Together with the "60s" set at the start that makes 60 seconds.
        if (smsCountdown_[slot] < 1) {
            ::KillTimer(m_hWnd, c.timer);
            // Rewound here for the next run, because onSmsSent does not set the counter.
            smsCountdown_[slot] = 59;
            countdownRunning_[slot] = false;
            button->SetText(kSendCodeText.c_str());
            button->SetBkColor(kEnabledColor);
            button->SetEnabled(true);
        } else {
            button->SetText((std::to_wstring(smsCountdown_[slot]) + L"s").c_str());
            --smsCountdown_[slot];
        }
        return;
    }
}

// ---- QR code ----

void UserLoginWindow::requestQrCode() {
    // forQrCode numbers the request, so when several are under way only the newest one's answer
    // reaches onQrPicture.
    gatuGenerateQrCode(UserLoginGatuHandler::forQrCode(m_hWnd, replies()));
}

void UserLoginWindow::onQrPicture(const std::string& url, const std::string& token) {
    // Replaced before polling is started. A chain already running needs no restart, as it reads
    // the token when it sends its next poll.
    qrLoginToken_ = token;
    if (!qrImageLoader_) qrImageLoader_ = std::make_unique<CVImage>();
    qrImageLoader_->load(this, url, 0, 0);
    startQrPolling();
}

void UserLoginWindow::startQrPolling() {
    // One chain: a poll armed or awaiting its answer goes on (with whatever token is current then).
    if (!pollingAllowed_ || pollBusy_ || m_hWnd == nullptr) return;
    // Stays set from arming the timer until an answer or a failure comes in, not just until the
    // timer fires. Each handler of a poll's outcome must clear it, or polling never resumes.
    pollBusy_ = true;
    ::SetTimer(m_hWnd, kQrPollTimer, kQrPollDelayMs, nullptr);
}

void UserLoginWindow::pollQrCodeOnce() {
    // Polling may have been switched off after the timer was armed, for instance by a password
    // sign-in that succeeded meanwhile.
    if (!pollingAllowed_) {
        pollBusy_ = false;
        return;
    }
    gatuQrCodeLogin(qrLoginToken_, newHandler());
}

void UserLoginWindow::onImageLoaded(const std::wstring& path, int32_t) {
    // Only the path is kept and a message posted, because applyQrImage destroys the loader, which
    // must not happen inside the loader's own callback.
    qrImagePath_ = path;
    ::PostMessageW(m_hWnd, kMsgApplyQrImage, 0, 0);
}

void UserLoginWindow::applyQrImage() {
    qrImageLoader_.reset();
    // No path means no picture: the code shown before stays.
    if (qrImagePath_.empty()) return;
    if (CControlUI* code = control(L"login_code")) code->SetBkImage(qrImagePath_.c_str());
}

void UserLoginWindow::showQrScanned() {
    if (!qrPollingConfirmed) return;
    // All controls are checked before any is changed, so an incomplete layout never ends up half
    // in one view and half in the other.
    for (const wchar_t* name : {L"scan_success", L"login_code", L"login_scode_normal", L"code_tip",
                                L"login_sucess_pic", L"sucess_tip", L"login_code_return"})
        if (!control(name)) return;
    setText(L"scan_success", L"扫码成功");
    for (const wchar_t* name : {L"login_code", L"login_scode_normal", L"code_tip"}) setVisible(name, false);
    for (const wchar_t* name : {L"login_sucess_pic", L"sucess_tip", L"login_code_return"})
        setVisible(name, true);
}

void UserLoginWindow::showQrExpired() {
    for (const wchar_t* name : {L"scan_success", L"login_code", L"login_scode_normal", L"login_sucess_pic",
                                L"sucess_tip", L"login_code_return", L"code_fail_show"})
        if (!control(name)) return;
    setText(L"scan_success", L"扫码登录");
    // The code may have expired after it was scanned, so the view goes back from "scanned" to the
    // code, with the failure notice shown on it.
    for (const wchar_t* name : {L"login_scode_normal", L"login_code"}) setVisible(name, true);
    for (const wchar_t* name : {L"login_sucess_pic", L"sucess_tip", L"login_code_return"})
        setVisible(name, false);
    setText(L"code_fail_text", kQrExpiredText);
    setVisible(L"code_fail_show", true);
}

bool UserLoginWindow::showQrFailure(const std::string& message) {
    // False tells the caller that nothing was shown, so it can report the failure another way.
    if (!control(L"code_fail_show") || !control(L"code_fail_text")) return false;
    setText(L"code_fail_text", message.empty() ? kRequestFailed : plat::utf8ToWide(message));
    setVisible(L"code_fail_show", true);
    return true;
}

void UserLoginWindow::onQrReturn() {
    for (const wchar_t* name : {L"scan_success", L"login_code", L"login_scode_normal", L"login_sucess_pic",
                                L"code_tip", L"sucess_tip", L"login_code_return"})
        if (!control(name)) return;
    setText(L"scan_success", L"扫码登录");
    setVisible(L"login_code", true);
    setVisible(L"login_scode_normal", true);
    setVisible(L"login_sucess_pic", false);
    setVisible(L"code_tip", true);
    setVisible(L"sucess_tip", false);
    setVisible(L"login_code_return", false);
    // Set before the new code is requested. A poll for the old code may still be answered
    // "scanned"; showQrScanned ignores it until a "waiting" answer sets the flag again.
    setQrPollingConfirmed(false);
    requestQrCode();
}

void UserLoginWindow::dismissScanTip() {
    // Makes repeated calls harmless: several replies and the page toggle all call this, and only
    // the first one after the hint was shown changes anything.
    if (!scanTipShown_) return;
    IniStore::setSettingString(kHintSection, kScanHintKey, "1");
    setVisible(L"check_code_tip", false);
    if (CControlUI* tipText = control(L"code_tip_show")) {
        tipText->SetFixedWidth(150);
        tipText->SetText(kScanWhere.c_str());
        static_cast<CLabelUI*>(tipText)->SetTextColor(kHintColor);
    }
    scanTipShown_ = false;
}

void UserLoginWindow::toggleLoginWay() {
    auto* button = static_cast<CButtonUI*>(control(L"change_login_way"));
    if (button == nullptr) return;
    // Chosen from the state before the switch: leaving the QR page gives the button the QR
    // picture, so it shows where the next click leads.
    const wchar_t* file =
        qrPageShown_ ? L"image\\login\\login_qrcode.png" : L"image\\login\\login_manual.png";
    // One file holds the three button states side by side, each 76 by 76. The source is left, top,
    // right, bottom, so "76,0,152,76" cuts out the middle one.
    auto descriptor = [file](const wchar_t* source) {
        return std::wstring(L"file='") + file + L"' source='" + source + L"'";
    };
    button->SetNormalImage(descriptor(L"0,0,76,76").c_str());
    button->SetHotImage(descriptor(L"76,0,152,76").c_str());
    button->SetPushedImage(descriptor(L"152,0,228,76").c_str());
    if (qrPageShown_) {
        qrPageShown_ = false;
        setVisible(L"login_manal_page", true);
        setVisible(L"login_code_page", false);
    } else {
        qrPageShown_ = true;
        setVisible(L"login_manal_page", false);
        setVisible(L"login_code_page", true);
        dismissScanTip();
    }
    // The first toggle in either direction ends the account hint, since the user has found the
    // switch it belongs to.
    if (accountTipShown_) {
        setVisible(L"mobile_account_tip", false);
        accountTipShown_ = false;
        IniStore::setSettingString(kHintSection, kAccountHintKey, "1");
    }
}

// ---- registration ----

void UserLoginWindow::showUnregisteredPage() {
    for (const wchar_t* name :
         {L"login_unregister_page", L"login_by_username_num_page", L"new_user_register_page", L"phone_num"})
        if (!control(name)) return;
    setVisible(L"login_unregister_page", true);
    setVisible(L"login_by_username_num_page", false);
    // Filled before switchMode, whose button update reads phone_num: with the text still empty,
    // the page's send-code button would come up disabled.
    setText(L"phone_num", plat::utf8ToWide(getMobileNumber()));
    switchMode(Mode::Unregistered);
}

void UserLoginWindow::showPasswordPage() {
    if (mode_ == Mode::Register) {
        // Noted while mode_ still names the page the code was verified on; switchMode below
        // overwrites it. submitRegistration and the return buttons depend on this value.
        registerOrigin_ = Mode::Register;
        setVisible(L"new_user_register_page", false);
    } else if (mode_ == Mode::Unregistered) {
        registerOrigin_ = Mode::Unregistered;
        setVisible(L"login_unregister_page", false);
    }
    if (control(L"password_set_page")) {
        setVisible(L"password_set_page", true);
        switchMode(Mode::SetPassword);
    }
}

// ---- countries ----

void UserLoginWindow::fetchCountryCodesIfNeeded() {
    // Called each time a page with a country button opens, but it asks the service only while the
    // list is empty, so a failed fetch is tried again on the next visit.
    if (countryCodeByName().empty()) gatuGetCountryCode(newHandler());
}

void UserLoginWindow::showCountryPopup(const wchar_t* buttonName) {
    const bool mobile = equalsNoCase(CDuiString(buttonName), L"mobile_country_code");
    const std::wstring& current = mobile ? mobileDialCode_ : registerDialCode_;
    CControlUI* button = control(mobile ? L"mobile_country_code" : L"new_user_country_code");
    if (button == nullptr) return;
    // Run at every opening rather than once: the countries may have arrived since the popup was
    // made, and the marked entry must follow the current choice.
    auto fill = [&] {
        std::vector<std::pair<std::string, std::string>> rows(countryCodeByName().begin(),
                                                              countryCodeByName().end());
        countryPopup_->setItemsFromMap(rows, current);
    };
    if (!countryPopup_) {
        countryPopup_ = newCommonPopList();
        // The list outlives the window's handle (it goes with this object): a choice arriving after the
        // window's end is dropped by the lifeline.
        countryPopup_->create(m_hWnd,
                              lifeline_.guard([this](const std::wstring& row) { onCountryChosen(row); }));
        // Clicks on the button alternate: the first creates and opens the list, the next hides it,
        // and a later one shows it again with fresh rows.
        fill();
    } else if (countryPopup_->isVisible()) {
        countryPopup_->hide();
        return;
    } else {
        countryPopup_->show();
        fill();
    }
    const RECT& area = button->GetPos();
    // The list opens 5 pixels below the button. With top 100 and bottom 130, y starts at 105, is
    // converted to screen coordinates, and gains the height of 30, which matches client y 135.
    POINT point{area.left, area.top + 5};
    ::ClientToScreen(m_hWnd, &point);
    point.y += area.bottom - area.top;
    countryPopup_->popupAt(point, m_hWnd, 160);
}

void UserLoginWindow::onCountryChosen(const std::wstring& row) {
    const auto country = countryForRow(row);
    // A row that matches no known country changes nothing.
    if (!country) return;
    const std::wstring code = plat::utf8ToWide(country->code);
    // The list does not say which button opened it, so the choice goes to the current page. The
    // code is what the button shows and the prefix is what calls send; they must be set together,
    // or the page would show one country and use another.
    if (mode_ == Mode::Mobile) {
        mobileCountryCode_ = country->prefix;
        mobileDialCode_ = code;
        setText(L"mobile_country_code", code);
    } else if (mode_ == Mode::Register) {
        registerDialCode_ = code;
        registerCountryCode_ = country->prefix;
        setText(L"new_user_country_code", code);
    }
}
