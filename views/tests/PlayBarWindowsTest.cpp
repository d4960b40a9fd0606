// The play bar's work with the player's own windows, over the views fixture (real engine, play lists,
// settings, service songs): the desktop lyric reopened at start-up, the lyric button, the saved place of
// the desktop lyric, the picture toggling the full-screen player through a slide, pages closing it, and
// the switch between the main window and the mini player.
#include <gtest/gtest.h>

#include "CVSettingsCache.h"
#include "DesktopLyricWindow.h"
#include "FullPlayWindow.h"
#include "IniStore.h"
#include "LyricLabel.h"
#include "LyricList.h"
#include "MiniModeWindow.h"
#include "PlayPanelHelper.h"
#include "ScaledSizes.h"
#include "ViewsFixture.h"

using namespace DuiLib;
namespace dt = dui::testing;

namespace views_test {
namespace {

class PlayBarWindows : public ViewsTest {
protected:
    std::wstring image(const wchar_t* name) {
        auto* button = static_cast<CButtonUI*>(control(name)->GetInterface(L"Button"));
        return button != nullptr ? std::wstring(button->GetNormalImage()) : L"";
    }
    RECT rectOf(HWND w) {
        RECT r{};
        ::GetWindowRect(w, &r);
        return r;
    }
    // The lyric button's glyph colour; it carries no picture over its glyph.
    DWORD lyricColour() {
        EXPECT_EQ(image(L"PlayPanel_Lyric"), L"");
        EXPECT_EQ(std::wstring(control(L"PlayPanel_Lyric")->GetText().GetData()), L"词");
        return static_cast<CLabelUI*>(control(L"PlayPanel_Lyric")->GetInterface(L"Label"))->GetTextColor();
    }
    static std::wstring title(HWND window) {
        wchar_t text[64] = {};
        ::GetWindowTextW(window, text, 64);
        return text;
    }
    static constexpr DWORD kOpenColour = 0xFFFF410F;    // the accent
    static constexpr DWORD kHiddenColour = 0xFF4A4A4A;  // the skin's
};

TEST_F(PlayBarWindows, ALyricLeftOpenOpensAgainWithoutReportOrWrite) {
    setInfo("USER_LYRIC_STATUS", "1");
    PlayPanelHelper* bar = openHost();
    ASSERT_NE(bar->desktopLyricWindow(), nullptr);
    EXPECT_TRUE(bar->desktopLyricWindow()->isShown());
    EXPECT_TRUE(bar->showDesktopLyric(false, true));
    EXPECT_TRUE(tracking->of("lyricBtn").empty());
    EXPECT_EQ(lyricColour(), kOpenColour);
}

TEST_F(PlayBarWindows, LyricButtonShowsAndHidesTheDesktopLyric) {
    openHost();
    EXPECT_FALSE(bar()->showDesktopLyric(false, true));
    click(L"PlayPanel_Lyric");
    DesktopLyricWindow* lyric = bar()->desktopLyricWindow();
    ASSERT_NE(lyric, nullptr);
    EXPECT_TRUE(lyric->isShown());
    EXPECT_TRUE(::IsWindowVisible(lyric->GetHWND()));
    EXPECT_EQ(IniStore::getInfoInt("corvo", "USER_LYRIC_STATUS", 0), 1);
    EXPECT_EQ(lyricColour(), kOpenColour);
    EXPECT_EQ(title(lyric->GetHWND()), L"鸣鹊音乐") << "titled as desktops list the program";
    click(L"PlayPanel_Lyric");
    EXPECT_FALSE(lyric->isShown());
    EXPECT_EQ(IniStore::getInfoInt("corvo", "USER_LYRIC_STATUS", 1), 0);
    EXPECT_EQ(lyricColour(), kHiddenColour);
    EXPECT_EQ(tracking->summaries("lyricBtn"),
              (std::vector<std::string>{"playbar:status=open", "playbar:status=close"}));
    // Its own close button hides it and tells the bar.
    click(L"PlayPanel_Lyric");
    ::SendMessageW(lyric->GetHWND(), WM_NULL, 0, 0);
    TNotifyUI msg;
    msg.sType = DUI_MSGTYPE_CLICK;
    msg.pSender = dt::findControl(lyric->GetHWND(), L"Close");
    lyric->OnClick(msg);
    EXPECT_FALSE(bar()->showDesktopLyric(false, true));
    EXPECT_EQ(lyricColour(), kHiddenColour);
    EXPECT_EQ(IniStore::getInfoInt("corvo", "USER_LYRIC_STATUS", 1), 0);
}

TEST_F(PlayBarWindows, SavedPlaceOfTheDesktopLyric) {
    struct Case {
        const char* saved;
        bool centred;
        RECT expected;  // left, top, width, height (-1: the window's own)
    };
    const Case cases[] = {
        {"100,200", false, {100, 200, -1, -1}},
        {"10,20,410,170", false, {10, 20, 400, 150}},
        // Lower than the controls over two lines of lyric: as high as they need.
        {"10,20,410,120", false, {10, 20, 400, 130}},
        {" -5, +7px", false, {-5, 7, -1, -1}},
        {"5", true, {}},
        {"1,2,3", true, {}},
        {"a,b", true, {}},
        {"99999999999,1", true, {}},
        {"10,20,10,120", true, {}},
        {"", true, {}},
    };
    openHost();
    click(L"PlayPanel_Lyric");
    DesktopLyricWindow* lyric = bar()->desktopLyricWindow();
    ASSERT_NE(lyric, nullptr);
    HWND w = lyric->GetHWND();
    ::SetWindowPos(w, nullptr, 0, 0, 800, 130, SWP_NOZORDER | SWP_NOMOVE);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.saved);
        ::SetWindowPos(w, nullptr, 3, 3, 800, 130, SWP_NOZORDER);
        setInfo("USER_DESKTOP", c.saved);
        bar()->placeDesktopLyricWindow();
        const RECT r = rectOf(w);
        if (c.centred) {
            EXPECT_NE(r.left, 3);
            EXPECT_EQ(r.right - r.left, 800);
        } else {
            EXPECT_EQ(r.left, c.expected.left);
            EXPECT_EQ(r.top, c.expected.top);
            EXPECT_EQ(r.right - r.left, c.expected.right < 0 ? 800 : c.expected.right);
            EXPECT_EQ(r.bottom - r.top, c.expected.bottom < 0 ? 130 : c.expected.bottom);
        }
    }
}

