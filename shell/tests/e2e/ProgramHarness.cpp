// The real program and its windows for the end-to-end suite (see ProgramHarness.h).
#include "ProgramHarness.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "TestPaths.h"
#include "WindowManagerProbe.h"

namespace e2e {

namespace {

// One connection shared by the whole harness. It is opened on first use by display() and closed by
// stopWindowManager(), after which the next display() call opens a new one. Requests on one
// connection are handled in order, so a key or button event queued by one helper reaches the
// server before a later helper's.
Display* openDisplay = nullptr;

// Gives null when no X server can be reached, and tries again on the next call because openDisplay
// stays null. windowsOf() and startWindowManager() test for that; most other helpers need a
// connection that opens.
Display* display() {
    if (openDisplay == nullptr) {
        // The program's windows come and go while the suite walks the tree: a window gone between two
        // requests is no error of the test.
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        openDisplay = XOpenDisplay(nullptr);
    }
    return openDisplay;
}

// Process id of the manager started by startWindowManager(). Any value of 0 or less means there is
// none to stop.
pid_t windowManager = -1;

// Reads a text property, or gives an empty string when it is absent or of another type. The length
// of 1024 counts 32-bit units, so at most 4096 bytes come back.
std::string propertyText(Window w, Atom property, Atom type) {
    Atom actual = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::string text;
    if (XGetWindowProperty(display(), w, property, 0, 1024, False, type, &actual, &format, &count, &after,
                           &data) == Success &&
        data != nullptr) {
        if (format == 8) text.assign(reinterpret_cast<char*>(data), count);
        XFree(data);
    }
    return text;
}

// Reads a single number from a property, or -1 when there is none, which no real process id
// equals.
long propertyCardinal(Window w, const char* name) {
    Atom actual = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    long value = -1;
    if (XGetWindowProperty(display(), w, XInternAtom(display(), name, False), 0, 1, False, XA_CARDINAL,
                           &actual, &format, &count, &after, &data) == Success &&
        data != nullptr) {
        // Xlib hands out 32-bit property items as an array of long, whatever the size of long, so
        // the value is read as a long and not as a 32-bit integer.
        if (count == 1) value = *reinterpret_cast<long*>(data);
        XFree(data);
    }
    return value;
}

// Depth-first walk from w. A window of the process whose role or title equals name is recorded and
// its children are left alone; every other window, even one of the same process under another
// name, is searched further. The descent matters because a window manager may put a client inside
// a frame of its own, so it is no longer a direct child of the root.
void collect(Window w, pid_t pid, const std::string& name, std::vector<WindowInfo>& found) {
    if (propertyCardinal(w, "_NET_WM_PID") != pid) {
        // Not one of the process's top-level windows: look among its children.
    } else if (const std::string role =
                   propertyText(w, XInternAtom(display(), "WM_WINDOW_ROLE", False), XA_STRING);
               role == name || windowTitle(w) == name) {
        XWindowAttributes attributes{};
        // Fails when the window went away after its properties were read; nothing is recorded
        // then.
        if (XGetWindowAttributes(display(), w, &attributes)) {
            WindowInfo info;
            info.id = w;
            info.role = role;
            Window child = None;
            // The position in the attributes is relative to the parent, which may be the manager's
            // frame. Translating the window's own (0, 0) gives its place on the root.
            XTranslateCoordinates(display(), w, DefaultRootWindow(display()), 0, 0, &info.x, &info.y, &child);
            info.width = attributes.width;
            info.height = attributes.height;
            info.viewable = attributes.map_state == IsViewable;
            found.push_back(info);
        }
        return;
    }
    Window root = None, parent = None;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display(), w, &root, &parent, &children, &count)) return;
    for (unsigned int i = 0; i < count; ++i) collect(children[i], pid, name, found);
    if (children) XFree(children);
}

// Only queues the event, so the caller must sync. The last argument of the XTest calls is a delay
// in milliseconds; CurrentTime is 0, so the event is sent without one.
void key(KeyCode code, bool down) { XTestFakeKeyEvent(display(), code, down, CurrentTime); }

