// The feedback form: a category, the question or suggestion and a contact (mobile number or e-mail
// address), sent through the gateway's feedback call. It closes with a toast when the service confirms
// and shows the service's error text when it does not. Run modally by the settings page; main thread.
#pragma once

#include "AccountReplies.h"
#include "DuiLib.h"
#include "Lifeline.h"

class FeedbackWindow : public DuiLib::WindowImplBase, public AccountReplies {
public:
    static constexpr DWORD kEnabledColor = 0xFFFF410F;
    static constexpr DWORD kHotColor = 0xFFEA3B0D;
    static constexpr DWORD kDisabledColor = 0xFFF2F2F2;

    ~FeedbackWindow() override;

    const wchar_t* GetWindowClassName() const override { return L"FeedbackWindow"; }
    DuiLib::CDuiString GetSkinFolder() override { return L""; }
    DuiLib::CDuiString GetSkinFile() override { return L"xml\\feedback_window.xml"; }
    void InitWindow() override;
    void Notify(DuiLib::TNotifyUI& msg) override;
    LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override;
    LRESULT OnMouseMove(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) override;
    void OnFinalMessage(HWND window) override;

    // Sends the form; a confirmation arrives as a message, a failure as onCallFailed.
    void send();

    // AccountReplies: the service's error text under the form.
    void onCallFailed(const LoginFailure& failure) override;

private:
    DuiLib::CControlUI* control(const wchar_t* name) { return m_PaintManager.FindControl(name); }
    void updateSendButton(bool categoryChosen);

    DuiLib::CWndShadow* shadow_ = nullptr;
    // Ends at the window's final message: a failure arriving later is dropped.
    Lifeline lifeline_;
};
