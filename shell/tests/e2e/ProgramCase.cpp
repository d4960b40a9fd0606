// The end-to-end cases' shared fixture and helpers: the local service and window manager per suite, the
// main window found and the test pages used as a user does, and the skin laid out offscreen.
#include "ProgramCase.h"

#include <gio/gio.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "CVThreadPool.h"
#include "CorvoHome.h"
#include "DuiLib.h"
#include "TestPaths.h"
#include "UrlManager.h"
#include "WinFolders.h"
#include "testing/DuiTesting.h"
#include "testing/SkinTesting.h"

namespace e2e {

// Compares the low three bytes one at a time, so anything above them, such as an alpha byte, is
// ignored. With the default tolerance of 4, 0xFF410F and 0xFC430F match (differences 0, 2 and 3),
// while 0xF2F2F2 and 0xFFFFFF do not (13 on each channel).
bool near(unsigned a, unsigned b, int tolerance) {
    for (int shift : {0, 8, 16})
        if (std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)) >
            tolerance)
            return false;
    return true;
}

bool shown(Program& program, const std::string& title) {
    // A window can exist without being on screen, so finding one by title is not enough.
    for (const WindowInfo& w : windowsOf(program.pid(), title))
        if (w.viewable) return true;
    return false;
}

// Normal exit codes lie in 0 to 255, so the negative range cannot be mistaken for one. A process
// killed by signal 9 has the wait status 9 and gives -1009.
int exitCode(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1000 - status; }

POINT centre(const RECT& r) { return {(r.left + r.right) / 2, (r.top + r.bottom) / 2}; }

// Polls until exactly one candidate is left. Two at once count as not found, just as none does, so
// a caller never gets an arbitrary pick.
WindowInfo mainWindow(Program& program, const std::vector<std::string>& titles,
                      std::chrono::milliseconds limit) {
    std::vector<WindowInfo> found;
    waitFor(
        [&] {
            // The list is built afresh each round, as windows come, go and change their titles
            // while the program starts or plays a song.
            found = windowsOf(program.pid(), kProgramName);
            for (const std::string& title : titles)
                for (const WindowInfo& w : windowsOf(program.pid(), title)) found.push_back(w);
            // Other windows carry the program's name too, so the title only gathers candidates and
            // the role decides which is the main window.
            found.erase(
                std::remove_if(found.begin(), found.end(),
                               [](const WindowInfo& w) { return !w.viewable || w.role != "CorvoHome"; }),
                found.end());
            return found.size() == 1;
        },
        limit);
    // Judges the list the last round left; after a timeout it may hold none or several, and both
    // give an empty WindowInfo.
    return found.size() == 1 ? found[0] : WindowInfo{};
}

// Builds the real main window inside the test process, lets the caller read it and undoes the
// global state it set: the folder override, the loaded addresses and the CorvoHome instance. The
// paint manager handed to `read` belongs to that window, so the callback must copy out values and
// keep no pointers to controls.
void layOutMainWindow(const std::function<void(DuiLib::CPaintManagerUI&)>& read, int width, int height) {
    testsupport::TempDir folder;
    // Must come before the window is created, so that whatever it looks up under the application
    // data folder lands in the temporary one. `folder` is declared first and therefore outlives
    // the override, which is reset at the end.
    plat::folders::setOverride(CSIDL_APPDATA, (folder / "offscreen").wstring());
    DuiLib::CPaintManagerUI::SetResourcePath(corvo::testpaths::binaryPathW(CORVO_RES_REL).c_str());
    UrlManager::GetInstance()->load(corvo::testpaths::binaryPathW(CORVO_RES_REL "/config/url.json"));
    UrlManager::GetInstance()->setCurrentHost("product");
    CVThreadPool::GetInstance()->initMainThread(nullptr);
    // Drops an instance an earlier layout may have left, so the window starts from its first
    // state.
    CorvoHome::resetForTests();
    CorvoHome* home = CorvoHome::instance();
    home->Create(nullptr, L"鸣鹊音乐", 0x10CF0000, 0x100, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                 CW_USEDEFAULT);
    home->ShowWindow(true, true);
    if (width > 0 && height > 0)
        ::SetWindowPos(home->GetHWND(), nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER);
    // Handles the messages that creating, showing and resizing queued, so the positions are
    // settled before they are read.
    dui::testing::pump();
    read(home->GetPaintManager());
    // The window goes while the folder override and the addresses are still in place, and the pump
    // after it handles what its end queued; only then are those two undone.
    CorvoHome::resetForTests();
    dui::testing::pump();
    UrlManager::GetInstance()->clear();
    plat::folders::reset();
}

