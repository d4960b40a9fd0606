// The toast: a borderless window with one label, sized to its text, that cannot be dragged.
#pragma once

#include <string>

#include "DuiLib.h"

class ToastWindow : public DuiLib::WindowImplBase {
public:
    void setToastText(const std::wstring& text);

    void InitWindow() override;
    void OnFinalMessage(HWND window) override;
    UINT GetClassStyle() const override;
    LRESULT OnNcHitTest(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) override;
    LRESULT OnSetFocus(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) override;

protected:
    const wchar_t* GetWindowClassName() const override;
    DuiLib::CDuiString GetSkinFolder() override;
    DuiLib::CDuiString GetSkinFile() override;

private:
    DuiLib::CControlUI* m_window = nullptr;
    DuiLib::CLabelUI* m_text = nullptr;
};
