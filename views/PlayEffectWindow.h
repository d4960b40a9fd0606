// The sound-effect window: a small pop-up list of the twelve reverb presets above the play bar's effect
// button. A click applies the preset at once and stores it; losing the focus tells the owner (1149),
// whose play bar hides the window unless the pointer is over the button. The play bar holds it and
// destroys its window before releasing the object; OnFinalMessage never deletes it.
#pragma once

#include <memory>

#include "DuiLib.h"
#include "WindowMessages.h"

class PlayEffectWindow : public DuiLib::WindowImplBase {
public:
    static constexpr UINT kMsgFocusLost = kMsgEffectFocusLost;
    static constexpr DWORD kStyle = 0x96C80000;
    static constexpr DWORD kExStyle = 0x80;

    PlayEffectWindow() = default;
    ~PlayEffectWindow() override;

    // Creates, shows, focuses and places a new window above the button (a control of the owner window).
    static std::shared_ptr<PlayEffectWindow> popup(DuiLib::CControlUI* button, HWND owner);
    // Places an existing window above the button again; the remembered owner stays.
    static void placeAbove(PlayEffectWindow* window, DuiLib::CControlUI* button, HWND owner);

    DuiLib::CListUI* list() const { return m_list; }
    HWND owner() const { return m_owner; }

    void InitWindow() override;
    void Notify(DuiLib::TNotifyUI& msg) override;
    DuiLib::CControlUI* CreateControl(DuiLib::LPCTSTR className) override;
    LRESULT OnKillFocus(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) override;
    void OnFinalMessage(HWND window) override;

protected:
    DuiLib::LPCTSTR GetWindowClassName() const override { return L"PlayEffectWindow"; }
    DuiLib::CDuiString GetSkinFolder() override { return L""; }
    DuiLib::CDuiString GetSkinFile() override { return L"xml\\play_effect_window.xml"; }

private:
    void place(DuiLib::CControlUI* button, HWND owner);
    void onItemClick(DuiLib::TNotifyUI& msg);

    std::unique_ptr<DuiLib::CWndShadow> m_shadow;
    DuiLib::CListUI* m_list = nullptr;
    HWND m_owner = nullptr;
};