// Presses and releases the key that carries the symbol, then waits for the server to take the
// events. A symbol on no key of the current layout is dropped silently.
void typeKeysym(KeySym sym) {
    const KeyCode code = XKeysymToKeycode(display(), sym);
    if (code == 0) return;
    // A symbol on the key's second level needs Shift.
    const bool shifted = XkbKeycodeToKeysym(display(), code, 0, 0) != sym;
    const KeyCode shift = XKeysymToKeycode(display(), XK_Shift_L);
    if (shifted) key(shift, true);
    key(code, true);
    key(code, false);
    if (shifted) key(shift, false);
    XSync(display(), False);
    // A toolkit drops keys that come faster than a hand types them (a text entry being set up takes
    // the first ones): keys are paced as a quick typist's.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
}

}  // namespace

// The condition is tested before the clock, so it runs at least once even with a limit of zero.
// The call can overrun the limit by one pause of 50 ms and by the time the condition itself takes.
// The steady clock keeps changes of the system time out of it.
bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (condition()) return true;
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

// Returns the command's standard output only. The exit status is dropped, so a failing command and
// a silent one look the same: an empty string.
std::string run(const std::string& command) {
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0) out.append(buffer, n);
        ::pclose(pipe);
    }
    return out;
}

// A file that is missing or can't be opened reads as an empty string.
std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

std::filesystem::path dataFolder(const std::filesystem::path& home) { return home / "data" / "Corvo"; }

std::string readLog(const std::filesystem::path& home) {
    const std::filesystem::path log = dataFolder(home) / "log" / "log.txt";
    if (!std::filesystem::exists(log)) return {};
    // The quotes keep a path with spaces in one piece for the shell. The log is UTF-16, so it is
    // converted before tests can search it as ordinary text.
    return run("iconv -f UTF-16LE -t UTF-8 '" + log.string() + "' 2>/dev/null");
}

Program::Program(const std::filesystem::path& home, const std::string& serviceOverride,
                 const std::map<std::string, std::string>& environment,
                 const std::vector<std::string>& arguments, const std::filesystem::path& programFile)
    : home_(home) {
    std::filesystem::create_directories(home / "run");
    // A runtime directory is expected to be open to its owner alone, and toolkits and libraries
    // may refuse or complain about another mode. The child gets this folder as XDG_RUNTIME_DIR.
    std::filesystem::permissions(home / "run", std::filesystem::perms::owner_all);
    std::filesystem::create_directories(home / "Music");
    const std::string program =
        programFile.empty() ? corvo::testpaths::binaryDir().string() + "/bin/CorvoPC" : programFile.string();
    // The program loads its browser engine at run time, whose libraries' thread-local storage this
    // compiler's LeakSanitizer cannot walk: the leak check leaves that storage out and ignores what only
    // it holds, beside the usual list.
    const std::string suppressions = (home / "lsan.supp").string();
    // Written once per home: a second Program on the same home reuses the file.
    if (!std::filesystem::exists(suppressions)) {
        std::ofstream combined(suppressions);
        for (const char* part : {"/cmake/lsan.supp", "/shell/tests/display/runtime-loaded.lsan.supp",
                                 "/shell/tests/e2e/program.lsan.supp"})
            combined << std::ifstream(corvo::testpaths::sourceDir().string() + part).rdbuf() << "\n";
    }
    // print_suppressions=0 keeps the list of matched suppressions out of the error stream, which
    // output() hands to the tests.
    const std::string leakOptions = "suppressions=" + suppressions + ":print_suppressions=0:use_tls=0";
    const std::string err = (home / "output.txt").string();
    const std::string out = (home / "stdout.txt").string();
    // The array holds pointers into program and arguments, not copies, so both must outlive the
    // fork. It is built before the fork and ends with the null pointer execv needs.
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_ = ::fork();
    // In the child. Both output files are opened for appending, so a second run on the same home
    // adds to what the first one wrote. If execv fails, _exit ends the child with 127 without
    // running the destructors or flushing the stream buffers it inherited from the test process.
    if (pid_ == 0) {
        const std::string h = home.string();
        ::dup2(::open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600), 1);
        ::dup2(::open(err.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600), 2);
        ::setenv("HOME", h.c_str(), 1);
        ::setenv("XDG_DATA_HOME", (h + "/data").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (h + "/config").c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (h + "/cache").c_str(), 1);
        ::setenv("XDG_MUSIC_DIR", (h + "/Music").c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", (h + "/run").c_str(), 1);
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
        ::setenv("LSAN_OPTIONS", leakOptions.c_str(), 1);
        ::setenv("CORVO_SERVICE_OVERRIDE", serviceOverride.c_str(), 1);
        // Applied last, so a test can override any variable set above. An empty value removes the
        // variable instead of setting it to nothing.
        for (const auto& [name, value] : environment) {
            if (value.empty())
                ::unsetenv(name.c_str());
            else
                ::setenv(name.c_str(), value.c_str(), 1);
        }
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
}

// Ends a program that is still alive, so that none outlives its test. One already collected has a
// negative pid_ and is left alone.
Program::~Program() {
    if (pid_ > 0 && running()) terminate();
}

// Also collects the child once it has ended, which can be done only once. The status is kept in
// status_ for waitForExit() and terminate().
bool Program::running() {
    if (pid_ <= 0) return false;
    int status = 0;
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
        status_ = status;
        // The negative value marks the child as collected: 4321 becomes -4321, and later calls
        // return at the first line. The system may give the old number to another process, so it
        // must not be waited for or signalled again.
        pid_ = -pid_;
        return false;
    }
    return done == 0;
}

