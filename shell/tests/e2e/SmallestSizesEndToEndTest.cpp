// The real program's windows at the smallest size they can have: the main window at its skin's smallest
// size shows its title bar's buttons whole, where the skin puts them, and they answer; the desktop lyric
// and the play queue tell the window manager the least size their content needs, and keep to it when
// asked for less. The real program against the local service, on the suite's display under openbox,
// driven with XTest.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "DuiLib.h"
#include "ProgramCase.h"
#include "TestPaths.h"

// Last: Xlib's macros would rename what the headers above declare.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

using e2e::centre;
using e2e::exitCode;
using e2e::near;
constexpr unsigned kTitleBarAccent = 0xFF410Fu;

// The title bar's shown parts, left to right, as the main window lays them out at a size (in this
// process, offscreen), and the bar itself.
struct TitleBar {
    RECT bar{};
    std::vector<std::pair<std::string, RECT>> parts;
};

TitleBar titleBarAt(int width, int height) {
    TitleBar found;
    e2e::layOutMainWindow(
        [&](DuiLib::CPaintManagerUI& manager) {
            auto* bar = static_cast<DuiLib::CContainerUI*>(manager.FindControl(L"titlePanel"));
            if (bar == nullptr) return;
            found.bar = bar->GetPos();
            for (int i = 0; i < bar->GetCount(); ++i) {
                DuiLib::CControlUI* part = bar->GetItemAt(i);
                if (!part->IsVisible() || part->IsFloat()) continue;
                const std::wstring name = part->GetName().GetData();
                found.parts.emplace_back(std::string(name.begin(), name.end()), part->GetPos());
            }
        },
        width, height);
    return found;
}

// The smallest size a window asks the window manager for (its WM_NORMAL_HINTS); 0 x 0 when none.
SIZE leastSizeHint(unsigned long window) {
    SIZE least{};
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return least;
    XSizeHints hints{};
    long supplied = 0;
    if (XGetWMNormalHints(display, window, &hints, &supplied) && (hints.flags & PMinSize))
        least = SIZE{hints.min_width, hints.min_height};
    XCloseDisplay(display);
    return least;
}

// What a client asks the window manager for to size a window (as a tool that sizes windows does).
void askForSize(unsigned long window, int width, int height) {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return;
    XResizeWindow(display, window, static_cast<unsigned>(width), static_cast<unsigned>(height));
    XSync(display, False);
    XCloseDisplay(display);
}

// The least size a skin names (its mininfo).
SIZE skinLeast(const wchar_t* skin) {
    SIZE least{};
    DuiLib::CPaintManagerUI::SetResourcePath(corvo::testpaths::binaryPathW(CORVO_RES_REL).c_str());
    DuiLib::CPaintManagerUI manager;
    DuiLib::CDialogBuilder builder;
    struct Plain : DuiLib::IDialogBuilderCallback {
        DuiLib::CControlUI* CreateControl(DuiLib::LPCTSTR) override { return new DuiLib::CControlUI; }
    } plain;
    if (DuiLib::CControlUI* root = builder.Create(skin, nullptr, &plain, &manager)) {
        least = manager.GetMinInfo();
        delete root;
    }
    return least;
}

class SmallestSizesEndToEnd : public e2e::ProgramCase {};

}  // namespace