TEST_F(PlayBarWindows, TheFirstOpenGoesToTheSavedPlace) {
    setInfo("USER_DESKTOP", "200,300");
    openHost();
    click(L"PlayPanel_Lyric");
    DesktopLyricWindow* lyric = bar()->desktopLyricWindow();
    ASSERT_NE(lyric, nullptr);
    const RECT r = rectOf(lyric->GetHWND());
    EXPECT_EQ(r.left, 200) << "making the window does not overwrite the place it is to take";
    EXPECT_EQ(r.top, 300);
}

TEST_F(PlayBarWindows, PictureTogglesTheFullPlayWindowOnePressASlide) {
    serveAndQueue(2);
    openHost();
    click(L"PlayPanel_SongPicture");
    FullPlayWindow* full = bar()->fullPlayWindow();
    ASSERT_NE(full, nullptr);
    HWND window = full->GetHWND();
    EXPECT_TRUE(bar()->isFullPlayBusy());
    EXPECT_EQ(bar()->getFullPlayWindowHandle(), window);
    EXPECT_EQ(control(L"playbar_line")->GetBkColor(), 0xFFF2F2F2u);
    bar()->toggleFullPlayWindow(false);  // a second press within the slide
    EXPECT_EQ(bar()->fullPlayWindow(), full);
    ASSERT_TRUE(pumpUntil([&] { return !bar()->isFullPlayBusy(); }));
    EXPECT_TRUE(full->isSettled());
    // It covers the host's client area above the bar.
    POINT origin{0, 0};
    ::ClientToScreen(host->GetHWND(), &origin);
    const RECT r = rectOf(window);
    EXPECT_EQ(r.left, origin.x);
    EXPECT_EQ(r.top, origin.y);

    bar()->toggleFullPlayWindow(false);
    EXPECT_EQ(control(L"playbar_line")->GetBkColor(), 0xFFE1E1E1u) << "back to the skin's colour";
    ASSERT_TRUE(pumpUntil([&] { return !::IsWindow(window); }));
    EXPECT_EQ(bar()->fullPlayWindow(), nullptr);
    EXPECT_FALSE(bar()->isFullPlayOpen());
    EXPECT_EQ(tracking->summaries("sleepPlayBtn"),
              (std::vector<std::string>{"playbar:status=open", "playbar:status=close"}));
}

