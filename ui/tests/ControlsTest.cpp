// The custom controls: play time text, the position slider (reports, drag, release, wheel, its time tip
// and the tip's place), the image button's attributes, the edit box's focus report, the two-colour
// lyric label, and the slide of the full-play window.
#include <gtest/gtest.h>

#include <cwchar>
#include <memory>
#include <string>
#include <vector>

#include "AnimationWindow.h"
#include "ButtonLabel.h"
#include "CMyPlaySliderUI.h"
#include "LyricLabel.h"
#include "MyEdit.h"
#include "ScaledSizes.h"
#include "ScriptedEngine.h"
#include "ShellScale.h"
#include "ShellUiTesting.h"
#include "SlideAnimation.h"
#include "SliderWindow.h"
#include "audio/AudioPlayer.h"

using namespace DuiLib;
namespace dt = dui::testing;

namespace {

// A window holding one of each custom control, recording the notifications it gets.
class ControlsWindow : public WindowImplBase {
public:
    // The default size is the one the skin states, so the controls get the space their heights and
    // widths ask for.
    HWND open(int x = 100, int y = 100, int cx = 600, int cy = 300) {
        HWND window = Create(nullptr, L"Controls", UI_WNDSTYLE_FRAME, 0, x, y, cx, cy);
        ::ShowWindow(window, SW_SHOW);
        return window;
    }
    void Notify(TNotifyUI& msg) override {
        // Both strings are copied, so a test can read them after the notification is over. A
        // notification without a sender is kept with an empty name.
        notes.push_back(
            {msg.sType.GetData(), msg.pSender != nullptr ? msg.pSender->GetName().GetData() : L""});
    }
    // Turns the skin's class names into the custom controls. The comparison is case-sensitive, so
    // the spelling must match the skin below, and null means the name is not one of these. The new
    // control is handed to the caller and not kept here.
    CControlUI* CreateControl(LPCTSTR name) override {
        if (std::wcscmp(name, L"MyPlaySlider") == 0) return new CMyPlaySliderUI;
        if (std::wcscmp(name, L"MyEdit") == 0) return new MyEdit;
        if (std::wcscmp(name, L"ButtonLabel") == 0) return new ButtonLabel;
        if (std::wcscmp(name, L"LyricLabel") == 0) return new LyricLabel;
        return nullptr;
    }
    size_t count(const wchar_t* type) const {
        size_t n = 0;
        for (const auto& note : notes) n += note.first == type;
        return n;
    }
    template <class T>
    T* find(const wchar_t* name) {
        // The cast is unchecked: the caller has to ask for the class the skin gives that name. A
        // missing name comes back as null.
        return static_cast<T*>(m_PaintManager.FindControl(name));
    }
    std::vector<std::pair<std::wstring, std::wstring>> notes;

protected:
    const wchar_t* GetWindowClassName() const override { return L"ControlsTestWindow"; }
    CDuiString GetSkinFolder() override { return L""; }
    CDuiString GetSkinFile() override {
        // The skin is the XML text itself, not a file name. The tests rely on its numbers: the
        // slider's width of 400, its 10-pixel thumb, font id 67, and the "mute" edit with its
        // mouse switched off.
        return L"<Window size=\"600,300\"><Font id=\"67\" name=\"DejaVu Sans\" size=\"16\"/>"
               L"<VerticalLayout bkcolor=\"#FFFFFFFF\">"
               L"<MyPlaySlider name=\"slider\" height=\"20\" width=\"400\" min=\"0\" max=\"1000\" "
               L"thumbsize=\"10,10\"/>"
               L"<HorizontalLayout height=\"30\"><MyEdit name=\"edit\" width=\"200\"/>"
               L"<MyEdit name=\"mute\" width=\"200\" mouse=\"false\"/></HorizontalLayout>"
               L"<ButtonLabel name=\"imageButton\" height=\"40\" text=\"x\"/>"
               L"<LyricLabel name=\"lyric\" height=\"40\" width=\"600\" font=\"67\"/>"
               L"</VerticalLayout></Window>";
    }
};

// Opens the window with the controls and renders it once, so that positions are laid out before a
// test turns values into points. The slider belongs to the window's control tree, so the pointer
// is good only while the window lives.
class Controls : public ::testing::Test {
protected:
    void SetUp() override {
        shell_test::useShellResources();
        ASSERT_NE(window.open(), nullptr);
        slider = window.find<CMyPlaySliderUI>(L"slider");
        ASSERT_NE(slider, nullptr);
        dt::render(window.GetHWND());
    }
    void TearDown() override {
        // The playback hooks are static and would outlast the test, with references to locals of a
        // test that has returned.
        CMyPlaySliderUI::resetPlayback();
        if (::IsWindow(window.GetHWND())) ::DestroyWindow(window.GetHWND());
        dt::pump();
    }
    // The client point of the slider that stands for the value.
    POINT pointOf(int value) {
        const RECT r = slider->GetPos();
        const int half = 5;
        // Half a thumb is left free at each end, so a 400-pixel slider has 390 to move in: 60000
        // of 100000 gives left + 5 + 234. The maximum must be above the minimum, or this divides
        // by zero. The product is an int, which at this width holds for values up to about 5.5
        // million.
        const int x = r.left + half +
                      (r.right - r.left - 2 * half) * (value - slider->GetMinValue()) /
                          (slider->GetMaxValue() - slider->GetMinValue());
        return {x, (r.top + r.bottom) / 2};
    }
    // Hands the event straight to the slider, past the window's own mouse handling, so a move or
    // release reaches it wherever the point lies.
    void send(int type, POINT point, WPARAM wParam = 0) {
        TEventUI event;
        event.Type = type;
        event.pSender = slider;
        event.ptMouse = point;
        event.wParam = wParam;
        slider->DoEvent(event);
    }
    ControlsWindow window;
    CMyPlaySliderUI* slider = nullptr;
};

}  // namespace