// Returns the raw wait status, not the exit code: an exit with 3 gives 768, a death by SIGTERM
// gives 15. -1 means the program was still running at the limit.
int Program::waitForExit(std::chrono::milliseconds limit) {
    if (!waitFor([&] { return !running(); }, limit)) return -1;
    return status_;
}

// Asks with SIGTERM first, so the program can shut down in its own way. A program that had already
// ended is not signalled and its stored status is returned.
int Program::terminate(std::chrono::milliseconds limit) {
    if (!running()) return status_;
    ::kill(pid_, SIGTERM);
    const int status = waitForExit(limit);
    // SIGKILL can't be caught or ignored, so the blocking wait that follows ends. The caller still
    // gets -1, which tells that the program did not stop by itself in time.
    if (status == -1 && pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -pid_;
    }
    return status;
}

// The whole error stream comes first, then the whole standard output; the order says nothing about
// which line was written earlier.
std::string Program::output() const { return readFile(home_ / "output.txt") + standardOutput(); }

std::string Program::standardOutput() const { return readFile(home_ / "stdout.txt"); }

// Finds windows by process and by role or title. XQueryTree lists siblings from the bottom of the
// stack to the top, so among siblings the later entry lies above the earlier one.
std::vector<WindowInfo> windowsOf(pid_t pid, const std::string& name) {
    std::vector<WindowInfo> found;
    if (display() == nullptr) return found;
    XSync(display(), False);
    collect(DefaultRootWindow(display()), pid, name, found);
    return found;
}

// Reads only the UTF-8 title. A window that has just the older WM_NAME, such as the one from
// openForeignWindow(), gives an empty string.
std::string windowTitle(unsigned long id) {
    return propertyText(id, XInternAtom(display(), "_NET_WM_NAME", False),
                        XInternAtom(display(), "UTF8_STRING", False));
}

// Gives the state atoms by name, such as _NET_WM_STATE_FULLSCREEN, at most 64 of them. The list is
// empty when the window has no such property.
std::vector<std::string> windowStates(unsigned long id) {
    std::vector<std::string> states;
    Atom actual = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display(), id, XInternAtom(display(), "_NET_WM_STATE", False), 0, 64, False,
                           XA_ATOM, &actual, &format, &count, &after, &data) == Success &&
        data != nullptr) {
        // Atoms come as 32-bit items, which Xlib stores in long-sized slots, the size of Atom, so
        // the array can be indexed directly.
        const Atom* atoms = reinterpret_cast<const Atom*>(data);
        for (unsigned long i = 0; i < count; ++i) {
            if (char* name = XGetAtomName(display(), atoms[i])) {
                states.emplace_back(name);
                XFree(name);
            }
        }
        XFree(data);
    }
    return states;
}