// Lays out one skin without the main window. The paint manager is declared before the control
// tree, so the tree is destroyed first, and the rectangle is returned by value before either goes.
RECT skinControl(const wchar_t* skin, const wchar_t* name, DuiLib::IDialogBuilderCallback* factory) {
    DuiLib::CPaintManagerUI::SetResourcePath(corvo::testpaths::binaryPathW(CORVO_RES_REL).c_str());
    DuiLib::CPaintManagerUI manager;
    const std::unique_ptr<DuiLib::CControlUI> root = dui::testing::buildSkin(skin, manager, factory);
    if (root == nullptr) return RECT{};
    const SIZE size = manager.GetInitSize();
    // Controls have no useful positions until the root is given a size; the skin's own initial
    // size is used, with its corner at 0, 0.
    root->SetPos(RECT{0, 0, size.cx, size.cy});
    DuiLib::CControlUI* control = manager.FindSubControlByName(root.get(), name);
    return control != nullptr ? control->GetPos() : RECT{};
}

RECT settingsControl(const wchar_t* name) {
    RECT r = skinControl(L"xml\\setting.xml", name);
    // An empty rectangle goes back unshifted, so a caller can still tell that the control is
    // missing. A control found at 10, 20 in the page is moved to 187, 100 in the main window.
    if (r.right <= r.left) return r;
    ::OffsetRect(&r, kPageLeft + 1, kPageTop);
    return r;
}

const std::vector<RECT>& sideMenuRows() {
    // The static initialiser runs the costly layout once, on the first call, and later calls share
    // the result. If the skin has no such list, the result is empty and stays so for the process.
    static const std::vector<RECT> rows = [] {
        std::vector<RECT> found;
        layOutMainWindow([&](DuiLib::CPaintManagerUI& manager) {
            if (auto* menu = dynamic_cast<DuiLib::CListUI*>(manager.FindControl(L"menu_list")))
                for (int i = 0; i < menu->GetCount(); ++i) found.push_back(menu->GetItemAt(i)->GetPos());
        });
        return found;
    }();
    return rows;
}

std::map<std::wstring, RECT> mainWindowControls(const std::vector<std::wstring>& names, int width,
                                                int height) {
    std::map<std::wstring, RECT> found;
    layOutMainWindow(
        [&](DuiLib::CPaintManagerUI& manager) {
            // A missing name leaves no entry rather than an empty rectangle, so a caller that uses
            // at() on it gets an exception.
            for (const std::wstring& name : names)
                if (DuiLib::CControlUI* control = manager.FindControl(name.c_str()))
                    found[name] = control->GetPos();
        },
        width, height);
    return found;
}

// Starts a private bus, connects to it and claims the watcher's name. Each step that fails returns
// early and leaves `hosting` false, so a test should check that flag before it relies on the tray.
TrayHostBus::TrayHostBus() {
    FILE* pipe = ::popen("dbus-daemon --session --fork --print-address=1 --print-pid=1 2>/dev/null", "r");
    if (pipe == nullptr) return;
    char line[512];
    if (std::fgets(line, sizeof(line), pipe) != nullptr)
        address = std::string(line, std::strcspn(line, "\n"));
    // The daemon prints its address on the first line and its process id on the second. The id is
    // kept before the address is checked, so the destructor can end the daemon even when a later
    // step fails.
    if (std::fgets(line, sizeof(line), pipe) != nullptr) pid_ = std::atoi(line);
    ::pclose(pipe);
    if (address.empty()) return;
    connection_ = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    if (connection_ == nullptr) return;
    // The name is asked for with no flags and a five-second limit; a null reply means the call
    // failed.
    GVariant* reply = g_dbus_connection_call_sync(
        connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 0u), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (reply == nullptr) return;
    guint32 answer = 0;
    g_variant_get(reply, "(u)", &answer);
    g_variant_unref(reply);
    hosting = answer == 1;  // the primary owner
}

TrayHostBus::~TrayHostBus() {
    if (connection_ != nullptr) g_object_unref(connection_);
    // The daemon forked itself away from the pipe's process, so it is ended by the id it printed.
    // The check matters: kill with 0 would signal the test's own process group.
    if (pid_ > 0) ::kill(pid_, SIGTERM);
}

