// The sign-in window's country list, shown as the shell's CommonPopWindow.
#pragma once

#include <memory>

#include "CommonPopList.h"

class CommonPopWindow;

// A common pop list on a CommonPopWindow: the rows keep the order they are given in (the caller sorts
// them), each the name followed by its value.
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

    CommonPopWindow* window() const { return m_window.get(); }

private:
    std::shared_ptr<CommonPopWindow> m_window;
};

// Makes every common pop list the windows ask for a ShellCommonPopList. Start-up, main thread.
void installShellCommonPopList();
