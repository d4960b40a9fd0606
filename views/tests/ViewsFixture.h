// What the suites of the player views share: the test thread as the main thread; the data and music
// folders in a temp folder; the real settings (ini files and the settings cache); the hub over a real
// Corvo.db; song records the test gateway answers, whose media, covers and lyrics a loopback service
// serves from build-time files; the engine bound by name (libtrill, silent output) under the real
// playlist manager; a host window built from the main window's skin that stands in for the main window
// (recording toasts, tray tips, thumbnail flags and opened pages, routing the pop windows' focus-loss
// messages to the bar); the signed-in user's model; and the usage reports the tracking stand-in recorded.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "AnimationWindow.h"
#include "CorvoHomeDelegate.h"
#include "DuiLib.h"
#include "FakeMainWindow.h"
#include "FakePageNavigator.h"
#include "FakeProgramPaths.h"
#include "FakeSignInHost.h"
#include "FakeToasts.h"
#include "FakeUserSession.h"
#include "FileRoutes.h"
#include "LoopbackServer.h"
#include "PlaybackCommands.h"
#include "PlayerFixture.h"
#include "TempDir.h"
#include "TestGateway.h"
#include "TestGatewayConfig.h"
#include "TestPaths.h"
#include "testing/DuiTesting.h"

class AudioPlayer;
class CVMusicPlaylistManager;
class PlayPanelHelper;

namespace views_test {

using namespace std::chrono_literals;

// The button-click reports the tracking stand-in beside the program recorded since the log was made.
class ClickReports {
public:
    struct Report {
        std::string page;
        std::string control;
        std::map<std::string, std::string> props;
    };
    ClickReports();
    ~ClickReports();
    ClickReports(const ClickReports&) = delete;
    ClickReports& operator=(const ClickReports&) = delete;
    void reset();
    std::vector<Report> all() const;
    // The reports of one control, in order.
    std::vector<Report> of(const std::string& control) const;
    // "props" of each report of the control as "key=value,key=value" (userId left out), in order.
    std::vector<std::string> summaries(const std::string& control) const;

private:
    void* m_handle = nullptr;
};

// A song the service knows: what "getsongs" answers for its id. Listen files name qualities ("l", "h",
// "s"); each is served as the build's two-second tone. An empty cover or lyric leaves the member out.
struct ServedSong {
    std::string name;
    std::string singers = "Singer";
    std::string artistId;
    std::string artistName;
    std::vector<std::string> qualities = {"l", "h", "s"};
    bool cover = true;
    bool lyric = true;
    std::string lyricPath = "/lyric/song.lrc";  // on the loopback service
    int lyricType = 1;
    bool needVip = false;  // for every quality
};

// Stands in for the main window: a plain window built from "xml\main.xml", registered as the main window
// for the layers below. It makes its play bar with the fixture's factory, hands every click to the bar
// first, and routes the pop windows' focus-loss messages (1133, 1149, 1152) to the bar, as the main window
// does.
// It is also the main window's side of the full-play window's slide (the bar's animation host, busy
// cleared at each slide's end), routes the full-play window's close request (1156) to the bar, records
// its close-button message (1155) and the keys the mini player forwards, and keeps a maximised state.
class HostWindow : public DuiLib::WindowImplBase, public CorvoHomeDelegate, public AnimationWindow {
public:
    using BarFactory = std::function<std::unique_ptr<PlayPanelHelper>(HWND, DuiLib::CControlUI*)>;

    explicit HostWindow(BarFactory factory) : m_factory(std::move(factory)) {}
    ~HostWindow() override;

    // Creates and shows the window at (x, y), 944 x 672, which makes the bar.
    HWND open(int x = 100, int y = 100);
    // Destroys the window, and so the bar.
    void close();
    PlayPanelHelper* bar() const { return m_bar.get(); }
    DuiLib::CControlUI* control(const wchar_t* name);

    // CorvoHomeDelegate
    void toggleFavorite() override;
    bool showDesktopLyric(bool queryOnly) override;
    void toggleMainWindow() override;
    // AnimationWindow
    void onAnimationEnd(int kind) override;
    HWND getWindowHandle() override { return m_hWnd; }
    LRESULT OnKeyDown(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) override;
    std::vector<WPARAM> keys;
    // Beside each key: whether Control was held as the key reached the window.
    std::vector<bool> keysWithControl;

    // Custom messages (WM_USER and up) that reached the window, in order.
    std::vector<UINT> customMessages;