// Calls the method straight on the icon's bus name, which is made from the process id: program
// 4321 is reached as org.kde.StatusNotifierItem-4321-1. True means the program replied within five
// seconds, not that a window has appeared yet.
bool TrayHostBus::tell(pid_t program, const char* method, int x, int y) {
    if (connection_ == nullptr) return false;
    const std::string item = "org.kde.StatusNotifierItem-" + std::to_string(program) + "-1";
    GVariant* reply = g_dbus_connection_call_sync(
        connection_, item.c_str(), "/StatusNotifierItem", "org.kde.StatusNotifierItem", method,
        g_variant_new("(ii)", x, y), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (reply == nullptr) return false;
    g_variant_unref(reply);
    return true;
}

testsupport::LocalService* ProgramCase::service = nullptr;
bool ProgramCase::windowManager = false;

// Both are costly to start, so they live for the whole suite; the statics are shared by its cases,
// and state that must not leak between them is reset in SetUp.
void ProgramCase::SetUpTestSuite() {
    service = new testsupport::LocalService();
    windowManager = startWindowManager();
}

void ProgramCase::TearDownTestSuite() {
    delete service;
    service = nullptr;
    stopWindowManager();
}

void ProgramCase::SetUp() {
    // The skip returns from SetUp at once and the case's body does not run, but TearDown still
    // does, so the service must exist even then.
    if (!windowManager) GTEST_SKIP() << "no window manager (openbox) on this display";
    // The service's request log goes on growing across the suite; this mark is where the case's
    // own part begins.
    firstReport = service->pages().requestCount();
    service->confirmQrSignIn(false);
}

void ProgramCase::TearDown() { EXPECT_EQ(service->gateway().problems(), std::vector<std::string>{}); }

// Each start in one case uses the same home, so a second program finds what the first one stored.
std::unique_ptr<Program> ProgramCase::start(const std::map<std::string, std::string>& environment,
                                            const std::vector<std::string>& arguments) {
    return std::make_unique<Program>(home.path(), service->overrideText(), environment, arguments);
}

std::vector<testsupport::RecordedRequest> ProgramCase::requests(const std::string& path) {
    std::vector<testsupport::RecordedRequest> found;
    for (const auto& request : service->pages().requestsFrom(firstReport))
        if (request.path == path) found.push_back(request);
    return found;
}

// Looks at the whole case, so a request made before this call satisfies it at once. To wait for a
// new one, compare counts as ask() does.
bool ProgramCase::pageRequested(const std::string& path, std::chrono::milliseconds limit) {
    return waitFor([&] { return !requests(path).empty(); }, limit);
}

std::optional<std::string> ProgramCase::ask(const WindowInfo& window, int row, const std::string& answer,
                                            std::chrono::milliseconds limit) {
    // Counted before the click, so an older answer is not taken for the new one: with two already
    // logged, only a third ends the wait.
    const size_t before = requests(answer).size();
    click(window, buttonX(), buttonY(row));
    if (!waitFor([&] { return requests(answer).size() > before; }, limit)) return {};
    return requests(answer).back().body;
}

std::optional<std::string> ProgramCase::askUntilAnswered(const WindowInfo& window, int row,
                                                         const std::string& answer) {
    std::optional<std::string> body;
    // Each try is one click and up to three seconds of waiting. The body is assigned inside the
    // condition, so it holds the answer that ended the loop, or nothing if the last try failed
    // too.
    waitFor([&] { return (body = ask(window, row, answer, std::chrono::seconds(3))).has_value(); });
    return body;
}

std::string ProgramCase::playerStatus(const WindowInfo& window) {
    return ask(window, kStatus, "/report/ok/player/status", std::chrono::seconds(3)).value_or("");
}

std::string ProgramCase::infoValue(const std::string& key) {
    const std::string text = readFile(dataFolder(home.path()) / "corvo_info.ini");
    // The newline ties the key to the start of a line, so a longer key that merely ends in this
    // name is not matched.
    const size_t at = text.find("\n" + key);
    if (at == std::string::npos) return {};
    const size_t value = text.find('=', at) + 1;
    // Takes the rest of the line, or of the text when no newline follows, then trims spaces and a
    // carriage return: "volume= 30\r\n" gives "30".
    std::string v = text.substr(value, text.find('\n', value) - value);
    while (!v.empty() && (v.back() == '\r' || v.back() == ' ')) v.pop_back();
    while (!v.empty() && v.front() == ' ') v.erase(0, 1);
    return v;
}

void ProgramCase::setInfoValue(const std::string& key, const std::string& value) {
    const std::filesystem::path info = dataFolder(home.path()) / "corvo_info.ini";
    std::string text = readFile(info);
    const size_t at = text.find("\n" + key);
    if (at != std::string::npos) {
        // Replaces from the key up to the line's end and keeps the newlines on both sides. In
        // "[corvo]\nvolume=30\nmode=1\n" the match is at 7 and the end at 17, so the nine
        // characters from 8 are replaced.
        const size_t end = text.find('\n', at + 1);
        text.replace(at + 1, end == std::string::npos ? std::string::npos : end - at - 1, key + "=" + value);
    } else if (const size_t section = text.find("[corvo]"); section != std::string::npos) {
        // The 7 is the length of "[corvo]": the new line goes directly under the section's
        // heading, ahead of its other keys.
        text.insert(section + 7, "\n" + key + "=" + value);
    } else {
        text += "[corvo]\n" + key + "=" + value + "\n";
    }
    // The program may not have run in this home yet, so the folder may not exist.
    std::filesystem::create_directories(info.parent_path());
    std::ofstream(info, std::ios::binary | std::ios::trunc) << text;
}

std::filesystem::path ProgramCase::makeSongs(int seconds, const std::vector<std::string>& titles) {
    const std::filesystem::path songs = home / "songs";
    std::filesystem::create_directories(songs);
    // Each song is encoded once per build tree (every shard and case asks for the same few) and copied
    // into the case's own folder; a song is only ever found whole, as it is renamed into place.
    const std::filesystem::path made =
        corvo::testpaths::binaryDir() / "e2e-songs" / ("sine440-" + std::to_string(seconds) + "s");
    std::filesystem::create_directories(made);
    // A title becomes a file name and an unquoted word of a shell command, so each must be one
    // plain word, such as "first".
    for (const std::string& name : titles) {
        const std::filesystem::path song = made / (name + ".mp3");
        if (!std::filesystem::exists(song)) {
            // The temporary name still ends in .mp3 because ffmpeg picks the output format from
            // the extension.
            const std::filesystem::path part = made / (name + ".part.mp3");
            const std::string command = "ffmpeg -loglevel error -y -f lavfi -i sine=frequency=440:duration=" +
                                        std::to_string(seconds) + " -metadata title=" + name +
                                        " -metadata artist=tester '" + part.string() + "'";
            const int status = std::system(command.c_str());
            EXPECT_EQ(status, 0) << command;
            if (status != 0) continue;
            std::filesystem::rename(part, song);
        }
        std::error_code failed;
        // The error code overload reports a failed copy as a test failure without throwing, and
        // overwriting lets a case ask for the same songs twice.
        std::filesystem::copy_file(song, songs / (name + ".mp3"),
                                   std::filesystem::copy_options::overwrite_existing, failed);
        EXPECT_FALSE(failed) << song << ": " << failed.message();
    }
    return songs;
}

bool ProgramCase::importFolder(Program& program, WindowInfo& window, const std::filesystem::path& folder,
                               const std::vector<std::string>& titles) {
    if (!chooseImportFolder(program, window, folder)) return false;
    return waitFor(
        [&] {
            // Looked up again each round, because the title changes to the song's once one plays;
            // the caller's `window` is updated with it.
            window = mainWindow(program, titles);
            // Each round clicks the list button anew, since the import goes on after the chooser
            // has closed and an early list may hold only some of the titles.
            const std::optional<std::string> list = ask(window, kList, "/report/ok/nativeData/imported");
            if (!list) return false;
            for (const std::string& t : titles)
                if (list->find(t) == std::string::npos) return false;
            return true;
        },
        std::chrono::seconds(60));
}

bool ProgramCase::chooseImportFolder(Program& program, const WindowInfo& window,
                                     const std::filesystem::path& folder) {
    // A toast the start showed (a database that cannot be used, say) lies over the page for a moment and
    // takes the click meant for the page, as it would a user's: the click comes once it has gone.
    if (!waitFor(
            [&] {
                for (const WindowInfo& toast : windowsOf(program.pid(), "Corvo Toast"))
                    if (toast.viewable) return false;
                return true;
            },
            std::chrono::seconds(15))) {
        ADD_FAILURE() << "a toast stayed over the page";
        return false;
    }
    // Clicked once only; a second click could ask for another chooser.
    click(window, buttonX(), buttonY(kImportFolder));
    std::vector<WindowInfo> choosers;
    const char title[] = "从下面选择文件夹:";
    if (!waitFor(
            [&] {
                choosers = windowsOf(program.pid(), title);
                return !choosers.empty() && choosers[0].viewable;
            },
            std::chrono::seconds(20))) {
        ADD_FAILURE() << "no folder chooser";
        return false;
    }
    // The keys go to the chooser once the window manager made it the active window.
    if (!waitFor([&] { return activeWindow() == choosers[0].id; }, std::chrono::seconds(10))) {
        ADD_FAILURE() << "the folder chooser did not become the active window";
        return false;
    }
    // Control-L moves the chooser to its location field, so the path typed next goes there instead
    // of into the file list.
    pressControlKey("l");
    typeText(folder.string());
    // Enter opens the typed folder, and Enter again (or at once, as the field has it) picks it.
    if (!waitFor(
            [&] {
                // Pressed again every two seconds until no window with the chooser's title is
                // left, which covers both the case where one Enter is enough and the case where
                // two are needed.
                pressKey("Return");
                return waitFor([&] { return windowsOf(program.pid(), title).empty(); },
                               std::chrono::seconds(2));
            },
            std::chrono::seconds(20))) {
        ADD_FAILURE() << "the chooser did not take the typed folder";
        return false;
    }
    return true;
}

}  // namespace e2e
