// The real program as a user runs it, for the end-to-end suite: CorvoPC started in a home of its own
// against the local service, its windows as the X server and the window manager see them, and XTest
// input on them.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace e2e {

// Polls another process's state (nothing of ours to pump) until it holds or the time is up.
bool waitFor(const std::function<bool()>& condition,
             std::chrono::milliseconds limit = std::chrono::seconds(30));

// Runs a shell command and hands back its standard output.
std::string run(const std::string& command);
std::string readFile(const std::filesystem::path& path);
// The program's log (written as UTF-16), as UTF-8.
std::string readLog(const std::filesystem::path& home);

// One CorvoPC process. The home (HOME, XDG data, runtime folder) outlives the process, so a second
// start finds what the first one saved.
class Program {
public:
    // environment: variables set for the program on top of the suite's (an empty value unsets one);
    // arguments: its command line after the program's name; programFile: the program to run, when not
    // the build tree's (a copy in a folder of its own, with resources of its own beside it).
    Program(const std::filesystem::path& home, const std::string& serviceOverride,
            const std::map<std::string, std::string>& environment = {},
            const std::vector<std::string>& arguments = {}, const std::filesystem::path& programFile = {});
    ~Program();
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    pid_t pid() const { return pid_; }
    bool running();
    // SIGTERM, then the exit status (-1 when it did not end within the limit and was killed).
    int terminate(std::chrono::milliseconds limit = std::chrono::seconds(30));
    // Waits for the process to end by itself; its exit status, or -1.
    int waitForExit(std::chrono::milliseconds limit);
    // What it wrote on standard error, then on standard output.
    std::string output() const;
    // What it wrote on standard output alone.
    std::string standardOutput() const;

private:
    std::filesystem::path home_;
    pid_t pid_ = -1;
    int status_ = -1;
};

std::filesystem::path dataFolder(const std::filesystem::path& home);

struct WindowInfo {
    unsigned long id = 0;
    int x = 0, y = 0, width = 0, height = 0;
    bool viewable = false;
    std::string role;  // the window's class (WM_WINDOW_ROLE)
};

// The top-level windows of a process (_NET_WM_PID), mapped or not, with this title or of this class
// (their WM_WINDOW_ROLE): several windows may carry the program's name.
std::vector<WindowInfo> windowsOf(pid_t pid, const std::string& name);
// A window's title (_NET_WM_NAME).
std::string windowTitle(unsigned long id);
// _NET_WM_STATE atoms of a window, e.g. "_NET_WM_STATE_MAXIMIZED_VERT".
std::vector<std::string> windowStates(unsigned long id);

// The window manager's active window (_NET_ACTIVE_WINDOW), the client window; 0 when none.
unsigned long activeWindow();

// The colour (0xRRGGBB) the screen shows at a point of the window.
unsigned pixel(const WindowInfo& window, int x, int y);

// The colours of a rectangle of the window as the screen shows it, row by row.
std::vector<unsigned> pixels(const WindowInfo& window, int x, int y, int width, int height);

// XTest input. Positions are relative to the window's top-left corner.
// A press and release there; returns once the release has reached the window (the window manager may
// hold the pointer from the press until it passed the press on), so a move that follows cannot carry it.
void click(const WindowInfo& window, int x, int y);
// The same with the right button (a context menu's click).
void rightClick(const WindowInfo& window, int x, int y);
// Clicks there until `done` holds within `each` of a click, as a user clicks again when nothing
// showed; false when it still does not hold after 30 s.
bool clickUntil(const WindowInfo& window, int x, int y, const std::function<bool()>& done,
                std::chrono::milliseconds each = std::chrono::seconds(30));
// A press there, the pointer moved by (dx, dy) in steps, and the release: a drag. `held` runs at the end
// point with the button still down, before the release (to read what the drag shows meanwhile).
void drag(const WindowInfo& window, int x, int y, int dx, int dy, const std::function<void()>& held = {});
// Two clicks there, the second at once after the first: a double click.
void doubleClick(const WindowInfo& window, int x, int y);
// The pointer moved there, no button pressed.
void hover(const WindowInfo& window, int x, int y);
void typeText(const std::string& text);  // ASCII only
void pressKey(const char* keysymName);
// A key pressed with Control held, e.g. "l".
void pressControlKey(const char* keysymName);
// One key pressed (or released) alone, as a hand that holds it while it does something else.
void holdKey(const char* keysymName, bool down);
// Keys pressed (true) and released (false) in this order with no pause between the events, as a quick
// hand's chord reaches the display: {{"Control_L", true}, {"w", true}, {"w", false}, {"Control_L", false}}.
void sendKeys(const std::vector<std::pair<std::string, bool>>& events);
// A window of another program (this test's own client of the display), shown and given the keyboard;
// its id. closeForeignWindow removes it again.
unsigned long openForeignWindow();
void closeForeignWindow(unsigned long id);

// The window manager of the suite's display (openbox), started once; false when none could start.
bool startWindowManager();
void stopWindowManager();

}  // namespace e2e
