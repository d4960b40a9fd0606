// The desktop lyric over a host main window, with real settings and lyric files from a loopback service:
// its texts without a lyric, the karaoke rows in one- and two-line modes, the line mode switched by the
// settings, lock and place kept in the settings, the hit test, hover look timing, ticks only while shown,
// tooltips from the hot keys, and the highlight painted where the sung part ends.
#include <gtest/gtest.h>

#include "CVSettingsCache.h"
#include "CefRuntimeHooks.h"
#include "DesktopLyricWindow.h"
#include "HotKeyText.h"
#include "IniStore.h"
#include "LyricLabel.h"
#include "PlayerWindowsTesting.h"

using namespace DuiLib;
namespace dt = dui::testing;
using windows_test::makeLyric;

namespace {

// Drives the real DesktopLyricWindow by hand: open() creates it and ties it to the recording bar,
// give() or loadLyric() supplies a lyric, onPositionChanged() plays the part of a playback tick,
// and the tests then read the labels. Time passes through advance(), which moves the shared clock
// instead of waiting. Work that is posted or downloaded needs a pump before its result can be
// checked. Settings are read by the window as it opens, so most tests set the line mode before
// they call open().
class DesktopLyric : public windows_test::ViewsFixture {
protected:
    // The window holds a pointer to the fixture's bar, so it is closed and its pending messages
    // are run before the base fixture is taken down.
    void TearDown() override {
        DesktopLyricWindow::close();
        dt::pump();
        ViewsFixture::TearDown();
    }
    DesktopLyricWindow* open() {
        DesktopLyricWindow* w = DesktopLyricWindow::getInstance();
        EXPECT_NE(w, nullptr);
        // EXPECT_NE records the failure but does not stop the function, so the null case has to
        // return before the window is used.
        if (w == nullptr) return nullptr;
        w->ensureWindow();
        w->setOwner(&bar);
        dt::pump();
        return w;
    }
    std::wstring text(DesktopLyricWindow* w, const wchar_t* name) {
        // A missing label reads as "(none)", which differs from the empty text of a row that has
        // nothing to show.
        LyricLabel* l = w->label(name);
        return l != nullptr ? std::wstring(l->GetText().GetData()) : L"(none)";
    }
    int highlight(DesktopLyricWindow* w, const wchar_t* name) { return w->label(name)->highlightWidth(); }
    void give(DesktopLyricWindow* w, std::unique_ptr<Lyric> lyric) {
        w->setLyric(std::move(lyric));
        dt::pump();
    }
    void advance(int ms) {
        *now += std::chrono::milliseconds(ms);
        // Pumping after the clock has moved lets timers that have become due run before the next
        // check.
        dt::pump();
    }
    bool visible(DesktopLyricWindow* w, const wchar_t* name) {
        CControlUI* c = dt::findControl(w->GetHWND(), name);
        return c != nullptr && c->IsVisible();
    }
    // Four lines one second apart, so 2500 ms falls in the middle of "B" and each row gets two of
    // the lines.
    static std::unique_ptr<Lyric> abcd() {
        return makeLyric(LyricKind::Lrc, {{1000, "A"}, {2000, "B"}, {3000, "C"}, {4000, "D"}});
    }
};

TEST_F(DesktopLyric, TextsWithoutALyricToFollow) {
    struct Case {
        const char* label;
        int align;
        int lyricType;  // 0: no lyric information
        int64_t position;
        const wchar_t* shown;
    };
    serve("/t.txt", "plain\ntext\n");
    // Position 0 without a lyric gives the idle text and position 5000 the no-lyric text. The TXT
    // case does load a lyric, but one without times, so it has a text of its own.
    for (Case c : {Case{"idle, two lines", 1, 0, 0, DesktopLyricWindow::kIdleText},
                   Case{"idle, one line", 0, 0, 0, DesktopLyricWindow::kIdleText},
                   Case{"no lyric, two lines", 1, 0, 5000, DesktopLyricWindow::kNoLyricText},
                   Case{"no lyric, one line", 0, 0, 5000, DesktopLyricWindow::kNoLyricText},
                   Case{"TXT", 1, 1, 5000, DesktopLyricWindow::kNoTimedLyricText}}) {
        SCOPED_TRACE(c.label);
        CVSettingsCache::setLyricAlign(c.align);
        DesktopLyricWindow* w = open();
        if (c.lyricType != 0) {
            w->loadLyric(server.url("/t.txt"), c.lyricType);
            // The download has to be in place before the position is given, or the window would
            // still answer as if there were no lyric.
            ASSERT_TRUE(dt::pumpUntil([&] { return w->lyric() != nullptr; }));
        }
        w->onPositionChanged(c.position, 60000);
        if (c.align == 1) {
            EXPECT_EQ(text(w, L"lyric_r1"), c.shown);
            EXPECT_EQ(text(w, L"lyric_r2"), c.shown);
        } else {
            EXPECT_EQ(text(w, L"lyric_single"), c.shown);
        }
        // The next case needs a new window, opened under its own line mode.
        DesktopLyricWindow::close();
        dt::pump();
    }
}

TEST_F(DesktopLyric, TwoRowsAlternateWithTheComingLineWaiting) {
    CVSettingsCache::setLyricAlign(1);
    DesktopLyricWindow* w = open();
    give(w, abcd());
    struct Case {
        int ms;
        const wchar_t* first;
        const wchar_t* second;
        bool firstSung;
    };
    // A line keeps its row from waiting to sung: "B" waits in the second row at 1500 and is sung
    // there at 2500, while the first row already moves on to "C". At 4500 "D" is the last line, so
    // the first row is empty.
    for (Case c : {Case{1500, L"A", L"B", true}, Case{2500, L"C", L"B", false}, Case{3500, L"C", L"D", true},
                   Case{4500, L"", L"D", false}}) {
        SCOPED_TRACE(c.ms);
        w->onPositionChanged(c.ms, 60000);
        EXPECT_EQ(text(w, L"lyric_r1"), c.first);
        EXPECT_EQ(text(w, L"lyric_r2"), c.second);
        LyricLabel* sung = w->label(c.firstSung ? L"lyric_r1" : L"lyric_r2");
        LyricLabel* waiting = w->label(c.firstSung ? L"lyric_r2" : L"lyric_r1");
        const RECT pos = sung->GetPos();
        // The text is centred in its row and the highlight is measured from the row's left edge,
        // so a fully sung line covers half the free space plus the text. With a row of 400 and a
        // text of 100, free is 300 and the highlight 250.
        const int free = (pos.right - pos.left) - static_cast<int>(sung->measureTextWidth(nullptr));
        EXPECT_EQ(sung->highlightWidth(), static_cast<int>(sung->measureTextWidth(nullptr)) + free / 2)
            << "a line-timed line is sung whole";
        EXPECT_EQ(waiting->highlightWidth(), 0);
    }
}

TEST_F(DesktopLyric, TranslatedAndOneLineModes) {
    CVSettingsCache::setLyricAlign(1);
    DesktopLyricWindow* w = open();
    // With a translation the second row shows the same line's other text instead of the coming
    // line: at 2500 that is "two" over "dos". The translation is not highlighted.
    give(w, makeLyric(LyricKind::CLrc, {{1000, "one", "uno"}, {2000, "two", "dos"}}));
    w->onPositionChanged(2500, 60000);
    EXPECT_EQ(text(w, L"lyric_r1"), L"two");
    EXPECT_EQ(text(w, L"lyric_r2"), L"dos");
    EXPECT_EQ(highlight(w, L"lyric_r2"), 0);

    // The settings switch to one line: the same lyric, no new request.
    const Lyric* shown = w->lyric();
    // Both the lyric pointer and the request count are kept, so a reload would show even if it
    // brought the same text.
    const size_t requests = server.requestCount();
    CVSettingsCache::setLyricAlign(0);
    EXPECT_FALSE(w->isTwoLine());
    EXPECT_FALSE(visible(w, L"DoubleLineMode"));
    EXPECT_TRUE(visible(w, L"SingleLineMode"));
    // Moving back to 1500 selects "one", which shows that the single row follows the lyric that
    // was set in two-line mode.
    w->onPositionChanged(1500, 60000);
    EXPECT_EQ(text(w, L"lyric_single"), L"one");
    EXPECT_GT(highlight(w, L"lyric_single"), 0);
    EXPECT_EQ(w->lyric(), shown);
    EXPECT_EQ(server.requestCount(), requests);
}

TEST_F(DesktopLyric, ShowLoadsTheSongsLyricAndAFailedDownloadKeepsIt) {
    serve("/song.lrc", lrc({{1000, "first"}, {3000, "second"}}));
    playback->add("s1", "Song", "Singer", "", server.url("/song.lrc"), 2);
    playback->setCurrent(0);
    CVSettingsCache::setLyricAlign(0);
    DesktopLyricWindow* w = open();
    ASSERT_TRUE(dt::pumpUntil([&] { return w->lyric() != nullptr; })) << "made with the current song's lyric";
    w->show();
    EXPECT_TRUE(w->isShown());
    EXPECT_TRUE(w->isListening());
    // The count runs over the whole test: opening makes the first request, show() the second and
    // the missing file below the third.
    ASSERT_TRUE(server.waitForRequests(2)) << "showing reloads the lyric";
    // Waits for the loader in slices of 10 ms inside pumpUntil, so messages keep being handled
    // while the download ends.
    ASSERT_TRUE(dt::pumpUntil([&] { return plat::cef::waitUntilIdle(std::chrono::milliseconds(10)); }));
    dt::pump();
    w->onPositionChanged(3500, 60000);
    EXPECT_EQ(text(w, L"lyric_single"), L"second");

    const Lyric* before = w->lyric();
    w->loadLyric(server.url("/missing.lrc"), 2);
    ASSERT_TRUE(server.waitForRequests(3));
    ASSERT_TRUE(dt::pumpUntil([&] { return plat::cef::waitUntilIdle(std::chrono::milliseconds(10)); }));
    dt::pump();
    // The failed download leaves the same lyric object in place, and the tick at 1500 proves that
    // it is still followed.
    EXPECT_EQ(w->lyric(), before);
    w->onPositionChanged(1500, 60000);
    EXPECT_EQ(text(w, L"lyric_single"), L"first");

    w->hide();
    EXPECT_FALSE(w->isShown());
    EXPECT_FALSE(w->isListening()) << "hidden, no ticks reach it";
    // Exactly one entry: hiding tells the bar to switch its lyric button off, and nothing before
    // it reported a state.
    EXPECT_EQ(bar.lyricButton, std::vector<bool>{false});
    EXPECT_FALSE(::IsWindowVisible(w->GetHWND()));
}

TEST_F(DesktopLyric, LockTurnsTheDragHandleIntoClientAndIsKept) {
    DesktopLyricWindow* w = open();
    HWND hwnd = w->GetHWND();
    RECT rect{};
    ::GetWindowRect(hwnd, &rect);
    // WM_NCHITTEST carries screen coordinates, while the points here are in the client area, so
    // each is converted first.
    auto hit = [&](POINT client) {
        POINT screen = client;
        ::ClientToScreen(hwnd, &screen);
        return ::SendMessageW(hwnd, WM_NCHITTEST, 0, MAKELPARAM(screen.x, screen.y));
    };
    // A spot in the middle of the width and 30 pixels above the bottom edge, over the lyric and
    // away from the buttons.
    const POINT lyricPoint{(rect.right - rect.left) / 2, rect.bottom - rect.top - 30};
    const POINT closeButton = dt::centerOf(dt::findControl(hwnd, L"Close"));
    const POINT lockButton = dt::centerOf(dt::findControl(hwnd, L"Lock"));
    struct Case {
        POINT point;
        LRESULT unlocked;
        LRESULT locked;
    };
    // Only the lyric area changes its answer. HTCAPTION lets Windows drag the window by it, and
    // HTCLIENT stops that. The buttons stay client area in both states, so the lock can still be
    // clicked to unlock.
    const Case cases[] = {{lyricPoint, HTCAPTION, HTCLIENT},
                          {closeButton, HTCLIENT, HTCLIENT},
                          {lockButton, HTCLIENT, HTCLIENT}};
    for (const Case& c : cases) EXPECT_EQ(hit(c.point), c.unlocked);

    dt::click(hwnd, lockButton);
    dt::pump();
    EXPECT_TRUE(w->isLocked());
    // The fallback is the opposite of the expected value, here and in the unlock check below, so a
    // key that was never written fails the test.
    EXPECT_EQ(IniStore::getInfoInt("corvo", "USER_LYRIC_LOCK_STATUS", 0), 1);
    for (const Case& c : cases) EXPECT_EQ(hit(c.point), c.locked);

    DesktopLyricWindow::close();
    dt::pump();
    w = open();
    EXPECT_TRUE(w->isLocked()) << "a new window reads the lock";
    dt::click(w->GetHWND(), dt::centerOf(dt::findControl(w->GetHWND(), L"Lock")));
    dt::pump();
    EXPECT_FALSE(w->isLocked());
    EXPECT_EQ(IniStore::getInfoInt("corvo", "USER_LYRIC_LOCK_STATUS", 1), 0);
}

TEST_F(DesktopLyric, EachNewRectangleIsWrittenOnce) {
    DesktopLyricWindow* w = open();
    HWND hwnd = w->GetHWND();
    ::SetWindowPos(hwnd, nullptr, 100, 700, 800, 150, SWP_NOZORDER);
    // The stored text is left, top, right, bottom, not a size: 100 + 800 gives 900 and 700 + 150
    // gives 850.
    EXPECT_EQ(IniStore::getInfoString("USER_DESKTOP", ""), "100,700,900,850");
    // Overwrites the stored place, so that any further write by the window would replace the
    // marker and be noticed.
    IniStore::setInfoString("USER_DESKTOP", "marker");
    ::SetWindowPos(hwnd, nullptr, 100, 700, 800, 150, SWP_NOZORDER);
    ::SendMessageW(hwnd, WM_MOVE, 0, MAKELPARAM(100, 700));
    EXPECT_EQ(IniStore::getInfoString("USER_DESKTOP", ""), "marker") << "the same place writes nothing";
    ::SetWindowPos(hwnd, nullptr, 120, 700, 0, 0, SWP_NOZORDER | SWP_NOSIZE);
    // SWP_NOSIZE makes the zero sizes ignored, so the window keeps 800 x 150 and the right edge
    // becomes 120 + 800 = 920.
    EXPECT_EQ(IniStore::getInfoString("USER_DESKTOP", ""), "120,700,920,850");
}

// The window is never smaller than its controls over two lines of lyric need (its skin's least size): a
// smaller size, asked for by the program or left by an earlier run, gives that least size, and the window
// manager is told it.
TEST_F(DesktopLyric, ItIsNeverSmallerThanItsControlsAndTwoLinesNeed) {
    DesktopLyricWindow* w = open();
    HWND hwnd = w->GetHWND();
    const SIZE least = w->GetPaintManager().GetMinInfo();
    ASSERT_GT(least.cx, 0);
    ASSERT_GT(least.cy, 0);
    const CControlUI* operators = dt::findControl(hwnd, L"desktop_btn_operator");
    const CControlUI* lock = dt::findControl(hwnd, L"Lock");
    ASSERT_NE(operators, nullptr);
    ASSERT_NE(lock, nullptr);
    EXPECT_GE(least.cx, operators->GetFixedWidth() + lock->GetFixedWidth()) << "the row of controls";
    ::SetWindowPos(hwnd, nullptr, 10, 20, 300, 60, SWP_NOZORDER);
    RECT r{};
    ::GetWindowRect(hwnd, &r);
    // Width and height are limited separately: of 300 x 60 the width is kept and the height is
    // raised. The next call asks for 100 x 200, where the width is raised and the height is kept.
    EXPECT_EQ(r.right - r.left, 300);
    EXPECT_EQ(r.bottom - r.top, least.cy);
    ::SetWindowPos(hwnd, nullptr, 10, 20, 100, 200, SWP_NOZORDER);
    ::GetWindowRect(hwnd, &r);
    EXPECT_EQ(r.right - r.left, least.cx);
    EXPECT_EQ(r.bottom - r.top, 200);
    // Starts zeroed, so the least sizes checked below must have been filled in by the window's
    // answer.
    MINMAXINFO info{};
    ::SendMessageW(hwnd, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info));
    EXPECT_EQ(info.ptMinTrackSize.x, least.cx);
    EXPECT_EQ(info.ptMinTrackSize.y, least.cy);
}

