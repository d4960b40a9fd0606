// What the end-to-end cases share on top of the process harness: the program's name, the test pages'
// buttons, the main window's skin laid out offscreen, and a fixture with one local service and one window
// manager per suite, each case with a program and a home of its own.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "LocalService.h"
#include "ProgramHarness.h"
#include "TempDir.h"
#include "WinGdi.h"

namespace DuiLib {
class CPaintManagerUI;
class IDialogBuilderCallback;
}  // namespace DuiLib
typedef struct _GDBusConnection GDBusConnection;

namespace e2e {

// The program's name: its main window's title (other windows carry it too).
inline constexpr char kProgramName[] = "鸣鹊音乐";
// The titles of the songs the import cases make.
inline const std::vector<std::string> kSongs = {"first", "second", "third"};

// The page area's top-left corner in the main window, and a test page's button (row r of its one column,
// see corvo-test.css).
inline constexpr int kPageLeft = 176, kPageTop = 80;
inline int buttonX() { return kPageLeft + 10 + 50; }
inline int buttonY(int row) { return kPageTop + 10 + 40 * row + 15; }
// Rows of the first test page's buttons.
enum Row {
    kSignIn,
    kPlayLocal,
    kPause,
    kNext,
    kFavourite,
    kDownload,
    kStatus,
    kImportFolder,
    kList,
    kDownloads,
    kPlaySong
};

// Colours within `tolerance` steps of each other on every channel (the screen's colour depth rounds).
bool near(unsigned a, unsigned b, int tolerance = 4);
// A window of the program with that title (or class) is on screen.
bool shown(Program& program, const std::string& title);
// A wait status as an exit code, or -1000 - status when the process did not exit by itself.
int exitCode(int status);

POINT centre(const RECT& r);

// The program's one shown main window (its class), titled with the program's name or one of these titles
// (the song it plays); none when there is not exactly one within the limit.
WindowInfo mainWindow(Program& program, const std::vector<std::string>& titles = {},
                      std::chrono::milliseconds limit = std::chrono::seconds(60));

// The main window's skin laid out in this process (offscreen) at its first size, or resized to
// width x height when both are given; `read` takes what it needs from the laid-out controls before the
// window is destroyed again.
void layOutMainWindow(const std::function<void(DuiLib::CPaintManagerUI&)>& read, int width = 0,
                      int height = 0);
// The side menu's rows where the main window first shows them, in the menu's order (laid out as above,
// once per test program): a title, the catalogue's three pages, a divider, a title, the local songs, the
// three pages that need an account, a divider.
const std::vector<RECT>& sideMenuRows();
// The rectangles of the named controls of the main window, laid out as above (controls the skin lacks are
// left out).
std::map<std::wstring, RECT> mainWindowControls(const std::vector<std::wstring>& names, int width = 0,
                                                int height = 0);

// A named control of a skin (a file under res/, "xml\\...") laid out offscreen at the skin's own size, with
// the skin's own classes made by `factory`; empty when the skin has no such control.
RECT skinControl(const wchar_t* skin, const wchar_t* name, DuiLib::IDialogBuilderCallback* factory = nullptr);
// A control of the settings page (setting.xml, unscrolled) where the main window shows it: the page lies
// over the page area, one pixel in from its left edge.
RECT settingsControl(const wchar_t* name);

// A session bus of the test's own on which a desktop's tray host (the StatusNotifierWatcher name) is
// present; dbus-daemon is ended with it. A program started with DBUS_SESSION_BUS_ADDRESS = address shows
// its tray icon there.
class TrayHostBus {
public:
    TrayHostBus();
    ~TrayHostBus();
    TrayHostBus(const TrayHostBus&) = delete;
    TrayHostBus& operator=(const TrayHostBus&) = delete;

    // A click on the program's tray icon ("Activate") or a right click ("ContextMenu") at a point of the
    // screen, as the desktop's tray host passes it on.
    bool tell(pid_t program, const char* method, int x = 10, int y = 10);

    std::string address;
    bool hosting = false;

private:
    GDBusConnection* connection_ = nullptr;
    int pid_ = 0;
};

// One local service and one window manager for a suite's cases, each case with a program and a home of
// its own; a case ends with no problem the gateway noticed.
class ProgramCase : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override;
    void TearDown() override;

    std::unique_ptr<Program> start(const std::map<std::string, std::string>& environment = {},
                                   const std::vector<std::string>& arguments = {});
    // The page server's requests for this path since the case began.
    std::vector<testsupport::RecordedRequest> requests(const std::string& path);
    // The page server saw a request for this path (a page, or a test page's report) since the case began.
    bool pageRequested(const std::string& path, std::chrono::milliseconds limit = std::chrono::seconds(30));
    // Clicks a button of the test page once and waits for the bridge's answer, reported to the page
    // server: the body of the newest answer, or nothing.
    std::optional<std::string> ask(const WindowInfo& window, int row, const std::string& answer,
                                   std::chrono::milliseconds limit = std::chrono::seconds(10));
    // The same, clicking again (as a user does when nothing happened) until the answer comes.
    std::optional<std::string> askUntilAnswered(const WindowInfo& window, int row, const std::string& answer);
    // The player's state as the page's bridge reports it (asked once: the callers that wait for a state
    // ask again, so a click the page missed costs little).
    std::string playerStatus(const WindowInfo& window);
    // Songs (a 440 Hz tone, artist "tester") with these titles in a folder of the home.
    std::filesystem::path makeSongs(int seconds = 30, const std::vector<std::string>& titles = kSongs);
    // The page's folder import, the folder typed into the real chooser's location field and taken with
    // Enter; true once the page lists every title. `window` follows the main window (its title changes
    // with the song it plays).
    bool importFolder(Program& program, WindowInfo& window, const std::filesystem::path& folder,
                      const std::vector<std::string>& titles = kSongs);
    // The same up to the chooser's close: true once the chooser took the folder, whatever the import
    // then does.
    bool chooseImportFolder(Program& program, const WindowInfo& window, const std::filesystem::path& folder);

    // A value of the program's user store (corvo_info.ini), empty when it holds none.
    std::string infoValue(const std::string& key);
    // Writes a value there while the program is not running, as an earlier run would have left it.
    void setInfoValue(const std::string& key, const std::string& value);

    static testsupport::LocalService* service;
    static bool windowManager;
    testsupport::TempDir home;
    size_t firstReport = 0;
};

}  // namespace e2e