TEST(PlayTime, MinutesUnpaddedSecondsTwoDigits) {
    struct Case {
        int seconds;
        const wchar_t* text;
    };
    // Minutes are not split into hours: 3661 is 61 * 60 + 1 and reads "61:01". The cases 9 and 10
    // sit on both sides of the padding.
    for (const Case& c :
         {Case{0, L"0:00"}, Case{9, L"0:09"}, Case{10, L"0:10"}, Case{65, L"1:05"}, Case{3661, L"61:01"}})
        EXPECT_EQ(formatPlayTime(c.seconds), c.text) << c.seconds;
}

TEST_F(Controls, PositionReportsSetRangeAndValueUnlessTheThumbIsHeld) {
    // Positions and lengths are milliseconds, position first: 65000 is 65 seconds, or 1:05, and
    // 200000 is 3:20.
    slider->onPositionChanged(65000, 200000);
    EXPECT_EQ(slider->GetMaxValue(), 200000);
    EXPECT_EQ(slider->GetValue(), 65000);
    EXPECT_EQ(slider->thumbText(), L"1:05 / 3:20");

    slider->onPositionChanged(0, 0);
    // An unknown length becomes a range of 1, not 0, so calculations that divide by the range
    // still work.
    EXPECT_EQ(slider->GetMaxValue(), 1);
    EXPECT_EQ(slider->GetValue(), 0);
    EXPECT_EQ(slider->thumbText(), L"0:00 / 0:00");

    // A song shorter than a second has a length, shown as one second.
    slider->onPositionChanged(100, 400);
    EXPECT_EQ(slider->GetMaxValue(), 400);
    EXPECT_EQ(slider->thumbText(), L"0:00 / 0:01");

    slider->onPositionChanged(1000, 100000);
    send(UIEVENT_BUTTONDOWN, pointOf(50000));
    ASSERT_TRUE(slider->isDragging());
    // Read back instead of expected as 50000, because a press can only pick whole pixels, each
    // worth about 256 ms here (100000 / 390).
    const int held = slider->GetValue();
    slider->onPositionChanged(2000, 100000);
    slider->onPositionChanged(3000, 100000);
    EXPECT_EQ(slider->GetValue(), held) << "reports while dragging change nothing";
    EXPECT_EQ(window.count(L"valuechanged"), 0u) << "a press sends nothing";
}