namespace {

// A point of the window on the root, where the window is now: the window manager may have placed or
// moved it since it was looked up, and the program may have centred it.
struct RootPoint {
    int x;
    int y;
};

// Example: a window looked up at (100, 50) has since moved to (300, 80). The point (10, 5) gives
// (310, 85), not the outdated (110, 55). The stored position serves only when there is no id or
// the translation fails.
RootPoint onRootNow(const WindowInfo& window, int x, int y) {
    RootPoint at{window.x + x, window.y + y};
    Window child = 0;
    int nowX = 0, nowY = 0;
    if (window.id != 0 && XTranslateCoordinates(display(), window.id, DefaultRootWindow(display()), x, y,
                                                &nowX, &nowY, &child)) {
        at.x = nowX;
        at.y = nowY;
    }
    return at;
}

}  // namespace

// Reads the root, so the colour is the one on screen, including that of another window lying over
// this one.
unsigned pixel(const WindowInfo& window, int x, int y) {
    const RootPoint at = onRootNow(window, x, y);
    XImage* image = XGetImage(display(), DefaultRootWindow(display()), at.x, at.y, 1, 1, AllPlanes, ZPixmap);
    // Real values are masked to 24 bits, so this one can't be mistaken for a colour. It comes
    // back, for instance, when the point lies outside the screen.
    if (image == nullptr) return 0xFFFFFFFFu;
    const unsigned value = static_cast<unsigned>(XGetPixel(image, 0, 0)) & 0xFFFFFFu;
    XDestroyImage(image);
    return value;
}

// Colours come row by row: with a width of 10, the pixel at column 3 of row 2 is at index 23. One
// request fetches the whole rectangle, so the pixels belong to the same moment. The result is
// empty if part of the rectangle is off the screen.
std::vector<unsigned> pixels(const WindowInfo& window, int x, int y, int width, int height) {
    std::vector<unsigned> colours;
    const RootPoint at = onRootNow(window, x, y);
    XImage* image =
        XGetImage(display(), DefaultRootWindow(display()), at.x, at.y, width, height, AllPlanes, ZPixmap);
    if (image == nullptr) return colours;
    for (int row = 0; row < height; ++row)
        for (int column = 0; column < width; ++column)
            colours.push_back(static_cast<unsigned>(XGetPixel(image, column, row)) & 0xFFFFFFu);
    XDestroyImage(image);
    return colours;
}

void hover(const WindowInfo& window, int x, int y) {
    const RootPoint at = onRootNow(window, x, y);
    // The -1 stands for the screen the pointer is on.
    XTestFakeMotionEvent(display(), -1, at.x, at.y, CurrentTime);
    XSync(display(), False);
}

namespace {

// The window manager grabs the button on its clients synchronously (its click-to-focus binding): the
// pointer is frozen from the press until the manager replays it to the window, and a release queued
// meanwhile is delivered with the pointer's position at delivery. The pointer stays where it was
// released until the release reached the window (the button shows up again), so a click that is
// followed at once by a move elsewhere is not delivered as a press here and a release there.
void waitForRelease() {
    // The result is not used: if the button still shows as down after five seconds, the caller
    // goes on.
    waitFor(
        [] {
            Window root = None, child = None;
            int rootX = 0, rootY = 0, x = 0, y = 0;
            unsigned int mask = 0;
            XQueryPointer(display(), DefaultRootWindow(display()), &root, &child, &rootX, &rootY, &x, &y,
                          &mask);
            return (mask & Button1Mask) == 0;
        },
        std::chrono::seconds(5));
}

}  // namespace

void click(const WindowInfo& window, int x, int y) {
    hover(window, x, y);
    XTestFakeButtonEvent(display(), 1, True, CurrentTime);
    XTestFakeButtonEvent(display(), 1, False, CurrentTime);
    XSync(display(), False);
    waitForRelease();
}

