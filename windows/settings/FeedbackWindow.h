// The feedback form: a category, the question or suggestion and a contact (mobile number or e-mail
// address), sent through the gateway's feedback call. It closes with a toast when the service confirms
// and shows the service's error text when it does not. Run modally by the settings page; main thread.
#pragma once

#include "DuiLib.h"

class FeedbackWindow : public DuiLib::WindowImplBase {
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

    // Sends the form; the answer arrives as a message.
    void send();

private:
    DuiLib::CControlUI* control(const wchar_t* name) { return m_PaintManager.FindControl(name); }
    void updateSendButton(bool categoryChosen);

    DuiLib::CWndShadow* shadow_ = nullptr;
};
