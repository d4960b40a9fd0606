// The tray menu's two choices: show the window, quit.
#include "MiniTrayMenuHandler.h"

#include "CorvoHome.h"

void MiniTrayMenuHandler::onPopItemClick(DuiLib::TNotifyUI& msg) {
    if (msg.pSender == nullptr) return;
    const DuiLib::CDuiString name = msg.pSender->GetName();
    if (name == L"exitCrvoClient") {
        m_home.quit();
    } else if (name == L"showMainWindow") {
        MiniPlayer* mini = player_views::miniPlayer();
        // While the main window is hidden and a mini player exists, the mini player comes forward
        // instead. Without a mini player the main window is shown, even if it was hidden.
        if (m_home.isMainWindowHidden() && mini != nullptr) {
            ::ShowWindow(m_home.GetHWND(), SW_HIDE);
            mini->show();
            mini->refreshDesktopLyricButton();
        } else {
            ::ShowWindow(m_home.GetHWND(), SW_SHOW);
            // The play bar may be absent, hence the test.
            if (PlayBar* bar = m_home.getPlayPanel()) bar->setFullPlayWindowVisible(true);
        }
    }
}
