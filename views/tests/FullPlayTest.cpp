// The full-screen player over a host main window: its slide in and out, the lyric and texts of the
// current song (a song change while a lyric is on its way never shows the old one), the cover from the
// loopback service, the window buttons and the double click acting on the main window, the main window
// following its moves, and every way it ends telling the play bar and forgetting its handle.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "CefRuntimeHooks.h"
#include "FullPlayWindow.h"
#include "LyricLabel.h"
#include "LyricList.h"
#include "PlayerWindowsTesting.h"
#include "ScaledSizes.h"
#include "TestPaths.h"

using namespace DuiLib;
namespace dt = dui::testing;
using windows_test::makeLyric;

namespace {

// Each test creates a FullPlayWindow as a popup of the host window and drives it by hand. step()
// moves the shared clock and pumps messages, and openSettled() runs the slide to its end, which
// most tests need because the window takes no ticks while it slides. Songs come from the playback
// object and files from the loopback server. What the window does to its surroundings is read back
// from the records kept by host, homeWindow and bar.
class FullPlay : public windows_test::ViewsFixture {
protected:
    void SetUp() override {
        ViewsFixture::SetUp();
        ::MoveWindow(host.GetHWND(), 100, 100, 944, 600, TRUE);
    }
    void TearDown() override {
        // Some tests end with the window already destroyed, so the handle is checked first. The
        // window points at the host, so it has to go before the base fixture does.
        if (window != nullptr && ::IsWindow(window)) ::DestroyWindow(window);
        dt::pump();
        ViewsFixture::TearDown();
    }
    FullPlayWindow* open() {
        // No test deletes this object. Once a test has seen the window close, it looks at the
        // handle and the records and no longer uses the pointer.
        auto* full = new FullPlayWindow(&host, homeWindow.getMaximizedState());
        window = full->Create(host.GetHWND(), FullPlayWindow::kTitle, WS_POPUP, WS_EX_TOOLWINDOW,
                              CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT);
        EXPECT_NE(window, nullptr);
        return full;
    }
    // One timer period of the slide.
    void step() {
        *now += std::chrono::milliseconds(1);
        plat::messages::pumpPending();
    }
    FullPlayWindow* openSettled() {
        FullPlayWindow* full = open();
        // The slide takes 15 steps, so 40 is ample and still ends the loop if the window never
        // settles.
        for (int i = 0; i < 40 && !full->isSettled(); ++i) step();
        EXPECT_TRUE(full->isSettled());
        return full;
    }
    void waitForLyric(FullPlayWindow* full) {
        // An ASSERT in a helper leaves only the helper: the failure is recorded, but the calling
        // test goes on.
        ASSERT_TRUE(dt::pumpUntil([&] { return !full->isLyricPending(); }, std::chrono::seconds(10)));
    }
    std::wstring text(const wchar_t* name) {
        return std::wstring(dt::findControl(window, name)->GetText().GetData());
    }
    bool visible(const wchar_t* name) { return dt::findControl(window, name)->IsVisible(); }
    void click(const wchar_t* name) {
        dt::render(window);  // lays out what a visibility change moved
        dt::click(window, dt::centerOf(dt::findControl(window, name)));
        dt::pump();
    }
    RECT rectOf(HWND w) {
        RECT r{};
        ::GetWindowRect(w, &r);
        return r;
    }

