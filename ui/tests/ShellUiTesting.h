// Shared pieces of the shell window tests: the build's resource folder, a plain owner window that
// records what is posted to it, and one screen.
#pragma once

#include <functional>
#include <vector>

#include "DuiLib.h"
#include "testing/DuiTesting.h"

namespace shell_test {

// Points the toolkit at the build's resources, resets input and focus, and sets one 1920 x 1080 screen
// whose work area ends 40 pixels above its bottom.
void useShellResources();

struct Posted {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};

class OwnerWindow : public DuiLib::WindowImplBase {
public:
    HWND open(int x = 100, int y = 100, int cx = 400, int cy = 300);
    LRESULT HandleCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) override;
    size_t count(UINT message) const;

    std::vector<Posted> posted;
    std::function<void(UINT_PTR)> onTimer;

protected:
    const wchar_t* GetWindowClassName() const override { return L"ShellTestOwner"; }
    DuiLib::CDuiString GetSkinFolder() override { return L""; }
    DuiLib::CDuiString GetSkinFile() override {
        return L"<Window size=\"400,300\"><VerticalLayout bkcolor=\"#FFFFFFFF\"/></Window>";
    }
};

}  // namespace shell_test