TEST_F(PlayBarWindows, AWindowClosedByItsOwnButtonLeavesTheBarReadyForTheNext) {
    serveAndQueue(1);
    openHost();
    click(L"PlayPanel_SongPicture");
    FullPlayWindow* full = bar()->fullPlayWindow();
    ASSERT_NE(full, nullptr);
    HWND window = full->GetHWND();
    ASSERT_TRUE(pumpUntil([&] { return full->isSettled() && !bar()->isFullPlayBusy(); }));
    dt::render(window);
    dt::click(window, dt::centerOf(dt::findControl(window, L"full_Scale")));
    ASSERT_TRUE(pumpUntil([&] { return !::IsWindow(window); }));
    EXPECT_EQ(bar()->fullPlayWindow(), nullptr);
    EXPECT_FALSE(bar()->isFullPlayOpen());
    EXPECT_FALSE(bar()->isFullPlayBusy());
    EXPECT_EQ(control(L"playbar_line")->GetBkColor(), 0xFFE1E1E1u);
    settle();  // ticks and song notices reach no dead window
    click(L"PlayPanel_SongPicture");
    ASSERT_NE(bar()->fullPlayWindow(), nullptr) << "the next click opens a new window";
    ASSERT_TRUE(pumpUntil([&] { return !bar()->isFullPlayBusy(); }));
    // Its close button asks the main window, which asks the bar.
    window = bar()->fullPlayWindow()->GetHWND();
    dt::render(window);
    dt::click(window, dt::centerOf(dt::findControl(window, L"closefullplaybtn")));
    ASSERT_TRUE(pumpUntil([&] { return !::IsWindow(window); }));
    EXPECT_EQ(bar()->fullPlayWindow(), nullptr);
}

TEST_F(PlayBarWindows, APageLinkClosesOnlyAnOpenFullPlayWindow) {
    ServedSong song;
    song.name = "Song";
    song.artistId = "ar1";
    song.artistName = "Artist";
    serve("s1", song);
    queueSongs({"s1"});
    openHost();
    bar()->openArtistPage();
    EXPECT_EQ(bar()->fullPlayWindow(), nullptr);
    EXPECT_TRUE(tracking->of("sleepPlayBtn").empty());
    click(L"PlayPanel_SongPicture");
    ASSERT_TRUE(pumpUntil([&] { return !bar()->isFullPlayBusy(); }));
    HWND window = bar()->fullPlayWindow()->GetHWND();
    bar()->openArtistPage();
    ASSERT_TRUE(pumpUntil([&] { return !::IsWindow(window); }));
}

TEST_F(PlayBarWindows, MainWindowAndMiniPlayerTakeTurns) {
    openHost();
    HWND main = host->GetHWND();
    ::ShowWindow(main, SW_MAXIMIZE);
    bar()->toggleMainWindow();
    MiniModeWindow* mini = MiniModeWindow::existing();
    ASSERT_NE(mini, nullptr);
    EXPECT_TRUE(::IsWindowVisible(mini->GetHWND()));
    EXPECT_EQ(title(mini->GetHWND()), L"鸣鹊音乐") << "titled as desktops list the program";
    EXPECT_FALSE(::IsWindowVisible(main));
    EXPECT_TRUE(homeWindow.hidden);
    bar()->toggleMainWindow();
    EXPECT_FALSE(::IsWindowVisible(mini->GetHWND()));
    EXPECT_TRUE(::IsWindowVisible(main));
    EXPECT_TRUE(::IsZoomed(main)) << "back maximised";
    EXPECT_FALSE(homeWindow.hidden);
}

