// The windows the program keeps between shows, ended from outside the program in the two ways a desktop
// ends one: the window manager's close, and the window's X window destroyed by another client (a dead X
// window, as when a window manager's frame goes with the window still inside it). Each opens again, as a
// new window, at the user's next try, and nothing of the dead one is drawn to. The real program against
// the local service, driven with XTest under openbox.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "DuiLib.h"
#include "ProgramCase.h"

// Last: Xlib's macros would rename what the headers above declare.
#include <X11/Xlib.h>

namespace {

using e2e::centre;
using e2e::exitCode;
using e2e::kPlayLocal;
using e2e::kSongs;
using e2e::kStatus;

enum class End { WindowManager, DeadXWindow };

const char* nameOf(End end) {
    return end == End::WindowManager ? "the window manager's close" : "a dead X window";
}

// What a window manager's close button sends: the EWMH request to close the window.
void closeByWindowManager(unsigned long window) {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "_NET_CLOSE_WINDOW", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = CurrentTime;
    event.xclient.data.l[1] = 2;  // from a pager or task bar: the user's own request
    XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask,
               &event);
    XCloseDisplay(display);
}

// Another client destroys the window's X window under the program.
void destroyXWindow(unsigned long window) {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return;
    XDestroyWindow(display, window);
    XSync(display, False);
    XCloseDisplay(display);
}

// The lines of the program's output that tell of the program reaching a widget or a window that is gone
// (GTK's own checks of what it is handed). GTK's handling of an X window destroyed under a widget whose
// style transition still runs says so too (about the frame clock the window took with it): not counted.
std::string deadWidgetCriticals(const std::string& output) {
    std::string found;
    size_t from = 0;
    while (from < output.size()) {
        size_t end = output.find('\n', from);
        if (end == std::string::npos) end = output.size();
        const std::string line = output.substr(from, end - from);
        if (line.find("-CRITICAL") != std::string::npos && (line.find("GTK_IS_WIDGET") != std::string::npos ||
                                                            line.find("GDK_IS_WINDOW") != std::string::npos))
            found += line + "\n";
        from = end + 1;
    }
    return found;
}

class KeptWindows : public e2e::ProgramCase {
protected:
    e2e::WindowInfo mainWindow(e2e::Program& program) { return e2e::mainWindow(program, kSongs); }
    // Imports three songs and plays the first; false when it does not play.
    bool playSongs(e2e::Program& program, e2e::WindowInfo& window) {
        if (!importFolder(program, window, makeSongs(120))) return false;
        askUntilAnswered(window, kPlayLocal, "/report/ok/nativeData/imported");
        const bool playing = e2e::waitFor([&] {
            return askUntilAnswered(window, kStatus, "/report/ok/player/status")
                       .value_or("")
                       .find("\"status\":\"play\"") != std::string::npos;
        });
        window = mainWindow(program);
        return playing;
    }
};

}  // namespace