    // WindowImplBase
    void InitWindow() override;
    void OnFinalMessage(HWND window) override;
    void OnClick(DuiLib::TNotifyUI& msg) override;
    DuiLib::CControlUI* CreateControl(const wchar_t* className) override;
    LRESULT HandleCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) override;

protected:
    const wchar_t* GetWindowClassName() const override { return L"CorvoHomeHost"; }
    DuiLib::CDuiString GetSkinFolder() override { return L""; }
    DuiLib::CDuiString GetSkinFile() override { return L"xml\\main.xml"; }

private:
    BarFactory m_factory;
    std::unique_ptr<PlayPanelHelper> m_bar;
};

class ViewsTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // ---- the service ----
    // Makes the song known to the service ("getsongs").
    void serve(const std::string& id, ServedSong song);
    // The service object of a served song, as "getsongs" answers it.
    std::string songJson(const std::string& id);
    // Addresses the loopback service answers.
    std::string coverUrl(const std::string& id) const;
    std::string listenUrl(const std::string& id, const std::string& quality) const;
    // The main queue becomes these served songs, fetched from the service; waits until they are in the
    // queue. With play, the song at start begins to play.
    void queueSongs(const std::vector<std::string>& ids, int start = 0, bool play = false);
    // n songs "s1".."sN" served with default records, then queued.
    std::vector<std::string> serveAndQueue(int n, int start = 0, bool play = false);
    size_t gatewayCalls(const std::string& api);

    // ---- the host and the bar ----
    // Opens the host window, whose bar comes from makeBar (by default a PlayPanelHelper over the
    // fixture's player and manager), and delivers the bar's first posted refresh.
    PlayPanelHelper* openHost();
    PlayPanelHelper* bar() const { return host ? host->bar() : nullptr; }
    DuiLib::CControlUI* control(const wchar_t* name) const;
    // Own visibility (not the parents').
    bool visible(const wchar_t* name) const;
    // A left click in the middle of the named control.
    void click(const wchar_t* name);
    // A new bar over the same window (as at the next start), after the old one went.
    PlayPanelHelper* rebuildBar();

    // ---- time ----
    static bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s);
    // Delivers everything posted until the main thread stays idle for a while.
    static void settle();
    // Waits for the engine to report the event code to the player's listeners (counting from now).
    bool waitForAudioEvent(int code, std::chrono::milliseconds limit = 15s);

    // The volumes the player was given since the test began (from its log), in order.
    static std::vector<int> volumesSet();

    // ---- settings ----
    static void setInfo(const std::string& key, const std::string& value);
    static void setSettingInt(const std::string& key, int value);
    static int settingInt(const std::string& key, int fallback);
    static std::string info(const std::string& key);

    std::filesystem::path dbFile() const { return temp.path() / "data" / "Corvo.db"; }
    static std::filesystem::path media(const std::string& name);

    testsupport::TempDir temp;
    testsupport::TestGateway gateway;
    std::unique_ptr<testsupport::TestGatewayConfig> config;
    testsupport::FileRoutes routes;
    std::unique_ptr<testsupport::LoopbackServer> server;
    std::unique_ptr<AudioPlayer> player;
    CVMusicPlaylistManager* manager = nullptr;  // the hub's
    // The main window's side as the layers below reach it (its handle and state follow the host window),
    // the user, and the sign-in.
    fakes::FakeMainWindow homeWindow;
    fakes::FakeToasts homeToasts;
    fakes::FakePageNavigator homePages;
    fakes::FakeProgramPaths homePaths{L"/nonexistent/CorvoPC",
                                      corvo::testpaths::binaryPath(CORVO_RES_REL "/")};
    fakes::FakeUserSession user;
    fakes::FakeSignInHost signIn;
    // The login window signs in as this user when set, else closes without a sign-in.
    std::string signInOnLogin;
    int loginWindowsShown() const {
        return static_cast<int>(
            std::count(signIn.windows.events.begin(), signIn.windows.events.end(), "modal"));
    }
    // The toasts asked for, posted then shown.
    std::vector<std::wstring> toasts() {
        std::vector<std::wstring> all = homeToasts.toasts();
        const std::vector<std::wstring> shown = homeToasts.shown();
        all.insert(all.end(), shown.begin(), shown.end());
        return all;
    }
    // The playback commands over the hub's manager and this player; the hot keys reach them.
    std::unique_ptr<PlaybackCommands> commands;
    std::unique_ptr<HostWindow> host;
    std::unique_ptr<ClickReports> tracking;
    // What a new bar is made with; tests may replace it before openHost.
    HostWindow::BarFactory makeBar;

private:
    // The player's events since the test began, in order.
    class EventCounter : public AbsAudioPlayerListener {
    public:
        void onAudioEvent(int code) override { codes.push_back(code); }
        std::vector<int> codes;
    };
    std::unique_ptr<EventCounter> m_events;
    std::mutex m_serviceLock;
    std::map<std::string, ServedSong> m_service;  // guarded by m_serviceLock
};

}  // namespace views_test