TEST_F(Controls, APressAtTheCurrentValueChangesNothing) {
    slider->onPositionChanged(40000, 100000);
    // 40000 of 100000 falls on a whole pixel, 390 * 0.4 = 156, so the exact comparison below is
    // not disturbed by rounding.
    const POINT at = pointOf(40000);
    send(UIEVENT_BUTTONDOWN, at);
    EXPECT_EQ(slider->GetValue(), 40000);
    EXPECT_EQ(window.count(L"valuechanged"), 0u);
}

// The release seeks the current song and starts the player unless it is playing.
TEST_F(Controls, ReleaseSeeksAndResumesAPausedSong) {
    struct Case {
        const char* state;
        // The engine messages that bring the player into the named state: the paused case raises
        // one more than the playing case.
        std::vector<int> reach;
        std::vector<std::string> calls;
    };
    for (const Case& c : {Case{"paused", {1, 2, 4}, {"resume"}}, Case{"playing", {1, 2}, {}}}) {
        testsupport::ScriptedEngine engine;
        AudioPlayer player(&engine);
        for (int message : c.reach) engine.raise(message);
        ASSERT_TRUE(engine.waitIdle());
        dt::pump();
        // Getting the player into its state may itself call the engine. Those calls are dropped
        // once everything is idle, so only what the release causes is compared.
        engine.clearCalls();
        std::vector<int64_t> seeks;
        // The hooks refer to `seeks` and `player`, which end with this pass of the loop, so they
        // are taken out again at its end.
        CMyPlaySliderUI::setPlayback({[&](int64_t ms) { seeks.push_back(ms); }, [&] { return &player; }});

        slider->onPositionChanged(1000, 100000);
        window.notes.clear();
        send(UIEVENT_BUTTONDOWN, pointOf(30000));
        send(UIEVENT_MOUSEMOVE, pointOf(60000));
        send(UIEVENT_BUTTONUP, pointOf(60000));
        EXPECT_FALSE(slider->isDragging());
        ASSERT_EQ(seeks.size(), 1u) << c.state;
        // A pixel is worth about 256 ms, so 600 allows for a little over two pixels of rounding.
        EXPECT_NEAR(static_cast<double>(seeks[0]), 60000.0, 600.0) << c.state;
        // Press, move and release together send one notification, so listeners don't see the
        // values passed on the way.
        EXPECT_EQ(window.count(L"valuechanged"), 1u) << c.state;
        std::vector<std::string> calls;
        for (const auto& call : engine.calls()) calls.push_back(call.operation);
        EXPECT_EQ(calls, c.calls) << c.state;
        CMyPlaySliderUI::resetPlayback();
    }
}

TEST_F(Controls, WheelStepsUpAndDown) {
    slider->onPositionChanged(50000, 100000);
    slider->SetChangeStep(5000);
    // A wParam of 0 steps up and 1 steps down, by 5000 each: 50000 goes to 55000, and two steps
    // down lead to 45000. Unlike a drag, every wheel step notifies.
    send(UIEVENT_SCROLLWHEEL, pointOf(50000), 0);
    EXPECT_EQ(slider->GetValue(), 55000);
    EXPECT_EQ(slider->thumbText(), L"0:55 / 1:40");
    send(UIEVENT_SCROLLWHEEL, pointOf(50000), 1);
    send(UIEVENT_SCROLLWHEEL, pointOf(50000), 1);
    EXPECT_EQ(slider->GetValue(), 45000);
    EXPECT_EQ(window.count(L"valuechanged"), 3u);
}

// The tip floats just above the slider, centred over its thumb, and stays inside the window at the ends.
TEST_F(Controls, TheTipSitsOverTheThumbAboveTheSlider) {
    // The tip's place is worked out from these two globals, so it can be checked without a tip
    // window.
    g_sliderTipWidth = 90;
    g_sliderTipHeight = 22;
    dui::testing::render(window.GetHWND());
    RECT w{};
    ::GetWindowRect(window.GetHWND(), &w);
    for (const int value : {0, 10, 50, 90, 100}) {
        slider->SetMaxValue(100);
        slider->SetValue(value);
        const RECT tip = slider->thumbTipRect();
        const RECT thumb = slider->GetThumbRect();
        // The thumb's position is in client coordinates and the tip's rectangle in screen
        // coordinates, so this point is converted before the two are compared.
        POINT centre{(thumb.left + thumb.right) / 2, slider->GetPos().top};
        ::ClientToScreen(window.GetHWND(), &centre);
        SCOPED_TRACE(value);
        EXPECT_EQ(tip.right - tip.left, 90);
        EXPECT_EQ(tip.bottom - tip.top, 22);
        EXPECT_LT(tip.bottom, centre.y) << "above the slider, not over it";
        EXPECT_GE(tip.left, w.left);
        EXPECT_LE(tip.right, w.right);
        // Half the tip is 45 pixels. Where that doesn't fit beside the thumb, the tip is pushed
        // inwards, and only the window bounds are checked.
        if (centre.x - 45 >= w.left && centre.x + 45 <= w.right) {
            EXPECT_EQ((tip.left + tip.right) / 2, centre.x) << "centred over the thumb";
        }
    }
}