TEST_F(DesktopLyric, HoverLookLastsWhileThePointerStays) {
    DesktopLyricWindow* w = open();
    HWND hwnd = w->GetHWND();
    EXPECT_TRUE(visible(w, L"desktop_btn_operator")) << "shown for 1.5 s after the window appears";
    advance(1400);
    EXPECT_TRUE(visible(w, L"desktop_btn_operator"));
    // 1400 + 200 makes 1600 ms since the window appeared, past the 1.5 s limit.
    advance(200);
    EXPECT_FALSE(visible(w, L"desktop_btn_operator"));
    EXPECT_FALSE(visible(w, L"Lock"));

    // The pointer comes over the window: the controls stay while it rests there.
    dt::moveTo(hwnd, {20, 100});
    dt::pump();
    POINT screen{20, 100};
    ::ClientToScreen(hwnd, &screen);
    ::SendMessageW(hwnd, WM_NCHITTEST, 0, MAKELPARAM(screen.x, screen.y));
    EXPECT_TRUE(visible(w, L"desktop_btn_operator"));
    // Five times the 200 ms that end the look once the pointer has left, so a timer that ignored
    // the resting pointer would show here.
    advance(1000);
    EXPECT_TRUE(visible(w, L"desktop_btn_operator"));
    dt::moveTo(host.GetHWND(), {5, 5});
    dt::pump();
    // 199 ms is just inside the 200 ms limit and the 2 ms that follow pass it, which pins the
    // delay from both sides.
    advance(199);
    EXPECT_TRUE(visible(w, L"desktop_btn_operator"));
    advance(2);
    EXPECT_FALSE(visible(w, L"desktop_btn_operator")) << "gone 200 ms after the pointer left";
}