void rightClick(const WindowInfo& window, int x, int y) {
    hover(window, x, y);
    XTestFakeButtonEvent(display(), 3, True, CurrentTime);
    XTestFakeButtonEvent(display(), 3, False, CurrentTime);
    XSync(display(), False);
    // The same wait as in waitForRelease(), which looks at button 1 only.
    waitFor(
        [] {
            Window root = None, child = None;
            int rootX = 0, rootY = 0, x = 0, y = 0;
            unsigned int mask = 0;
            XQueryPointer(display(), DefaultRootWindow(display()), &root, &child, &rootX, &rootY, &x, &y,
                          &mask);
            return (mask & Button3Mask) == 0;
        },
        std::chrono::seconds(5));
}

// Clicks at least once, even if the condition already holds, then repeats until it does. Each
// round waits up to the given time, and the overall limit, waitFor()'s default, is tested only
// between rounds. Use it where a further click does no harm: on a toggle, a second click would
// undo the first.
bool clickUntil(const WindowInfo& window, int x, int y, const std::function<bool()>& done,
                std::chrono::milliseconds each) {
    return waitFor([&] {
        click(window, x, y);
        return waitFor(done, each);
    });
}

void doubleClick(const WindowInfo& window, int x, int y) {
    hover(window, x, y);
    // Both clicks are queued with nothing between them, so they fall within a toolkit's
    // double-click time. Two calls of click() would put a wait for the release between them.
    for (int i = 0; i < 2; ++i) {
        XTestFakeButtonEvent(display(), 1, True, CurrentTime);
        XTestFakeButtonEvent(display(), 1, False, CurrentTime);
    }
    XSync(display(), False);
    waitForRelease();
}

// Moves the pointer by (dx, dy) in ten steps with the button down. The start is a point of the
// window, but the steps are relative to the pointer, so they stay right when the window itself
// moves along.
void drag(const WindowInfo& window, int x, int y, int dx, int dy, const std::function<void()>& held) {
    hover(window, x, y);
    XTestFakeButtonEvent(display(), 1, True, CurrentTime);
    XSync(display(), False);
    constexpr int kSteps = 10;
    for (int step = 1; step <= kSteps; ++step) {
        // A hand's pace: the window manager follows the pointer between two steps.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        // Each step is the difference between two rounded totals, so the steps add up to exactly
        // dx. For dx = 25 the totals are 2, 5, 7, 10 and so on, the steps 2, 3, 2, 3; ten steps of
        // 25 / 10 would stop at 20.
        XTestFakeRelativeMotionEvent(display(), dx * step / kSteps - dx * (step - 1) / kSteps,
                                     dy * step / kSteps - dy * (step - 1) / kSteps, CurrentTime);
        XSync(display(), False);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    // Runs while the button is still down, so a test can look at the state in mid-drag.
    if (held) held();
    XTestFakeButtonEvent(display(), 1, False, CurrentTime);
    XSync(display(), False);
    waitForRelease();
}

// Letters and digits are their own keysym names, while punctuation has names such as "slash",
// hence the table. A character that is in neither is skipped without notice.
void typeText(const std::string& text) {
    for (char c : text) {
        const char name[2] = {c, 0};
        KeySym sym = XStringToKeysym(name);
        if (sym == NoSymbol) {
            switch (c) {
                case '/':
                    sym = XK_slash;
                    break;
                case '.':
                    sym = XK_period;
                    break;
                case '-':
                    sym = XK_minus;
                    break;
                case '_':
                    sym = XK_underscore;
                    break;
                case ' ':
                    sym = XK_space;
                    break;
                default:
                    continue;
            }
        }
        typeKeysym(sym);
    }
}

void pressKey(const char* keysymName) { typeKeysym(XStringToKeysym(keysymName)); }

// Control goes down before the key and up after it, and typeKeysym()'s pause falls in between, so
// the program sees the key with Control held.
void pressControlKey(const char* keysymName) {
    const KeyCode control = XKeysymToKeycode(display(), XK_Control_L);
    key(control, true);
    typeKeysym(XStringToKeysym(keysymName));
    key(control, false);
    XSync(display(), False);
}

// Sends one half of a key press. The caller must follow a press with a release, or the server
// keeps the key down for whatever comes next. Shift is not added for second-level symbols.
void holdKey(const char* keysymName, bool down) {
    const KeyCode code = XKeysymToKeycode(display(), XStringToKeysym(keysymName));
    if (code == 0) return;
    key(code, down);
    XSync(display(), False);
}

// Queues the events in the given order without the pause of typeKeysym(), for key sequences that
// must arrive close together. The list must hold its own releases; names on no key are left out.
void sendKeys(const std::vector<std::pair<std::string, bool>>& events) {
    for (const auto& [name, down] : events)
        if (const KeyCode code = XKeysymToKeycode(display(), XStringToKeysym(name.c_str())); code != 0)
            key(code, down);
    XSync(display(), False);
}

// Opens a window of the test process itself to take the focus from the program. It carries no
// process id property, so windowsOf() does not find it. It lives until closeForeignWindow(), or
// until the connection is closed.
unsigned long openForeignWindow() {
    Display* d = display();
    const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 40, 40, 200, 150, 0, 0, 0xFFFFFF);
    XStoreName(d, w, "foreign");
    XMapRaised(d, w);
    XSync(d, False);
    // Asked of the window manager as a pager would, so it is the active window as after a click.
    XEvent ask{};
    ask.xclient.type = ClientMessage;
    ask.xclient.window = w;
    ask.xclient.message_type = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
    ask.xclient.format = 32;
    // 2 marks the request as coming from a pager, that is, from a direct user action; a manager
    // may refuse the same request from an ordinary application.
    ask.xclient.data.l[0] = 2;
    ask.xclient.data.l[1] = CurrentTime;
    // Sent to the root with these two masks, the message reaches the window manager, which is the
    // client listening there for such requests.
    XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &ask);
    XSync(d, False);
    return w;
}

