// The main window's handle and state as a test sets them, and what the windows below asked of it,
// recorded (main thread, apart from the handle).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "MainWindowControl.h"

namespace fakes {

class FakeMainWindow : public MainWindowControl {
public:
    HWND GetHWND() override { return handle ? handle() : window; }
    int getMaximizedState() override { return maximizedState ? maximizedState() : 0; }
    void updateMaxRestoreButtons(bool maximized) override { maxRestoreButtons.push_back(maximized); }
    bool isMainWindowHidden() override { return hidden; }
    void setMainWindowHidden(bool value) override { hidden = value; }
    void quit() override { ++quits; }
    void updateThumbBarButtons(bool offerPlay) override { thumbBarOffersPlay.push_back(offerPlay); }
    void updateTrayTip(const std::wstring& text) override { trayTips.push_back(text); }

    HWND window = nullptr;
    // Set: the handle, asked for each time (a window the test makes again).
    std::function<HWND()> handle;
    // 1 while maximised; unset: never maximised.
    std::function<int()> maximizedState;
    bool hidden = false;
    int quits = 0;
    std::vector<bool> maxRestoreButtons;
    std::vector<bool> thumbBarOffersPlay;
    std::vector<std::wstring> trayTips;
};

}  // namespace fakes
