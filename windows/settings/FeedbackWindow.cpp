// The feedback form: its fields, sending it, and the reply.
#include "FeedbackWindow.h"

#include <memory>

#include "GatuCalls.h"
#include "ToastPresenter.h"
#include "UserLoginGatuHandler.h"
#include "WinUtf.h"
#include "WindowMessages.h"

using namespace DuiLib;

namespace {

// Runs the feedback form from its first state to the reply. Notify re-checks the send button on
// each category click and text change, and a click on the button goes to send, which passes the
// fields to the gateway with a reply handler. A confirmation comes back as kMsgFeedbackSent and
// closes the window with a toast; a failure comes through onCallFailed and leaves the form open
// with the error shown. The lifeline and the shadow both end in OnFinalMessage.
const wchar_t kSendFailed[] = L"接口请求出错！";

// The category radios in the order their codes "1" to "6" are tested.
const wchar_t* const kCategories[6] = {L"recommendations_feedback", L"musician_feedback",
                                       L"function_feedback",        L"VIP_feedback",
                                       L"account_feedback",         L"others_feedback"};

// Names are compared without regard to case, as Notify does for the other buttons.
bool isCategory(const CDuiString& name) {
    for (const wchar_t* category : kCategories)
        if (name.CompareNoCase(category) == 0) return true;
    return false;
}

// A contact of digits only is a phone number; anything else is an e-mail address.
bool isPhone(const std::string& contact) {
    // An empty contact also returns true here; updateSendButton keeps the button disabled while
    // the contact is empty.
    for (char c : contact)
        if (c < '0' || c > '9') return false;
    return true;
}

}  // namespace

// Covers a window that never reached OnFinalMessage; after that call shadow_ is null and this
// delete does nothing.
FeedbackWindow::~FeedbackWindow() { delete shadow_; }

void FeedbackWindow::InitWindow() {
    // Preselects the first category without raising an event, so one radio is chosen from the
    // start.
    if (auto* first = static_cast<COptionUI*>(control(L"recommendations_feedback")))
        first->Selected(true, false);
    shadow_ = new CWndShadow;
    shadow_->Create(m_hWnd);
    shadow_->SetImage(L"image\\setting\\feedback_wnd.png");
    shadow_->SetShadowCorner({20, 13, 20, 27});
    shadow_->SetHoleOffset({0, 0, 0, 0});
    updateSendButton(false);
}

void FeedbackWindow::OnFinalMessage(HWND window) {
    // Ended first, so that no reply can reach the window while it is being torn down.
    lifeline_.end();
    // The window is gone, so the shadow cannot unhook itself.
    if (shadow_ != nullptr) m_PaintManager.RemoveMessageFilter(shadow_);
    delete shadow_;
    shadow_ = nullptr;
    WindowImplBase::OnFinalMessage(window);
}

// The button is enabled only with a category, a contact and a question. categoryChosen is true
// when a category click is being handled, so the result does not depend on whether that radio
// already reports itself as selected. A missing control leaves the button as it was.
void FeedbackWindow::updateSendButton(bool categoryChosen) {
    CControlUI* button = control(L"send_feedback");
    CControlUI* contact = control(L"mobile_email_feedback");
    CControlUI* question = control(L"questions_feedback");
    if (!button || !contact || !question || !control(L"feedback_error_tip_show") ||
        !control(L"feedback_close"))
        return;
    bool chosen = categoryChosen;
    for (const wchar_t* name : kCategories) {
        auto* radio = static_cast<COptionUI*>(control(name));
        if (!radio) return;
        chosen = chosen || radio->IsSelected();
    }
    const bool complete = chosen && !contact->GetText().IsEmpty() && !question->GetText().IsEmpty();
    button->SetEnabled(complete);
    button->SetBkColor(complete ? kEnabledColor : kDisabledColor);
}

void FeedbackWindow::Notify(TNotifyUI& msg) {
    // A notification may come without a sender; the empty name then matches no control.
    const CDuiString name = msg.pSender ? msg.pSender->GetName() : CDuiString();
    if (msg.sType == L"click") {
        if (name.CompareNoCase(L"feedback_close") == 0)
            Close(1);
        else if (name.CompareNoCase(L"send_feedback") == 0)
            send();
        else if (isCategory(name))
            updateSendButton(true);
    } else if (msg.sType == L"textchanged") {
        updateSendButton(false);
    }
}

void FeedbackWindow::send() {
    CControlUI* contactEdit = control(L"mobile_email_feedback");
    CControlUI* questionEdit = control(L"questions_feedback");
    if (!contactEdit || !questionEdit) return;
    // Stays "1", the first category, if no radio reports itself as selected.
    std::string category = "1";
    for (int i = 0; i < 6; ++i) {
        auto* radio = static_cast<COptionUI*>(control(kCategories[i]));
        if (!radio) return;
        if (radio->IsSelected()) {
            // Codes count from 1 while the array counts from 0: function_feedback at index 2 is
            // sent as "3".
            category = std::to_string(i + 1);
            break;
        }
    }
    const std::string content = plat::wideToUtf8(questionEdit->GetText().GetData());
    const std::string contact = plat::wideToUtf8(contactEdit->GetText().GetData());
    const bool phone = isPhone(contact);
    // Exactly one of the last two texts carries the contact: "13800" goes in the phone place with
    // an empty e-mail, "a@b" the other way round. The handler gets the window for the confirmation
    // message and a lifeline watch for the failure.
    gatuSendFeedback(category, content, phone ? contact : std::string(), phone ? std::string() : contact,
                     new UserLoginGatuHandler(m_hWnd, lifeline_.watch<AccountReplies>(this)));
}

LRESULT FeedbackWindow::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
    // The message still goes on to the base class after the close request.
    if (uMsg == kMsgFeedbackSent) {
        toastPresenter().postToast(L"发送成功");
        Close(1);
    }
    return WindowImplBase::HandleMessage(uMsg, wParam, lParam);
}

void FeedbackWindow::onCallFailed(const LoginFailure& failure) {
    // A failure without the service's own words still says that nothing was sent.
    if (CControlUI* tip = control(L"feedback_error_tip_show"))
        tip->SetText(failure.error.empty() ? kSendFailed : plat::utf8ToWide(failure.error).c_str());
}

LRESULT FeedbackWindow::OnMouseMove(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) {
    if (CControlUI* button = control(L"send_feedback"))
        if (button->IsEnabled()) {
            // The coordinates are signed 16-bit values: a low word of 0xFFFB is -5, not 65531,
            // when the cursor is left of the client area.
            const POINT cursor{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
            const RECT pos = button->GetPos();
            button->SetBkColor(::PtInRect(&pos, cursor) ? kHotColor : kEnabledColor);
        }
    return WindowImplBase::OnMouseMove(uMsg, wParam, lParam, bHandled);
}