TEST_F(DesktopLyric, TooltipsFollowTheGlobalHotKeys) {
    DesktopLyricWindow* w = open();
    HWND hwnd = w->GetHWND();
    auto tip = [&](const wchar_t* name) {
        return std::wstring(dt::findControl(hwnd, name)->GetToolTip().GetData());
    };
    HotKeyInfo key;
    key.ctrl = true;
    key.alt = true;
    key.virtualKey = 'P';
    CVSettingsCache::setGlobalPlayPauseHotKey(key);
    // The test calls the notice itself, with the number that goes with the changed setting: 7 for
    // play and pause, 8 for next, 9 for previous and 10 for the shortcut switch.
    w->onCacheChanged(7, {});
    EXPECT_EQ(tip(L"Play"), L"播放 Ctrl+Alt+P");
    EXPECT_EQ(tip(L"Pause"), L"暂停 Ctrl+Alt+P");
    key.virtualKey = 0x27;
    CVSettingsCache::setGlobalPlayNextHotKey(key);
    w->onCacheChanged(8, {});
    EXPECT_EQ(tip(L"PlayNext"), L"下一首 Ctrl+Alt+Right");
    key.virtualKey = 0x25;
    CVSettingsCache::setGlobalPlayPreHotKey(key);
    w->onCacheChanged(9, {});
    EXPECT_EQ(tip(L"PlayPrevious"), L"上一首 Ctrl+Alt+Left");
    // Switching shortcuts off takes the keys out of the tooltips but keeps the stored keys, so
    // switching them on again brings back Ctrl+Alt+Right unchanged.
    CVSettingsCache::setShortcutStatus(0);
    w->onCacheChanged(10, {});
    EXPECT_EQ(tip(L"Play"), L"播放");
    EXPECT_EQ(tip(L"PlayPrevious"), L"上一首");
    CVSettingsCache::setShortcutStatus(1);
    w->onCacheChanged(10, {});
    EXPECT_EQ(tip(L"PlayNext"), L"下一首 Ctrl+Alt+Right");
}