TEST_F(Controls, TheTipWindowFollowsAndHandsTheMouseToTheSlider) {
    auto* tip = new SliderWindow;
    HWND tipWindow = tip->Create(window.GetHWND(), L"Corvo播放进度条窗口", 0x10CF0000, WS_EX_TOOLWINDOW);
    ASSERT_NE(tipWindow, nullptr);
    tip->ShowWindow(true, false);
    slider->setTipWindow(tip);
    // Creating the tip has set both globals to its skin's size, which the slider then uses to
    // place it.
    EXPECT_EQ(g_sliderTipWidth, 90);
    EXPECT_EQ(g_sliderTipHeight, 22);

    slider->onPositionChanged(30000, 60000);
    EXPECT_EQ(tip->timeText(), L"0:30 / 1:00");
    const RECT expected = slider->thumbTipRect();
    RECT placed{};
    ::GetWindowRect(tipWindow, &placed);
    EXPECT_EQ(placed.left, expected.left);
    EXPECT_EQ(placed.top, expected.top);

    // Pressing the tip presses the slider at the same screen point; moving and releasing drag it.
    const RECT s = slider->GetPos();
    // Three quarters along a 400-pixel slider is x = 300. Less half a thumb that is 295 of 390, or
    // about 45385 of 60000 ms, which reads 0:45 and stays within the 1000 ms allowed below.
    POINT target{s.left + (s.right - s.left) * 3 / 4, (s.top + s.bottom) / 2};
    POINT screen = target;
    ::ClientToScreen(window.GetHWND(), &screen);
    // The tip moves with the thumb, so the same screen point is a new point of the tip each time.
    auto at = [&] {
        POINT inTip = screen;
        ::ScreenToClient(tipWindow, &inTip);
        return MAKELPARAM(inTip.x, inTip.y);
    };
    ::SendMessageW(tipWindow, WM_LBUTTONDOWN, MK_LBUTTON, at());
    EXPECT_TRUE(slider->isDragging());
    EXPECT_TRUE(tip->isPressed());
    EXPECT_EQ(tip->timeText(), L"0:45 / 1:00");
    ::SendMessageW(tipWindow, WM_MOUSEMOVE, MK_LBUTTON, at());
    std::vector<int64_t> seeks;
    // The player hook answers null here: the release still seeks, with nothing to resume.
    CMyPlaySliderUI::setPlayback({[&](int64_t ms) { seeks.push_back(ms); }, [] { return nullptr; }});
    ::SendMessageW(tipWindow, WM_LBUTTONUP, 0, at());
    EXPECT_FALSE(slider->isDragging());
    ASSERT_EQ(seeks.size(), 1u);
    EXPECT_NEAR(static_cast<double>(seeks[0]), 45000.0, 1000.0);

    // The tip deletes itself with its window; the slider lets it go.
    ::DestroyWindow(tipWindow);
    dt::pump();
    EXPECT_EQ(slider->tipWindow(), nullptr);
    // A report after the tip has gone must not reach for the deleted window.
    slider->onPositionChanged(1000, 60000);
}

