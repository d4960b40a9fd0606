// The sign-in window's country list, shown as the shell's CommonPopWindow.
#pragma once

#include "CommonPopList.h"
#include "CommonPopWindow.h"
#include "HeldWindow.h"

// A common pop list on a CommonPopWindow: the rows keep the order they are given in (the caller sorts
// them), each the name followed by its value. A window that ended without the list's help (Escape in it,
// the window manager) is made anew, for the same owner and handler, when the list is filled or shown
// next.
class ShellCommonPopList : public CommonPopList {
public:
    void create(HWND owner, ChoiceHandler onChoice) override;
    void setItemsFromMap(const std::vector<std::pair<std::string, std::string>>& items,
                         const std::wstring& selectedValue) override;
    void popupAt(POINT point, HWND owner, int width) override;
    void popupAtMost(POINT point, HWND owner, int width, int maxHeight) override;
    bool isVisible() override;
    void show() override;
    void hide() override;

    // The window while it lives.
    CommonPopWindow* window() const { return m_window.get(); }

private:
    // Makes the window when the one made before has ended; false when there is none.
    bool ensureWindow();

    HeldWindow<CommonPopWindow> m_window;
    HWND m_owner = nullptr;
    ChoiceHandler m_onChoice;
};

// Makes every common pop list the windows ask for a ShellCommonPopList. Start-up, main thread.
void installShellCommonPopList();
