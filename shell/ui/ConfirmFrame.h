// The shell's small dialog with three faces: confirming the removal of all downloads (type 0, which
// tells its owner with message 1151), a download tip (1) and the progress of a local-music import (2).
// Closing destroys the window, not the object, which belongs to whoever made it.
#pragma once

#include <string>

#include "DuiLib.h"

class ConfirmFrame : public DuiLib::WindowImplBase {
public:
    static constexpr UINT kConfirmedMessage = WM_USER + 127;  // 1151

    ConfirmFrame() = default;
    ~ConfirmFrame() override;

    void setType(HWND owner, int type);
    void setProgress(int total, int done, const std::wstring& path);
    void confirm();
    int type() const { return m_type; }

    void Notify(DuiLib::TNotifyUI& msg) override;
    void InitWindow() override;
    void OnFinalMessage(HWND window) override;
    LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override;
    LRESULT OnMouseMove(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) override;
    UINT GetClassStyle() const override;

protected:
    const wchar_t* GetWindowClassName() const override;
    DuiLib::CDuiString GetSkinFolder() override;
    DuiLib::CDuiString GetSkinFile() override;

private:
    int m_type = 0;
    HWND m_owner = nullptr;
    DuiLib::CLabelUI* m_num = nullptr;
    DuiLib::CLabelUI* m_path = nullptr;
    DuiLib::CWndShadow* m_shadow = nullptr;
    bool m_confirmed = false;
};
