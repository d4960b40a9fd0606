// The tray menu's choices: "showMainWindow" brings back the main window (or the mini player that
// replaces it), "exitCrvoClient" quits.
#pragma once

#include "ClickHandler.h"

class CorvoHome;

class MiniTrayMenuHandler : public ItemClickCallback {
public:
    explicit MiniTrayMenuHandler(CorvoHome& home) : m_home(home) {}
    void onPopItemClick(DuiLib::TNotifyUI& msg) override;

private:
    CorvoHome& m_home;
};