// The desktop lyric names a key as the settings page's hot-key field does, the keys the two once named
// differently included.
TEST_F(DesktopLyric, TooltipsNameKeysAsTheSettingsPageDoes) {
    DesktopLyricWindow* w = open();
    const HWND hwnd = w->GetHWND();
    const struct {
        int virtualKey;
        const wchar_t* shown;
    } cases[] = {
        {0x20, L"播放 Ctrl+SPACE"},
        {0x7B, L"播放 Ctrl+F12"},
        {0x7C, L"播放 Ctrl+"},  // F13 has no name on the settings page either
        {0xBC, L"播放 Ctrl+"},  // comma
    };
    for (const auto& c : cases) {
        HotKeyInfo key;
        key.ctrl = true;
        key.virtualKey = c.virtualKey;
        CVSettingsCache::setGlobalPlayPauseHotKey(key);
        w->onCacheChanged(7, {});
        const std::wstring tip(dt::findControl(hwnd, L"Play")->GetToolTip().GetData());
        EXPECT_EQ(tip, c.shown) << c.virtualKey;
        // The fixed texts above pin the names themselves, and this check ties the tooltip to
        // hotKeyToText, so neither can change alone.
        EXPECT_EQ(tip, L"播放 " + hotKeyToText(key)) << c.virtualKey;
    }
}

