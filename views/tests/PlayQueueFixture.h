// What the play-queue and effect window suites add to the views fixture: the host window open (the play
// queue's parent), a queue of served songs "S0".. with covers, and the window kept as the play bar keeps
// it (its window destroyed before the object).
#pragma once

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "CVMusic.h"
#include "PlayListWindow.h"
#include "PlayPanelHelper.h"
#include "ViewsFixture.h"
#include "playlist/CVMusicPlaylistManager.h"

namespace views_test {

class PlayQueueTest : public ViewsTest {
protected:
    void SetUp() override {
        ViewsTest::SetUp();
        PlayListWindow::setAudioPlayer(player.get());
        ASSERT_NE(openHost(), nullptr);
    }
    void TearDown() override {
        closeWindow();
        // The play bar's own queue window goes with the host, and its list stops listening to the
        // player it was given while that is still the one the windows use.
        if (host) host->close();
        settle();
        PlayListWindow::setFullPlayCloser(nullptr);
        PlayListWindow::setAudioPlayer(nullptr);
        ViewsTest::TearDown();
    }

    HWND owner() const { return host->GetHWND(); }
    size_t postedToHost(UINT message) const {
        return static_cast<size_t>(
            std::count(host->customMessages.begin(), host->customMessages.end(), message));
    }

    // The main queue becomes `count` served songs "S0".. (singers, covers), the current one at `current`.
    void fillQueue(int count, int current) {
        std::vector<std::string> ids;
        for (int i = 0; i < count; ++i) {
            ids.push_back("S" + std::to_string(i));
            ServedSong song;
            song.name = "Song S" + std::to_string(i);
            song.singers = "Singer S" + std::to_string(i);
            serve(ids.back(), song);
        }
        queueSongs(ids, current, false);
        ASSERT_EQ(manager->getCurrentIndex(), current);
    }

    // Creates the play-queue window as the play bar does, beside the host, and lets its 200 ms timer run.
    void openWindow() {
        window = std::make_unique<PlayListWindow>();
        ASSERT_NE(window->Create(owner(), L"播放列表", PlayListWindow::kStyle, PlayListWindow::kExStyle,
                                 CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT),
                  nullptr);
        window->showBesideMainWindow();
        settle();
        dui::testing::render(hwnd());
        ::SendMessageW(hwnd(), WM_TIMER, PlayListWindow::kTimerShown, 0);
        dui::testing::render(hwnd());
    }
    void closeWindow() {
        if (window && ::IsWindow(hwnd())) ::DestroyWindow(hwnd());
        dui::testing::pump();
        window.reset();
    }
    HWND hwnd() const { return window->GetHWND(); }

    std::unique_ptr<PlayListWindow> window;
};

}  // namespace views_test