namespace {

// The tip's own behaviour over a skin with a caption and resize borders, and an ordinary window over the
// same skin for comparison: controls side by side in the caption.
const wchar_t kCaptionSkin[] =
    L"<Window size=\"300,60\" caption=\"0,0,0,40\" sizebox=\"4,4,4,4\"><VerticalLayout>"
    L"<HorizontalLayout height=\"40\" inset=\"4,0,0,0\">"
    L"<Label name=\"label\" width=\"50\"/><Button name=\"button\" width=\"50\"/>"
    L"<Option name=\"option\" width=\"50\"/><Text name=\"text\" width=\"50\"/>"
    L"<RichEdit name=\"richedit\" width=\"50\"/></HorizontalLayout>"
    L"</VerticalLayout></Window>";

// Only the skin differs from the shipped tip, so the hit testing under test is SliderWindow's own.
class CaptionTip : public SliderWindow {
protected:
    CDuiString GetSkinFile() override { return kCaptionSkin; }
};

class CaptionWindow : public WindowImplBase {
protected:
    const wchar_t* GetWindowClassName() const override { return L"CaptionTestWindow"; }
    CDuiString GetSkinFolder() override { return L""; }
    CDuiString GetSkinFile() override { return kCaptionSkin; }
};

// WM_NCHITTEST carries screen coordinates packed into lParam, so the client point is converted
// before it is sent.
LRESULT hitTest(HWND window, int x, int y) {
    POINT screen{x, y};
    ::ClientToScreen(window, &screen);
    return ::SendMessageW(window, WM_NCHITTEST, 0, MAKELPARAM(screen.x, screen.y));
}

}  // namespace

TEST_F(Controls, TheTipIsDraggedByItsCaptionExceptOverButtonsOptionsAndText) {
    // Each tip created below overwrites these globals with its own skin's size. They are put back
    // at the end so that later tests don't place a tip by the caption skin's numbers.
    const int tipWidth = g_sliderTipWidth, tipHeight = g_sliderTipHeight;
    // The shipped tip has no caption: every point is client area, so presses reach the slider.
    auto* shipped = new SliderWindow;
    HWND shippedWindow = shipped->Create(window.GetHWND(), L"tip", 0x10CF0000, WS_EX_TOOLWINDOW);
    ASSERT_NE(shippedWindow, nullptr);
    dt::render(shippedWindow);
    // The first, middle and last pixel of the 90 by 22 tip. With a caption or resize border the
    // corners would answer something other than HTCLIENT.
    for (POINT p : {POINT{0, 0}, POINT{45, 11}, POINT{89, 21}})
        EXPECT_EQ(hitTest(shippedWindow, p.x, p.y), HTCLIENT) << p.x << "," << p.y;
    ::DestroyWindow(shippedWindow);

    auto* tip = new CaptionTip;
    HWND tipWindow = tip->Create(window.GetHWND(), L"tip", 0x10CF0000, WS_EX_TOOLWINDOW);
    ASSERT_NE(tipWindow, nullptr);
    CaptionWindow plain;
    HWND plainWindow = plain.Create(nullptr, L"plain", UI_WNDSTYLE_FRAME, 0, 100, 100, 300, 60);
    ASSERT_NE(plainWindow, nullptr);
    dt::render(tipWindow);
    dt::render(plainWindow);
    struct Case {
        const char* where;
        int x, y;
        LRESULT tip, plain;
    };
    // The skin is 300 by 60 with 4-pixel borders, so 1, 298 and 58 lie in them. The controls start
    // at x = 4 and are 50 wide, which puts their centres at 29, 79, 129, 179 and 229, and x = 280
    // is past the last. The rich edit is the one place where the two windows differ: the tip can
    // be dragged by it, the ordinary window can't.
    for (const Case& c : {
             Case{"top left corner", 1, 1, HTTOPLEFT, HTTOPLEFT},
             Case{"top border", 150, 1, HTTOP, HTTOP},
             Case{"bottom right corner", 298, 58, HTBOTTOMRIGHT, HTBOTTOMRIGHT},
             Case{"bottom border", 150, 58, HTBOTTOM, HTBOTTOM},
             Case{"left border", 1, 30, HTLEFT, HTLEFT},
             Case{"right border", 298, 30, HTRIGHT, HTRIGHT},
             Case{"label", 29, 20, HTCAPTION, HTCAPTION},
             Case{"button", 79, 20, HTCLIENT, HTCLIENT},
             Case{"option", 129, 20, HTCLIENT, HTCLIENT},
             Case{"text", 179, 20, HTCLIENT, HTCLIENT},
             Case{"rich edit", 229, 20, HTCAPTION, HTCLIENT},
             Case{"caption's empty end", 280, 20, HTCAPTION, HTCAPTION},
             Case{"below the caption", 150, 50, HTCLIENT, HTCLIENT},
         }) {
        EXPECT_EQ(hitTest(tipWindow, c.x, c.y), c.tip) << c.where;
        EXPECT_EQ(hitTest(plainWindow, c.x, c.y), c.plain) << c.where;
    }
    // Maximised, the borders are gone; the caption still drags.
    ::ShowWindow(tipWindow, SW_MAXIMIZE);
    // The same point answered HTTOPLEFT before the window was maximised.
    EXPECT_EQ(hitTest(tipWindow, 1, 1), HTCAPTION);
    ::DestroyWindow(tipWindow);
    ::DestroyWindow(plainWindow);
    dt::pump();
    g_sliderTipWidth = tipWidth;
    g_sliderTipHeight = tipHeight;
}