TEST_F(DesktopLyric, SungPartIsPaintedInTheHighlightColourUpToItsWidth) {
    struct Case {
        const char* label;
        int align;
        int colorIndex;
        uint32_t sung;
        uint32_t normal;
    };
    // User colours (index 0) against the preset (index 1); one and two lines. Real text metrics: the
    // glyphs as pango lays them out.
    metric.reset();
    // Colours are stored as the decimal text of an ARGB value: 0xFFFF0000 becomes "4294901760".
    // The four differ strongly, so a pixel cannot match the wrong one within the tolerance used
    // below.
    CVSettingsCache::setLyricColor(std::to_string(0xFFFF0000u));
    CVSettingsCache::setLyricBackColor(std::to_string(0xFF0000FFu));
    CVSettingsCache::setLyricDefaultForeColor(std::to_string(0xFF00FF00u));
    CVSettingsCache::setLyricDefaultBackColor(std::to_string(0xFFFF00FFu));
    for (Case c : {Case{"user, two lines", 1, 0, 0xFF0000, 0x0000FF},
                   Case{"preset, two lines", 1, 1, 0x00FF00, 0xFF00FF},
                   Case{"user, one line", 0, 0, 0xFF0000, 0x0000FF}}) {
        SCOPED_TRACE(c.label);
        CVSettingsCache::setLyricAlign(c.align);
        CVSettingsCache::setLyricColorIndex(c.colorIndex);
        DesktopLyricWindow* w = open();
        HWND hwnd = w->GetHWND();
        // One word that lasts 1200 ms from 1000, so 1300, 1600 and 1900 fall at a quarter, a half
        // and three quarters of it. Twelve wide letters leave plenty of glyph pixels on both sides
        // of the cut.
        give(w, makeLyric(LyricKind::Wrc, {{1000, "MMMMMMMMMMMM", "", {{1200, "MMMMMMMMMMMM"}}}}));
        LyricLabel* label = w->label(c.align == 1 ? L"lyric_r1" : L"lyric_single");
        for (int at : {1300, 1600, 1900}) {
            SCOPED_TRACE(at);
            w->onPositionChanged(at, 60000);
            const dt::Image image = dt::render(hwnd);
            const RECT pos = label->GetPos();
            // The highlight width counts from the label's padded left edge, so the cut in picture
            // coordinates adds both. With left 10, padding 5 and width 100 it is 115.
            const int cut = pos.left + label->GetTextPadding().left + label->highlightWidth();
            // Compares blue, green and red separately and allows a difference of 40 in each:
            // 0xD80000 still counts as 0xFF0000 (39 apart), 0xD60000 does not (41 apart).
            auto near = [](uint32_t pixel, uint32_t colour) {
                for (int shift : {0, 8, 16}) {
                    const int a = static_cast<int>((pixel >> shift) & 0xFF);
                    const int b = static_cast<int>((colour >> shift) & 0xFF);
                    if (std::abs(a - b) > 40) return false;
                }
                return true;
            };
            int sungLeft = 0, sungRight = 0, normalLeft = 0, normalRight = 0;
            for (int y = pos.top; y < pos.bottom; ++y) {
                for (int x = pos.left; x < pos.right; ++x) {
                    const uint32_t rgb = image.rgb(x, y);
                    // Skips pixels that are not nearly opaque, such as soft glyph edges, whose
                    // colour would say little about either part.
                    if (image.alpha(x, y) < 200) continue;
                    // The condition picks which counter goes up; the pixel at the cut itself
                    // counts to the right.
                    if (near(rgb, c.sung)) (x < cut ? sungLeft : sungRight)++;
                    if (near(rgb, c.normal)) (x < cut ? normalLeft : normalRight)++;
                }
            }
            EXPECT_GT(sungLeft, 0) << "the sung part is in the highlight colour";
            EXPECT_GT(normalRight, 0) << "the rest in the normal colour";
            // Both zero checks are needed: the two above would also pass if the colours were mixed
            // on either side.
            EXPECT_EQ(sungRight, 0);
            EXPECT_EQ(normalLeft, 0);
        }
        DesktopLyricWindow::close();
        dt::pump();
    }
}

}  // namespace