// The real engine plays a song whose word-timed lyric comes from the loopback service: the desktop lyric
// in two-line mode fills the current line from the left with the next line waiting in the other row, and
// the full-screen player slides over the host above the bar and follows the same lyric.
TEST_F(PlayBarWindows, PlayingSongDrivesTheDesktopLyricAndTheFullPlayWindow) {
    // The last line starts after the two-second song: once the second line is reached it stays the
    // current one, so a slow machine cannot pass the moment the test looks at.
    routes.add("/lyric/song.wrc", "[00:00.05]<500>AA<500>BB\n[00:01.05]<400>CC<400>DD\n[00:09.00]<100>EE\n");
    ServedSong song;
    song.name = "Tone";
    song.lyricPath = "/lyric/song.wrc";
    song.lyricType = 3;
    serve("s1", song);
    CVSettingsCache::setLyricAlign(1);
    openHost();
    click(L"PlayPanel_Lyric");
    DesktopLyricWindow* lyric = bar()->desktopLyricWindow();
    ASSERT_NE(lyric, nullptr);
    queueSongs({"s1"}, 0, true);
    ASSERT_TRUE(pumpUntil([&] { return lyric->lyric() != nullptr && lyric->lyric()->lineCount() == 3; }));
    LyricLabel* first = lyric->label(L"lyric_r1");
    LyricLabel* second = lyric->label(L"lyric_r2");
    auto textOf = [](LyricLabel* l) { return std::wstring(l->GetText().GetData()); };
    auto leftEdge = [](LyricLabel* l) {
        const RECT pos = l->GetPos();
        return ((pos.right - pos.left) - static_cast<int>(l->measureTextWidth(nullptr))) / 2;
    };
    // First moment: the first line partly sung in the first row, the second waiting below.
    ASSERT_TRUE(
        pumpUntil([&] { return textOf(first) == L"AABB" && first->highlightWidth() > leftEdge(first) + 2; }));
    EXPECT_EQ(textOf(second), L"CCDD");
    EXPECT_EQ(second->highlightWidth(), 0);
    const int sungEarly = first->highlightWidth();
    EXPECT_LT(sungEarly, leftEdge(first) + static_cast<int>(first->measureTextWidth(nullptr)));
    // Second moment: the second line sung in the second row, the third waiting above.
    ASSERT_TRUE(pumpUntil(
        [&] { return textOf(second) == L"CCDD" && second->highlightWidth() > leftEdge(second) + 2; }));
    EXPECT_EQ(textOf(first), L"EE");

    // The full-screen player over the host's client area above the bar, following the lyric.
    click(L"PlayPanel_SongPicture");
    FullPlayWindow* full = bar()->fullPlayWindow();
    ASSERT_NE(full, nullptr);
    ASSERT_TRUE(pumpUntil([&] { return full->isSettled(); }));
    RECT client{};
    ::GetClientRect(host->GetHWND(), &client);
    RECT r{};
    ::GetWindowRect(full->GetHWND(), &r);
    EXPECT_EQ(r.bottom - r.top, client.bottom - scaledPlayPanelHeight());
    // Its list moves on with the engine's ticks.
    ASSERT_TRUE(pumpUntil(
        [&] { return full->lyricList()->GetCount() == 3 && full->lyricList()->currentIndex() > 0; }));

    // "full_Scale", then the picture opens it again.
    HWND window = full->GetHWND();
    dt::render(window);
    dt::click(window, dt::centerOf(dt::findControl(window, L"full_Scale")));
    ASSERT_TRUE(pumpUntil([&] { return !::IsWindow(window); }));
    click(L"PlayPanel_SongPicture");
    ASSERT_NE(bar()->fullPlayWindow(), nullptr);
    ASSERT_TRUE(pumpUntil([&] { return bar()->fullPlayWindow() && bar()->fullPlayWindow()->isSettled(); }));
}

}  // namespace
}  // namespace views_test
