// What the player-window suites share: the build's resources, lyrics built in code, a host window that
// stands in for the main window (its handle, its slide side, the messages and calls it gets), a play
// bar that records what the windows tell it, and playback that the tests drive.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "AnimationWindow.h"
#include "CVMusic.h"
#include "CorvoHomeDelegate.h"
#include "DuiLib.h"
#include "FakeMainWindow.h"
#include "FakeToasts.h"
#include "LoopbackServer.h"
#include "PlayBarLink.h"
#include "RecordingPlaybackCommands.h"
#include "TempDir.h"
#include "WindowPlayback.h"
#include "audio/AudioPlayer.h"
#include "lyric/Lyric.h"
#include "playlist/CVMusicPlaylistManagerDelegate.h"
#include "testing/DuiTesting.h"

namespace windows_test {

// Points the toolkit at the build's resources, resets input and focus, and sets one 1920 x 1080 screen
// whose work area ends 40 pixels above its bottom.
void useResources();

struct TimedLine {
    int startMs;
    std::string text;
    std::string translation = {};
    // Word-timed kinds: (duration, text) pairs; empty: one word of the whole text lasting 1000 ms.
    std::vector<std::pair<int, std::string>> words = {};
};
std::unique_ptr<Lyric> makeLyric(LyricKind kind, const std::vector<TimedLine>& lines);
// n line-timed lines "line 0".., line i starting at (i + 1) seconds.
std::unique_ptr<Lyric> numberedLyric(int n, LyricKind kind = LyricKind::Lrc);

// The main window's stand-in: a plain window registered for the hot-key actions, its AnimationWindow
// side, recording the custom messages, system commands and calls it gets.
class HostWindow : public DuiLib::WindowImplBase, public CorvoHomeDelegate, public AnimationWindow {
public:
    HWND open(int x = 100, int y = 100, int cx = 944, int cy = 672);
    void close();

    LRESULT HandleCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) override;
    LRESULT OnSysCommand(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) override;
    LRESULT OnKeyDown(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) override;

    // CorvoHomeDelegate
    void toggleFavorite() override {}
    bool showDesktopLyric(bool queryOnly) override;
    void toggleMainWindow() override { ++toggles; }

    // AnimationWindow
    void onAnimationBegin(int kind) override { begins.push_back(kind); }
    void onAnimationEnd(int kind) override { ends.push_back(kind); }
    HWND getWindowHandle() override { return m_hWnd; }

    size_t count(UINT message) const;

    std::vector<UINT> messages;
    std::vector<WPARAM> sysCommands;
    std::vector<WPARAM> keys;
    std::vector<int> begins;
    std::vector<int> ends;
    std::function<bool(bool queryOnly)> desktopLyric;
    std::function<void(UINT)> onMessage;
    int toggles = 0;

protected:
    const wchar_t* GetWindowClassName() const override { return L"ViewsTestHost"; }
    DuiLib::CDuiString GetSkinFolder() override { return L""; }
    DuiLib::CDuiString GetSkinFile() override {
        return L"<Window size=\"944,672\"><VerticalLayout bkcolor=\"#FFFFFFFF\"/></Window>";
    }
};

// The play bar as the windows see it.
class RecordingBar : public PlayBarLink {
public:
    CMyPlaySliderUI* positionSlider() override { return nullptr; }
    void openArtistPage() override { ++artistPages; }
    void openSongCommentPage() override { ++commentPages; }
    void onFullPlayWindowGone() override { ++fullPlayGone; }
    void setLyricButtonOpen(bool open) override { lyricButton.push_back(open); }

    int artistPages = 0;
    int commentPages = 0;
    int fullPlayGone = 0;
    std::vector<bool> lyricButton;
};

// Songs, a current index and play commands the tests drive; installed as the windows' playback.
class TestPlayback {
public:
    TestPlayback();
    ~TestPlayback();
    CVMusic* add(const std::string& id, const std::string& name, const std::string& singers,
                 const std::string& album = "", const std::string& lyricUrl = "", int lyricType = 0,
                 const std::string& coverUrl = "");
    // Makes song i current and tells the delegates (flag 1), as a song change does.
    void setCurrent(int index);
    // Empties the list and tells the delegates (flag 0).
    void clear();
    CVMusic* current() const;

    std::vector<std::unique_ptr<CVMusic>> songs;
    int currentIndex = -1;
    std::vector<CVMusicPlaylistManagerDelegate*> delegates;
    testsupport::RecordingPlaybackCommands commands;  // registered while this lives
    AudioPlayer player{static_cast<IRBMediaPlayer*>(nullptr)};
};

// Temp data folder with real settings, the main thread's queue, the build's resources, the host window
// as the main window, the recording bar as the live play bar, test playback, exact text metrics, and a
// loopback service for lyric and cover files (path -> reply; 404 otherwise).
class ViewsFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    void serve(const std::string& path, const std::string& body);
    // An LRC file of the lines "text@ms" (one line a pair).
    static std::string lrc(const std::vector<std::pair<int, std::string>>& lines);

    testsupport::TempDir data;
    testsupport::LoopbackServer server;
    HostWindow host;
    // The main window's handle and state as the windows below reach them (the handle is the host's),
    // and the toasts asked for.
    fakes::FakeMainWindow homeWindow;
    fakes::FakeToasts homeToasts;
    RecordingBar bar;
    std::unique_ptr<TestPlayback> playback;
    std::unique_ptr<dui::testing::FixedAdvanceText> metric;
    std::shared_ptr<std::chrono::steady_clock::time_point> now;

private:
    std::mutex mutex_;
    std::map<std::string, std::string> files_;
};

}  // namespace windows_test