TEST_F(Controls, ButtonLabelAttributes) {
    auto* button = window.find<ButtonLabel>(L"imageButton");
    ASSERT_NE(button, nullptr);
    // The text starts 5 pixels after the image, and the image is 40 wide until the skin says
    // otherwise.
    EXPECT_EQ(button->GetTextPadding().left, 45);
    struct Case {
        const wchar_t* name;
        const wchar_t* value;
        int width, height, padding;
    };
    // The cases build on each other: the width of 24 still holds when the height becomes 30, and
    // that height holds in the last case. The padding follows the width alone, 24 + 5 = 29. A
    // value that is no number counts as 0 and leaves a padding of 5.
    for (const Case& c :
         {Case{L"buttonimagewidth", L"24", 24, 40, 29}, Case{L"buttonimageheight", L"30", 24, 30, 29},
          Case{L"buttonimagewidth", L"x", 0, 30, 5}}) {
        button->SetAttribute(c.name, c.value);
        EXPECT_EQ(button->imageWidth(), c.width) << c.name << "=" << c.value;
        EXPECT_EQ(button->imageHeight(), c.height) << c.name << "=" << c.value;
        EXPECT_EQ(button->GetTextPadding().left, c.padding) << c.name << "=" << c.value;
    }
    button->SetAttribute(L"buttonimage", L"file='image\\pureTrans.png'");
    EXPECT_EQ(std::wstring(button->image().GetData()), L"file='image\\pureTrans.png'");
}

TEST_F(Controls, EditReportsFocusLossAndAMuteOneHandsTheMouseOn) {
    auto* edit = window.find<MyEdit>(L"edit");
    window.notes.clear();
    TEventUI lost;
    // The event is made by hand, so the report doesn't depend on which window really has the
    // focus.
    lost.Type = UIEVENT_KILLFOCUS;
    lost.pSender = edit;
    edit->DoEvent(lost);
    EXPECT_EQ(window.count(L"editkillfocus"), 1u);

    edit->SetEnabled(false);
    edit->DoEvent(lost);
    EXPECT_EQ(window.count(L"editkillfocus"), 1u) << "a disabled edit reports nothing";

    // A mouse-disabled edit never takes a press: its parent gets it.
    auto* mute = window.find<MyEdit>(L"mute");
    TEventUI press;
    press.Type = UIEVENT_BUTTONDOWN;
    press.pSender = mute;
    press.ptMouse = dt::centerOf(mute);
    mute->DoEvent(press);
    // Focus is the visible sign of a press an edit has taken, so its absence shows that this one
    // was passed on.
    EXPECT_FALSE(mute->IsFocused());
}