// The main window at its skin's smallest size (800 x 600), as an earlier run left it: the title bar's
// parts lie side by side inside the bar, none past its right end, and the close button, the last, shows
// its white cross whole on the accent with the bar's margin after it; a click on its middle closes the
// window to the tray.
TEST_F(SmallestSizesEndToEnd, AtTheSmallestSizeTheTitleBarShowsEveryButtonWhole) {
    setInfoValue("USER_CLIENT_POSITION", "800,600");
    auto program = start();
    e2e::WindowInfo window = e2e::mainWindow(*program);
    ASSERT_NE(window.id, 0u) << program->output();
    ASSERT_EQ(window.width, 800);
    ASSERT_EQ(window.height, 600);
    ASSERT_TRUE(pageRequested("/report/loaded/pc/discover.html"));

    const TitleBar title = titleBarAt(window.width, window.height);
    ASSERT_FALSE(title.parts.empty());
    ASSERT_EQ(title.parts.back().first, "closebtn");
    int right = title.bar.left;
    for (const auto& [name, r] : title.parts) {
        SCOPED_TRACE(name + " at " + std::to_string(r.left) + "-" + std::to_string(r.right));
        // A part drawn behind the one before it (a frame over the avatar) takes no room of its own.
        if (r.right > right) {
            EXPECT_GE(r.left, right) << "overlaps the part before it";
        }
        EXPECT_LE(r.right, title.bar.right - 12) << "past the bar's right margin";
        right = std::max<int>(right, r.right);
    }
    const RECT close = title.parts.back().second;
    ASSERT_LT(close.right, window.width);
    // The cross: its light strokes on the accent reach both halves of the button, and the accent follows
    // the button up to the window's edge.
    const int width = close.right - close.left;
    std::vector<unsigned> button;
    int inkLeft = 0, inkRight = 0;
    e2e::waitFor(
        [&] {
            button = e2e::pixels(window, close.left, close.top, width, close.bottom - close.top);
            inkLeft = inkRight = 0;
            for (size_t i = 0; i < button.size(); ++i)
                if (!near(button[i], kTitleBarAccent, 30))
                    ++(static_cast<int>(i % width) < width / 2 ? inkLeft : inkRight);
            return inkLeft > 0 && inkRight > 0;
        },
        std::chrono::seconds(10));
    EXPECT_GT(inkLeft, 0);
    EXPECT_GT(inkRight, 0);
    EXPECT_TRUE(near(e2e::pixel(window, window.width - 4, (close.top + close.bottom) / 2), kTitleBarAccent))
        << std::hex << e2e::pixel(window, window.width - 4, (close.top + close.bottom) / 2);

    const POINT middle = centre(close);
    EXPECT_TRUE(e2e::clickUntil(
        window, middle.x, middle.y, [&] { return !e2e::shown(*program, "CorvoHome"); },
        std::chrono::seconds(10)))
        << "the close button's middle closes the window";
    EXPECT_EQ(exitCode(program->terminate()), 0) << program->output();
}

// The desktop lyric and the play queue tell the window manager the least size their skins name, which
// holds their content; asked for less (300 x 60, as a tool that sizes windows might), each keeps to it.
TEST_F(SmallestSizesEndToEnd, TheDesktopLyricAndThePlayQueueKeepTheLeastSizeTheirContentNeeds) {
    auto program = start();
    e2e::WindowInfo window = e2e::mainWindow(*program);
    ASSERT_NE(window.id, 0u) << program->output();
    ASSERT_TRUE(pageRequested("/report/loaded/pc/discover.html"));
    const std::map<std::wstring, RECT> at =
        e2e::mainWindowControls({L"PlayPanel_Lyric", L"PlayPanel_PlayList"}, window.width, window.height);
    struct Tool {
        const char* name;
        const wchar_t* skin;
        const wchar_t* button;
        const char* title;  // the window's title or class
    };
    const Tool tools[] = {
        {"the desktop lyric", L"xml\\desktop_lyric_window.xml", L"PlayPanel_Lyric", "DesktopLyricWindow"},
        {"the play queue", L"xml\\play_list.xml", L"PlayPanel_PlayList", "播放列表"},
    };
    for (const Tool& tool : tools) {
        SCOPED_TRACE(tool.name);
        const SIZE least = skinLeast(tool.skin);
        EXPECT_GT(least.cx, 1) << "the skin names no least size";
        EXPECT_GT(least.cy, 1) << "the skin names no least size";
        const POINT button = centre(at.at(tool.button));
        std::vector<e2e::WindowInfo> shown;
        ASSERT_TRUE(e2e::clickUntil(
            window, button.x, button.y,
            [&] {
                shown = e2e::windowsOf(program->pid(), tool.title);
                return !shown.empty() && shown[0].viewable;
            },
            std::chrono::seconds(10)));
        const SIZE hint = leastSizeHint(shown[0].id);
        EXPECT_GT(hint.cx, 1) << "no least size for the window manager";
        EXPECT_GT(hint.cy, 1) << "no least size for the window manager";
        EXPECT_EQ(hint.cx, least.cx);
        EXPECT_EQ(hint.cy, least.cy);
        askForSize(shown[0].id, 300, 60);
        // The window manager's answer, and the program's, have come once the size stays put.
        e2e::WindowInfo now = shown[0];
        int same = 0;
        e2e::waitFor(
            [&] {
                const std::vector<e2e::WindowInfo> found = e2e::windowsOf(program->pid(), tool.title);
                if (found.empty()) return false;
                same = found[0].width == now.width && found[0].height == now.height ? same + 1 : 0;
                now = found[0];
                return same >= 5;
            },
            std::chrono::seconds(10));
        EXPECT_GE(now.width, least.cx) << now.width << " x " << now.height;
        EXPECT_GT(now.height, 60) << "the 60 asked for is less than its content needs";
        EXPECT_GE(now.height, least.cy) << now.width << " x " << now.height;
        // Closed again from the play bar's button.
        ASSERT_TRUE(e2e::clickUntil(
            window, button.x, button.y, [&] { return !e2e::shown(*program, tool.title); },
            std::chrono::seconds(10)));
    }
    EXPECT_EQ(exitCode(program->terminate()), 0) << program->output();
}