    HWND window = nullptr;
};

TEST_F(FullPlay, SlidesUpInFifteenStepsLeavingTheBarUncovered) {
    FullPlayWindow* full = open();
    // The host is told of each slide's begin and end, with 1 for sliding in and 2 for sliding out.
    EXPECT_EQ(host.begins, std::vector<int>{1});
    EXPECT_TRUE(full->isAnimating());
    EXPECT_EQ(getFullPlayWindowHandle(), window);
    // Stops one step short, so the checks pin the count: still moving after 14 steps, settled
    // after the 15th.
    for (int i = 0; i < 14; ++i) step();
    EXPECT_TRUE(full->isAnimating());
    EXPECT_FALSE(full->isListening()) << "no ticks while sliding";
    step();
    EXPECT_FALSE(full->isAnimating());
    EXPECT_TRUE(full->isSettled());
    EXPECT_EQ(host.ends, std::vector<int>{1});
    EXPECT_TRUE(full->isListening());
    // The popup is placed in screen coordinates over the host's client area, so the client origin
    // is converted before comparing.
    POINT origin{0, 0};
    ::ClientToScreen(host.GetHWND(), &origin);
    const RECT r = rectOf(window);
    EXPECT_EQ(r.left, origin.x);
    EXPECT_EQ(r.top, origin.y);
    // The player ends above the play bar: the host's height of 600 less the scaled height of the
    // bar's panel.
    EXPECT_EQ(r.bottom - r.top, 600 - scaledPlayPanelHeight());
}

TEST_F(FullPlay, FollowsTheSongsLyricAndIgnoresTicksAtZeroOrWhileALyricIsPending) {
    std::vector<std::pair<int, std::string>> lines;
    // Line i starts at (i + 1) seconds, so at 12500 ms the latest started line is the one at
    // 12000, with index 11.
    for (int i = 0; i < 20; ++i) lines.push_back({(i + 1) * 1000, "line " + std::to_string(i)});
    serve("/a.lrc", lrc(lines));
    playback->add("s1", "Song", "Singer", "Album", server.url("/a.lrc"), 2);
    playback->setCurrent(0);
    FullPlayWindow* full = openSettled();
    EXPECT_TRUE(full->isLyricPending());
    full->onPositionChanged(12500, 60000);
    EXPECT_EQ(full->lyricList()->currentIndex(), 0) << "pending: ignored";
    waitForLyric(full);
    ASSERT_EQ(full->lyricList()->GetCount(), 20);
    // A tick at zero must leave the list at its first row; the later tick at 12500 shows that the
    // list does move once the lyric is there.
    full->onPositionChanged(0, 60000);
    EXPECT_EQ(full->lyricList()->currentIndex(), 0);
    full->onPositionChanged(12500, 60000);
    EXPECT_EQ(full->lyricList()->currentIndex(), 11);
    EXPECT_TRUE(visible(L"lyricList"));
    EXPECT_FALSE(visible(L"no_lyric"));
}

TEST_F(FullPlay, ASongChangeNeverShowsThePreviousSongsLyric) {
    serve("/a.lrc", lrc({{1000, "old one"}, {2000, "old two"}}));
    serve("/b.lrc", lrc({{1000, "new one"}, {2000, "new two"}, {3000, "new three"}}));
    playback->add("s1", "First", "Singer", "", server.url("/a.lrc"), 2);
    playback->add("s2", "Second", "Singer", "", server.url("/b.lrc"), 2);
    playback->add("s3", "Third", "Singer", "");
    playback->setCurrent(0);
    FullPlayWindow* full = openSettled();
    playback->setCurrent(1);  // the first request may still be on its way
    waitForLyric(full);
    // Lets a late answer to the first song's request arrive as well, so that the check below would
    // catch it replacing the new lyric.
    ASSERT_TRUE(plat::cef::waitUntilIdle(std::chrono::seconds(10)));
    dt::pump();
    // The row count tells the songs apart: the first lyric has two lines, the second three.
    ASSERT_EQ(full->lyricList()->GetCount(), 3);
    EXPECT_EQ(std::wstring(full->lyricList()->lyricLabelAt(0)->GetText().GetData()), L"new one");

    // A lyric delivered, its step not yet run, then the song changes: the step is dropped.
    full->setLyric(makeLyric(LyricKind::Lrc, {{1000, "stale"}}));
    full->afterSetLyric();
    // The song changes before any message is pumped, so the step queued by afterSetLyric() is
    // still waiting when it becomes outdated.
    playback->setCurrent(2);
    dt::pump();
    EXPECT_TRUE(full->isLyricPending());
    // The stale lyric had one line, so three rows mean that it was not put in. The second song's
    // rows are still in the list, but the list is hidden and the no-lyric text takes its place.
    EXPECT_EQ(full->lyricList()->GetCount(), 3);
    EXPECT_FALSE(visible(L"lyricList"));
    EXPECT_EQ(text(L"no_lyric"), FullPlayWindow::kNoLyricText);
    EXPECT_EQ(dt::findControl(window, L"no_lyric")->GetFixedWidth(), 115);
    EXPECT_TRUE(visible(L"no_lyric_horizon"));
    EXPECT_EQ(text(L"music_name"), L"Third");
}

TEST_F(FullPlay, TextWidthsAreCapped) {
    struct Case {
        const wchar_t* control;
        int limit;
    };
    // Sixty letters go past each limit, so the fixed width must come out as exactly the limit.
    playback->add("s1", std::string(60, 'n'), std::string(60, 's'), std::string(60, 'a'));
    playback->add("s2", "ab", "cd", "ef");
    playback->setCurrent(0);
    openSettled();
    for (Case c : {Case{L"music_name", 400}, Case{L"singer", 100}, Case{L"album", 190}}) {
        SCOPED_TRACE(c.limit);
        EXPECT_EQ(dt::findControl(window, c.control)->GetFixedWidth(), c.limit);
    }
    playback->setCurrent(1);
    for (const wchar_t* name : {L"music_name", L"singer", L"album"}) {
        const int width = dt::findControl(window, name)->GetFixedWidth();
        EXPECT_GT(width, 0);
        // 100 is the smallest of the three limits, so a width below it cannot be a capped one.
        EXPECT_LT(width, 100) << "a short text keeps its own width";
    }
}

TEST_F(FullPlay, CoverFromTheServiceOrTheDefaultPicture) {
    // A picture from the program's resources serves as the cover; the test needs a real image
    // file, not this one in particular.
    std::ifstream png(corvo::testpaths::binaryPath(CORVO_RES_REL) + "/image/desktoplyric/lock.png",
                      std::ios::binary);
    serve("/cover.png", std::string(std::istreambuf_iterator<char>(png), {}));
    FullPlayWindow* full = openSettled();
    full->setCoverUrl("");
    // Without an address there is nothing to fetch, so the default is in place without pumping.
    EXPECT_EQ(full->coverPath(), FullPlayWindow::kDefaultCover);
    full->setCoverUrl(server.url("/cover.png"));
    // The path may be empty or the default while the fetch runs, so both are ruled out before the
    // result is read.
    ASSERT_TRUE(dt::pumpUntil(
        [&] { return !full->coverPath().empty() && full->coverPath() != FullPlayWindow::kDefaultCover; },
        std::chrono::seconds(10)));
    dt::pump();
    EXPECT_EQ(std::wstring(dt::findControl(window, L"full_mainPic")->GetBkImage()), full->coverPath());
    // Plays the loader's part by reporting a file that does not exist; the window has to notice
    // this and fall back.
    full->onImageLoaded(L"/no/such/picture.jpg", -1);
    dt::pump();
    EXPECT_EQ(std::wstring(dt::findControl(window, L"full_mainPic")->GetBkImage()),
              FullPlayWindow::kDefaultCover);

    // The next song's cover is a file since deleted, which the loader never answers: the default
    // picture at once, not the last song's.
    full->setCoverUrl(server.url("/cover.png"));
    // The real cover must be back first, or the default picture checked next could be left over
    // from the step before.
    ASSERT_TRUE(dt::pumpUntil([&] { return full->coverPath() != FullPlayWindow::kDefaultCover; },
                              std::chrono::seconds(10)));
    dt::pump();
    full->setCoverUrl((data.path() / "deleted.jpg").string());
    // There is no pump between the call and this check, so the default has to be set inside
    // setCoverUrl itself.
    EXPECT_EQ(std::wstring(dt::findControl(window, L"full_mainPic")->GetBkImage()),
              FullPlayWindow::kDefaultCover);

    // A cover that arrives but is no picture (an error page, a cut-off file): the default one.
    full->setCoverUrl(server.url("/cover.png"));
    ASSERT_TRUE(dt::pumpUntil([&] { return full->coverPath() != FullPlayWindow::kDefaultCover; },
                              std::chrono::seconds(10)));
    // Reports the cover now shown as unreadable, which is how a file that arrived but cannot be
    // decoded is told to the window.
    full->onImageUnreadable(full->coverPath(), -1);
    dt::pump();
    EXPECT_EQ(std::wstring(dt::findControl(window, L"full_mainPic")->GetBkImage()),
              FullPlayWindow::kDefaultCover);
}

TEST_F(FullPlay, WindowButtonsAndDoubleClickActOnTheMainWindow) {
    openSettled();
    click(L"maxbtn");
    // The buttons send system commands to the host, which records them; the player's own buttons
    // and the home window's are switched along with it.
    EXPECT_EQ(host.sysCommands, std::vector<WPARAM>{SC_MAXIMIZE});
    EXPECT_EQ(homeWindow.maxRestoreButtons, std::vector<bool>{true});
    EXPECT_TRUE(visible(L"restorebtn"));
    EXPECT_FALSE(visible(L"maxbtn"));
    click(L"restorebtn");
    EXPECT_EQ(host.sysCommands.back(), SC_RESTORE);
    EXPECT_EQ(homeWindow.maxRestoreButtons.back(), false);
    EXPECT_TRUE(visible(L"maxbtn"));
    click(L"minbtn");
    EXPECT_EQ(host.sysCommands.back(), SC_MINIMIZE);

    struct Case {
        int state;
        WPARAM command;
        bool maximized;
    };
    for (Case c : {Case{0, SC_MAXIMIZE, true}, Case{1, SC_RESTORE, false}}) {
        // The double click asks the home window for its state at that moment: 0 leads to
        // maximizing and 1 to restoring. The state is captured by value, so the function does not
        // depend on the loop variable.
        homeWindow.maximizedState = [state = c.state] { return state; };
        ::SendMessageW(window, WM_LBUTTONDBLCLK, 0, MAKELPARAM(300, 300));
        EXPECT_EQ(host.sysCommands.back(), c.command);
        EXPECT_EQ(homeWindow.maxRestoreButtons.back(), c.maximized);
        EXPECT_EQ(visible(L"restorebtn"), c.maximized);
    }
}

TEST_F(FullPlay, TheMainWindowFollowsItsMovesExceptWhileSliding) {
    FullPlayWindow* full = open();
    const RECT before = rectOf(host.GetHWND());
    ::SendMessageW(window, WM_MOVE, 0, MAKELPARAM(400, 300));
    const RECT during = rectOf(host.GetHWND());
    // The slide moves the player too, and if the host followed those moves it would be dragged
    // along with the animation.
    EXPECT_TRUE(::EqualRect(&before, &during)) << "sliding: the main window stays";
    for (int i = 0; i < 40 && !full->isSettled(); ++i) step();
    ::SetWindowPos(window, nullptr, 150, 160, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    const RECT after = rectOf(host.GetHWND());
    EXPECT_EQ(after.left, 150);
    EXPECT_EQ(after.top, 160);
    // Following copies the position alone; the player is shorter than the host, so taking over its
    // size would shrink the host.
    EXPECT_EQ(after.right - after.left, before.right - before.left) << "size unchanged";
}

TEST_F(FullPlay, CloseButtonsReachTheMainWindow) {
    FullPlayWindow* full = openSettled();
    // Takes the main window's part: the close button of the player only posts a request, and the
    // slide-out starts when the host answers it with startClose().
    host.onMessage = [&](UINT message) {
        if (message == FullPlayWindow::kCloseFullPlayMessage) full->startClose();
    };
    click(L"closebtn");
    EXPECT_EQ(host.count(FullPlayWindow::kCloseButtonMessage), 1u);
    // The host records the close-button message without acting on it, so the player must still be
    // there.
    EXPECT_TRUE(::IsWindow(window));

    click(L"closefullplaybtn");
    EXPECT_EQ(host.count(FullPlayWindow::kCloseFullPlayMessage), 1u);
    // The handle is cleared while the window still exists and slides, so a caller asking now does
    // not get a closing player.
    EXPECT_EQ(getFullPlayWindowHandle(), nullptr) << "forgotten as the slide-out starts";
    EXPECT_EQ(host.begins.back(), 2);
    // Steps until the window has destroyed itself at the end of the slide-out, with 40 steps as
    // the limit.
    for (int i = 0; i < 40 && ::IsWindow(window); ++i) step();
    dt::pump();
    EXPECT_FALSE(::IsWindow(window));
    EXPECT_EQ(host.ends.back(), 2);
    EXPECT_EQ(bar.fullPlayGone, 1);
}

TEST_F(FullPlay, ScaleButtonClosesAtOnceAndANewWindowOpens) {
    serve("/a.lrc", lrc({{1000, "one"}, {2000, "two"}}));
    playback->add("s1", "Song", "Singer", "", server.url("/a.lrc"), 2);
    playback->setCurrent(0);
    FullPlayWindow* full = openSettled();
    waitForLyric(full);
    click(L"full_Scale");
    dt::pump();
    // No clock step was made since the click, so the window is gone without a slide-out.
    EXPECT_FALSE(::IsWindow(window));
    EXPECT_TRUE(::IsWindowVisible(host.GetHWND()));
    EXPECT_EQ(getFullPlayWindowHandle(), nullptr);
    EXPECT_EQ(bar.fullPlayGone, 1);
    EXPECT_TRUE(playback->delegates.empty()) << "left the play list's notices";
    // A delegate left registered would be called here on a window that has been destroyed.
    playback->setCurrent(0);  // a song change reaches no dead window

    // Opening again puts the new handle into the window member, and the lyric check shows that
    // nothing from the closed player blocks the new one.
    full = openSettled();
    EXPECT_EQ(getFullPlayWindowHandle(), window);
    waitForLyric(full);
    full->onPositionChanged(2500, 60000);
    // The second line starts at 2000, so 2500 gives index 1.
    EXPECT_EQ(full->lyricList()->currentIndex(), 1);
}

TEST_F(FullPlay, SingerAndAlbumOpenTheBarsPages) {
    playback->add("s1", "Song", "Singer", "Album");
    playback->setCurrent(0);
    openSettled();
    click(L"singer");
    click(L"album");
    EXPECT_EQ(bar.artistPages, 1);
    EXPECT_EQ(bar.commentPages, 1);
}

// The look of an open player: a fixed song, a generated cover and a word-timed lyric at its sixth line,
// against the expected picture within a tolerance. A mismatch leaves the actual picture and the
// difference in the build tree; LOOKS_UPDATE=1 writes the expected picture instead.
TEST_F(FullPlay, LooksAsExpectedAtTheSixthLine) {
    metric.reset();  // the text as pango lays it out
    dt::Image cover;
    // A gradient shows a shifted, flipped or wrongly scaled cover: red grows with x, green with y
    // and blue stays at 0x80. The pixel at (200, 100) gets red 127 and green 63.
    cover.width = cover.height = 400;
    for (int y = 0; y < 400; ++y)
        for (int x = 0; x < 400; ++x)
            cover.pixels.push_back(0xFF000000u | static_cast<uint32_t>(x * 255 / 400) << 16 |
                                   static_cast<uint32_t>(y * 255 / 400) << 8 | 0x80u);
    const std::string coverFile = (data.path() / "cover.png").string();
    ASSERT_TRUE(cover.savePng(coverFile));
    std::ifstream png(coverFile, std::ios::binary);
    serve("/cover.png", std::string(std::istreambuf_iterator<char>(png), {}));
    std::string wrc;
    for (int i = 0; i < 12; ++i) {
        char line[96];
        // Line i starts at 2i + 1 seconds and has three words of 500 ms. The sixth line (i = 5)
        // runs from 11000 to 12500, so 11750 is its middle, in the second word.
        std::snprintf(line, sizeof line, "[00:%02d.00]<500>Line <500>number <500>%d\n", 2 * i + 1, i + 1);
        wrc += line;
    }
    serve("/song.wrc", wrc);
    playback->add("s1", "Evening Tide", "Harbour Lights", "Songs of the Shore", server.url("/song.wrc"), 3);
    playback->setCurrent(0);
    FullPlayWindow* full = openSettled();
    full->setCoverUrl(server.url("/cover.png"));
    // Cover and lyric arrive independently, so both are awaited before the picture is taken.
    ASSERT_TRUE(dt::pumpUntil(
        [&] { return full->coverPath() != FullPlayWindow::kDefaultCover && !full->isLyricPending(); },
        std::chrono::seconds(10)));
    dt::pump();
    dt::render(window);                     // a frame with the new rows, as the screen paints between ticks
    full->onPositionChanged(11750, 60000);  // the sixth line, half sung
    ASSERT_EQ(full->lyricList()->currentIndex(), 5);
    const dt::Image actual = dt::render(window);
    const std::string expectedFile =
        corvo::testpaths::sourceDir().string() + "/views/tests/looks/full_play.png";
    // In this mode nothing is compared: the test saves the picture and returns, so a pass says
    // nothing about the look.
    if (std::getenv("LOOKS_UPDATE") != nullptr) {
        ASSERT_TRUE(actual.savePng(expectedFile));
        return;
    }
    const dt::Image expected = dt::Image::loadPng(expectedFile);
    // The sizes must match before the pixels are compared, and a mismatch stops the test here.
    ASSERT_EQ(expected.width, actual.width);
    ASSERT_EQ(expected.height, actual.height);
    const int differing =
        dt::compareImages(actual, expected, 48, corvo::testpaths::binaryDir().string() + "/full_play");
    // Half a percent of the pixels may differ: for a picture of 944 x 500 that is 472000 / 200 =
    // 2360.
    EXPECT_LE(differing, actual.width * actual.height / 200) << "see full_play-actual.png and -diff.png";
}

}  // namespace