TEST_F(Controls, LyricLabelPaintsTheSungPartInItsOwnColour) {
    auto* lyric = window.find<LyricLabel>(L"lyric");
    lyric->setFontIndex(67);
    // The sung colour comes first and the unsung one second: with no highlight only blue is found,
    // with the full width only red.
    lyric->setColors(0xFF0000, 0x0000FF);
    lyric->SetText(L"WWWW 歌词 MMMM");
    const RECT area = lyric->GetPos();
    const int width = static_cast<int>(lyric->measureTextWidth());
    // Makes sure the text is wide enough for half of it to hold glyphs on both sides of the colour
    // change.
    ASSERT_GT(width, 40);
    struct Case {
        int highlight;
        bool red, blue;
    };
    for (const Case& c : {Case{0, false, true}, Case{width, true, false}, Case{width / 2, true, true}}) {
        lyric->setHighlightWidth(c.highlight);
        const dt::Image image = dt::render(window.GetHWND());
        bool red = false;
        bool blue = false;
        for (int y = area.top; y < area.bottom; ++y)
            for (int x = area.left; x < area.right; ++x) {
                const uint32_t rgb = image.rgb(x, y);
                const int r = (rgb >> 16) & 0xFF, g = (rgb >> 8) & 0xFF, b = rgb & 0xFF;
                // Only nearly pure colours count. A blended edge such as (255, 128, 128) fails the
                // limit on green, so soft glyph edges on the white ground are not taken for either
                // part.
                red |= r > 200 && g < 90 && b < 90;
                blue |= b > 200 && r < 90 && g < 90;
            }
        EXPECT_EQ(red, c.red) << "highlight " << c.highlight;
        EXPECT_EQ(blue, c.blue) << "highlight " << c.highlight;
    }
    lyric->SetText(L"next line");
    EXPECT_EQ(lyric->highlightWidth(), 0) << "new text starts unsung";
}

namespace {

// Both recorders write to one shared log, which therefore shows the order of calls between the two
// windows as well as the calls themselves.
struct Recorder : AnimationWindow {
    Recorder(const char* n, std::vector<std::string>& l) : name(n), log(l) {}
    void onAnimationBegin(int kind) override { log.push_back(name + " begin " + std::to_string(kind)); }
    void onAnimationEnd(int kind) override { log.push_back(name + " end " + std::to_string(kind)); }
    HWND getWindowHandle() override { return window; }
    std::string name;
    std::vector<std::string>& log;
    HWND window = nullptr;
};

// Calls the slide's steps directly, with no timer, so each step can be checked by itself. The
// owner supplies the client area to slide in, and the other window is the one moved.
class Slide : public ::testing::Test {
protected:
    void SetUp() override {
        shell_test::useShellResources();
        ownerWindow.open(100, 50, 800, 600);
        // The owner's client area is what the slide measures; make it exactly the height asked.
        resizeOwnerClient(600);
        slidingWindow.open(0, 0, 100, 100);
        owner.window = ownerWindow.GetHWND();
        sliding.window = slidingWindow.GetHWND();
    }
    void TearDown() override {
        ::DestroyWindow(slidingWindow.GetHWND());
        ::DestroyWindow(ownerWindow.GetHWND());
        dt::pump();
    }
    // Window height less client height is what the frame takes. Adding the wanted height to it
    // makes the client area exact whatever the frame's size.
    void resizeOwnerClient(int height) {
        RECT client{};
        RECT w{};
        ::GetClientRect(ownerWindow.GetHWND(), &client);
        ::GetWindowRect(ownerWindow.GetHWND(), &w);
        ::MoveWindow(ownerWindow.GetHWND(), w.left, w.top, w.right - w.left,
                     (w.bottom - w.top) - client.bottom + height, TRUE);
    }
    RECT slidRect() {
        RECT r{};
        ::GetWindowRect(slidingWindow.GetHWND(), &r);
        return r;
    }
    int clientBottom() {
        // The client area's top left corner in screen coordinates; adding the client height gives
        // the screen line the slide rises from.
        POINT origin{0, 0};
        RECT client{};
        ::ClientToScreen(ownerWindow.GetHWND(), &origin);
        ::GetClientRect(ownerWindow.GetHWND(), &client);
        return origin.y + client.bottom;
    }
    // Declared before the two recorders that hold a reference to it, so it is built first and
    // destroyed last.
    std::vector<std::string> log;
    Recorder owner{"owner", log};
    Recorder sliding{"sliding", log};
    shell_test::OwnerWindow ownerWindow;
    shell_test::OwnerWindow slidingWindow;
    SlideAnimation slide;
};

}  // namespace