// Each window a user opens and the program keeps (the play queue, the sound effects, the desktop lyric,
// the full-screen player, the sign-in window and the mini player) is ended from outside, by the window
// manager and as a dead X window, and opened again after each end the way the user opened it (the mini
// player from the tray, the main window being hidden behind it): a new window shows every time, and the
// program draws nothing to what is gone.
TEST_F(KeptWindows, AWindowEndedFromOutsideIsMadeAnewAtItsNextShow) {
    e2e::TrayHostBus bus;
    ASSERT_TRUE(bus.hosting) << "no session bus with a tray host for the mini player's way back";
    auto program = start({{"DBUS_SESSION_BUS_ADDRESS", bus.address}});
    e2e::WindowInfo window = mainWindow(*program);
    ASSERT_NE(window.id, 0u) << program->output();
    ASSERT_TRUE(pageRequested("/report/loaded/pc/discover.html"));
    ASSERT_TRUE(playSongs(*program, window)) << e2e::readLog(home.path());
    const auto controls =
        e2e::mainWindowControls({L"PlayPanel_PlayList", L"PlayPanel_PlayEffects", L"PlayPanel_Lyric",
                                 L"PlayPanel_SongPicture", L"loginBtn", L"minimode"},
                                window.width, window.height);
    ASSERT_EQ(controls.size(), 6u);

    auto shownWindow = [&](const char* name) {
        for (const e2e::WindowInfo& w : e2e::windowsOf(program->pid(), name))
            if (w.viewable) return w;
        return e2e::WindowInfo{};
    };
    // Clicks a control of the main window until the program's window of that name shows (a user clicks
    // again when nothing showed).
    auto fromMain = [&](const wchar_t* control, const char* name) {
        return [&, control, name] {
            return e2e::waitFor([&] {
                window = mainWindow(*program);
                if (window.id == 0) return false;
                const POINT at = centre(controls.at(control));
                e2e::click(window, at.x, at.y);
                return e2e::waitFor([&] { return shownWindow(name).id != 0; }, std::chrono::seconds(5));
            });
        };
    };
    // The mini player: from the title bar while the main window shows, else (the main window hidden
    // behind a mini player that ended) from the tray icon, as the user gets back to the program.
    auto miniPlayer = [&] {
        return e2e::waitFor([&] {
            if (e2e::mainWindow(*program, kSongs, std::chrono::seconds(1)).id != 0)
                fromMain(L"minimode", "MiniModeWindow")();
            else
                bus.tell(program->pid(), "Activate");
            return e2e::waitFor([&] { return shownWindow("MiniModeWindow").id != 0; },
                                std::chrono::seconds(5));
        });
    };

    struct Kept {
        const char* name;
        const char* window;  // its title or class
        std::function<bool()> open;
    };
    const std::vector<Kept> kept = {
        {"the play queue", "播放列表", fromMain(L"PlayPanel_PlayList", "播放列表")},
        {"the sound effects", "PlayEffectWindow", fromMain(L"PlayPanel_PlayEffects", "PlayEffectWindow")},
        {"the desktop lyric", "DesktopLyricWindow", fromMain(L"PlayPanel_Lyric", "DesktopLyricWindow")},
        {"the full-screen player", "沉浸播放", fromMain(L"PlayPanel_SongPicture", "沉浸播放")},
        {"the sign-in window", "LoginWindow", fromMain(L"loginBtn", "LoginWindow")},
        {"the mini player", "MiniModeWindow", miniPlayer},
    };
    std::map<std::string, std::vector<std::string>> failed;
    for (const Kept& k : kept) {
        // Opened and ended each way in turn, then opened once more: every opening after the first follows
        // an end from outside. The window manager closes the last one, out of the next window's way.
        const std::vector<End> ends = {End::WindowManager, End::DeadXWindow, End::WindowManager};
        for (size_t round = 0; round < ends.size(); ++round) {
            const std::string what =
                round == 0 ? "first opening" : std::string("after ") + nameOf(ends[round - 1]);
            SCOPED_TRACE(std::string(k.name) + ", " + what);
            if (!k.open()) {
                failed[k.name].push_back("does not open " + what);
                break;
            }
            const e2e::WindowInfo opened = shownWindow(k.window);
            if (ends[round] == End::WindowManager)
                closeByWindowManager(opened.id);
            else
                destroyXWindow(opened.id);
            const bool ended = e2e::waitFor(
                [&] {
                    for (const e2e::WindowInfo& w : e2e::windowsOf(program->pid(), k.window))
                        if (w.id == opened.id && w.viewable) return false;
                    return true;
                },
                std::chrono::seconds(10));
            if (!ended) failed[k.name].push_back(std::string("stays after ") + nameOf(ends[round]));
        }
    }
    for (const auto& [name, faults] : failed)
        for (const std::string& fault : faults) ADD_FAILURE() << name << ": " << fault;
    if (!failed.empty()) ADD_FAILURE() << "running: " << program->running() << "\n" << program->output();
    EXPECT_EQ(deadWidgetCriticals(program->output()), "") << "reached a window that is gone";
    EXPECT_EQ(exitCode(program->terminate()), 0) << program->output();
}