void closeForeignWindow(unsigned long id) {
    XDestroyWindow(display(), id);
    XSync(display(), False);
}

// Gives 0 when the root has no such property, as when no window manager has set it. The value may
// also be 0 when no window is active.
unsigned long activeWindow() {
    Atom actual = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    unsigned long id = 0;
    if (XGetWindowProperty(display(), DefaultRootWindow(display()),
                           XInternAtom(display(), "_NET_ACTIVE_WINDOW", False), 0, 1, False, XA_WINDOW,
                           &actual, &format, &count, &after, &data) == Success &&
        data != nullptr) {
        if (count == 1) id = *reinterpret_cast<Window*>(data);
        XFree(data);
    }
    return id;
}

bool startWindowManager() {
    if (windowManager > 0) return true;
    // The shell prints a path only when openbox is installed, so an empty answer means there is
    // nothing to start.
    if (display() == nullptr || run("command -v openbox").empty()) return false;
    windowManager = ::fork();
    if (windowManager == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
        ::execlp("openbox", "openbox", "--sm-disable", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // The manager is up once it owns the screen's selection, and takes windows in once it manages one
    // of the harness's own.
    const Atom selection = XInternAtom(display(), "WM_S0", False);
    return waitFor([&] { return XGetSelectionOwner(display(), selection) != None; },
                   std::chrono::seconds(10)) &&
           testsupport::windowManagerTakesWindows(display(), std::chrono::seconds(60));
}

// Closes the connection first, which also destroys windows the harness left open; their ids are
// useless afterwards. The manager is then ended and waited for without a time limit, and the reset
// to -1 lets startWindowManager() start a new one.
void stopWindowManager() {
    if (openDisplay != nullptr) XCloseDisplay(openDisplay);
    openDisplay = nullptr;
    if (windowManager <= 0) return;
    ::kill(windowManager, SIGTERM);
    ::waitpid(windowManager, nullptr, 0);
    windowManager = -1;
}

}  // namespace e2e