TEST_F(Slide, OpeningRisesInFortyPixelStepsAndKeepsThePlayBarFree) {
    RECT client{};
    ::GetClientRect(ownerWindow.GetHWND(), &client);
    ASSERT_EQ(client.bottom, 600);
    // A client height of 600 over 15 steps gives 40 pixels a step, and keeping 72 free leaves a
    // full height of 528. The logs show kind 1 for opening, and 2 for closing.
    slide.start(&owner, &sliding, 15, 1, 72);
    slide.startExpand();
    EXPECT_EQ(log, (std::vector<std::string>{"owner begin 1", "sliding begin 1"}));
    for (int step = 1; step <= 14; ++step) {
        slide.expandStep();
        EXPECT_EQ(slide.travel, 40 * step);
        // Height and travel part near the end: step 13 gives 520 for both, while step 14 travels
        // 560 with the height held at 528. From there the window only moves up, which uncovers the
        // space for the play bar below it.
        EXPECT_EQ(slide.height, std::min(40 * step, 528));
        EXPECT_EQ(slidRect().top, clientBottom() - slide.travel) << step;
        EXPECT_FALSE(slide.expanded);
    }
    EXPECT_EQ(slide.height, 528);
    EXPECT_EQ(slide.travel, 560);
    slide.expandStep();
    EXPECT_EQ(slide.travel, 600);
    // The fifteenth step reaches 600 and ends the opening. The owner is told first and the sliding
    // window second, the reverse of the closing.
    EXPECT_TRUE(slide.expanded);
    EXPECT_EQ(slidRect().bottom - slidRect().top, 528);
    EXPECT_EQ(log.back(), "sliding end 1");
    EXPECT_EQ(log[log.size() - 2], "owner end 1");
}

TEST_F(Slide, ClosingShrinksToNothingThenTellsTheSlidingWindowFirst) {
    slide.start(&owner, &sliding, 15, 1, 72);
    // The state is set by hand in place of an opening. From 100 the steps of 40 give 60 and 20,
    // and the third stops at 0 instead of going to -20.
    slide.expanded = true;
    slide.height = 100;
    slide.startCollapse();
    std::vector<int> heights;
    // The bound on the number of steps turns a closing that never ends into a failed comparison
    // instead of a hang.
    while (!slide.collapsed && heights.size() < 10) {
        slide.collapseStep();
        heights.push_back(slide.height);
    }
    EXPECT_EQ(heights, (std::vector<int>{60, 20, 0}));
    EXPECT_EQ(log,
              (std::vector<std::string>{"owner begin 2", "sliding begin 2", "sliding end 2", "owner end 2"}));
}

TEST_F(Slide, ALowClientAreaStillOpensAndCloses) {
    // Ten pixels over 15 steps would round down to 0 and never move. The step is 1 pixel instead:
    // 10 steps to open, a height of 10 - 4 = 6, and 6 steps to close.
    resizeOwnerClient(10);
    slide.start(&owner, &sliding, 15, 1, 4);
    slide.startExpand();
    int steps = 0;
    while (!slide.expanded && steps < 100) {
        slide.expandStep();
        ++steps;
    }
    EXPECT_TRUE(slide.expanded);
    EXPECT_EQ(steps, 10);
    EXPECT_EQ(slide.height, 6);
    slide.startCollapse();
    steps = 0;
    while (!slide.collapsed && steps < 100) {
        slide.collapseStep();
        ++steps;
    }
    EXPECT_TRUE(slide.collapsed);
    EXPECT_EQ(steps, 6);
}

TEST_F(Slide, AClosingDuringAnOpeningShrinksFromWhereItGot) {
    slide.start(&owner, &sliding, 15, 1, 72);
    slide.startExpand();
    slide.expandStep();
    slide.expandStep();
    slide.expandStep();
    // Three steps of 40, far from the full 528, so the closing has to start from 120 and not from
    // the final height.
    ASSERT_EQ(slide.height, 120);
    slide.startCollapse();
    std::vector<int> heights;
    while (!slide.collapsed && heights.size() < 10) {
        slide.collapseStep();
        heights.push_back(slide.height);
    }
    EXPECT_EQ(heights, (std::vector<int>{80, 40, 0}));
    EXPECT_FALSE(slide.expanded);
    // The broken-off opening leaves nothing behind: the full height is worked out afresh as 600 -
    // 72.
    slide.computeHeight();
    EXPECT_EQ(slide.height, 528);
}
