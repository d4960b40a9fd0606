// The player-window suites' shared pieces: resources, lyrics, the host window, the recording play bar
// and the test playback.
#include "PlayerWindowsTesting.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "CVImageCacheManager.h"
#include "CVNetWork.h"
#include "CVSettingsCache.h"
#include "CVThreadPool.h"
#include "CefRuntimeHooks.h"
#include "ScaledSizes.h"
#include "ShellScale.h"
#include "TestPaths.h"
#include "WinFolders.h"
#include "WinMessages.h"

namespace windows_test {

// Sets process-wide state, so what one test changed does not reach the next. The monitor, whose
// work area is 40 shorter than its 1080 height, and the scales are set after the reset, so it
// cannot undo them.
void useResources() {
    DuiLib::CPaintManagerUI::SetResourcePath(corvo::testpaths::binaryPathW(CORVO_RES_REL).c_str());
    dui::testing::reset();
    plat::windows::setMonitors({{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, true}});
    g_scaleX = 1.0f;
    g_scaleY = 1.0f;
}

// Whether a line takes words follows from the kind it is constructed with; for line-timed kinds
// the given words are ignored.
std::unique_ptr<Lyric> makeLyric(LyricKind kind, const std::vector<TimedLine>& lines) {
    auto lyric = std::make_unique<Lyric>(kind);
    for (const TimedLine& given : lines) {
        auto line = std::make_unique<LyricLine>(kind);
        line->startMs = given.startMs;
        line->text = given.text;
        line->translation = given.translation;
        if (!line->lineTimed) {
            // A line given without words gets its full text as a single word with a duration of
            // 1000, so plain text is enough for word-timed kinds.
            if (given.words.empty())
                line->addWord(1000, given.text);
            else
                for (const auto& [duration, text] : given.words) line->addWord(duration, text);
        }
        lyric->addLine(std::move(line));
    }
    return lyric;
}

std::unique_ptr<Lyric> numberedLyric(int n, LyricKind kind) {
    std::vector<TimedLine> lines;
    for (int i = 0; i < n; ++i) lines.push_back({(i + 1) * 1000, "line " + std::to_string(i)});
    return makeLyric(kind, lines);
}

// Returns null if the window could not be created, which the caller must check; the object becomes
// the home either way, until close() clears it.
HWND HostWindow::open(int x, int y, int cx, int cy) {
    HWND window = Create(nullptr, L"Host", DuiLib::UI_WNDSTYLE_FRAME, 0, x, y, cx, cy);
    if (window != nullptr) ::ShowWindow(window, SW_SHOW);
    setCorvoHome(this);
    return window;
}

// The home is cleared first, so code that runs during destruction no longer finds this window. The
// handle checks allow a call when the window is already gone.
void HostWindow::close() {
    setCorvoHome(nullptr);
    if (m_hWnd != nullptr && ::IsWindow(m_hWnd)) ::DestroyWindow(m_hWnd);
    dui::testing::pump();
}

LRESULT HostWindow::HandleCustomMessage(UINT uMsg, WPARAM, LPARAM, BOOL& bHandled) {
    bHandled = FALSE;
    // Messages from WM_USER up are recorded and go no further; lower ones stay unhandled and take
    // their normal route. Recording comes before the hook, so the hook's own count() includes the
    // current message.
    if (uMsg >= WM_USER) {
        messages.push_back(uMsg);
        if (onMessage) onMessage(uMsg);
        bHandled = TRUE;
    }
    return 0;
}

// Recorded only: the stand-in's place and size stay as the test set them.
LRESULT HostWindow::OnSysCommand(UINT, WPARAM wParam, LPARAM, BOOL& bHandled) {
    // Windows uses the low four bits of a system command internally, so they are masked off:
    // 0xF012 is recorded as 0xF010, which is SC_MOVE.
    sysCommands.push_back(wParam & 0xFFF0);
    bHandled = TRUE;
    return 0;
}

LRESULT HostWindow::OnKeyDown(UINT, WPARAM wParam, LPARAM, BOOL& bHandled) {
    keys.push_back(wParam);
    bHandled = TRUE;
    return 0;
}

bool HostWindow::showDesktopLyric(bool queryOnly) { return desktopLyric ? desktopLyric(queryOnly) : false; }

size_t HostWindow::count(UINT message) const {
    return static_cast<size_t>(std::count(messages.begin(), messages.end(), message));
}

// The installed functions capture this and read the members at call time, so later changes to
// songs or currentIndex show at once. The destructor has to uninstall them before the object is
// gone.
TestPlayback::TestPlayback() {
    WindowPlayback p;
    p.currentMusic = [this] { return current(); };
    p.addDelegate = [this](CVMusicPlaylistManagerDelegate* d) {
        // A delegate is held once; adding it again does nothing, not even the immediate callback
        // that a new one gets below.
        if (std::find(delegates.begin(), delegates.end(), d) != delegates.end()) return;
        delegates.push_back(d);
        d->onPlaylistChanged({}, currentIndex, 0, L"main");
    };
    p.removeDelegate = [this](CVMusicPlaylistManagerDelegate* d) {
        delegates.erase(std::remove(delegates.begin(), delegates.end(), d), delegates.end());
    };
    p.player = [this] { return &player; };
    player_views::setWindowPlayback(std::move(p));
    commands.songs = [this] { return !songs.empty(); };
}

TestPlayback::~TestPlayback() { player_views::resetWindowPlayback(); }

// Neither selects the song nor tells the delegates; setCurrent() does that. The returned pointer
// stays valid as more songs are added, since each is held by its own unique_ptr, and dies with
// clear().
CVMusic* TestPlayback::add(const std::string& id, const std::string& name, const std::string& singers,
                           const std::string& album, const std::string& lyricUrl, int lyricType,
                           const std::string& coverUrl) {
    auto song = std::make_unique<CVMusic>(id);
    song->songName = name;
    song->singers = singers;
    song->albumName = album;
    song->albumLogoS = coverUrl;
    if (!lyricUrl.empty()) {
        song->lyricInfo = std::make_shared<CVLyricInfo>();
        song->lyricInfo->lyricFile = lyricUrl;
        song->lyricInfo->lyricType = lyricType;
    }
    songs.push_back(std::move(song));
    return songs.back().get();
}

void TestPlayback::setCurrent(int index) {
    currentIndex = index;
    // A delegate may add or remove delegates during its callback, which would invalidate iterators
    // into the live list, so the loop runs over a copy. The index is already set, so current()
    // gives the new song.
    const std::vector<CVMusicPlaylistManagerDelegate*> copy = delegates;
    for (auto* d : copy) d->onPlaylistChanged({}, index, 1, L"main");
}

void TestPlayback::clear() {
    songs.clear();
    currentIndex = -1;
    const std::vector<CVMusicPlaylistManagerDelegate*> copy = delegates;
    for (auto* d : copy) d->onPlaylistChanged({}, -1, 0, L"main");
}

CVMusic* TestPlayback::current() const {
    // setCurrent() stores its index unchecked, so the range is tested here: with 3 songs, -1 and 3
    // both give null.
    return currentIndex >= 0 && currentIndex < static_cast<int>(songs.size()) ? songs[currentIndex].get()
                                                                              : nullptr;
}

void ViewsFixture::SetUp() {
    // Comes first, so that a lookup of the application-data folder further down lands in the
    // test's own data path.
    plat::folders::setOverride(CSIDL_APPDATA, data.path().wstring());
    CVSettingsCache::resetForTests();
    CVSettingsCache::load();
    CVThreadPool::GetInstance()->initMainThread(nullptr);
    plat::cef::resetForTests();
    CVImageCacheManager::resetForTests();
    CVNetWork::resetForTests();
    now = std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::now());
    auto clock = now;
    // Message time stands still until a test moves the value behind now. The function holds its
    // own shared pointer, so the value lives as long as the function does.
    plat::messages::setClock([clock] { return *clock; });
    useResources();
    metric = std::make_unique<dui::testing::FixedAdvanceText>(10);
    server.setHandler([this](const testsupport::RecordedRequest& request) {
        // serve() takes the same lock, so a test can add files while requests are being answered.
        // A path that was not served gets a 404.
        std::lock_guard lock(mutex_);
        auto found = files_.find(request.path);
        return found != files_.end() ? testsupport::ScriptedReply::text(
                                           200, found->second, {"Content-Type: application/octet-stream"})
                                     : testsupport::ScriptedReply::text(404, "<html>not here</html>");
    });
    playback = std::make_unique<TestPlayback>();
    player_views::setLivePlayBar(&bar);
    // Asks for the handle at each call, so it can be installed before the host is opened at the
    // end.
    homeWindow.handle = [this] { return host.GetHWND(); };
    setMainWindowControl(&homeWindow);
    setToastPresenter(&homeToasts);
    ASSERT_NE(host.open(), nullptr);
}

void ViewsFixture::TearDown() {
    host.close();
    setToastPresenter(nullptr);
    setMainWindowControl(nullptr);
    // Queued network work gets up to 15 seconds to finish before the image cache, the server and
    // the network object it may use are taken down.
    CVNetWork::getInstance()->awaitQueuedCellsForTests(std::chrono::seconds(15));
    CVImageCacheManager::resetForTests();
    server.stop();
    plat::cef::waitUntilIdle(std::chrono::seconds(10));
    plat::cef::resetForTests();
    // Delivers what is still posted while the playback and the play bar are in place; both are
    // removed only after this.
    plat::messages::pumpPending();
    CVNetWork::resetForTests();
    player_views::setLivePlayBar(nullptr);
    playback.reset();
    metric.reset();
    plat::messages::setClock(nullptr);
    CVSettingsCache::resetForTests();
    plat::folders::reset();
}

void ViewsFixture::serve(const std::string& path, const std::string& body) {
    std::lock_guard lock(mutex_);
    files_[path] = body;
}

std::string ViewsFixture::lrc(const std::vector<std::pair<int, std::string>>& lines) {
    std::string text;
    for (const auto& [ms, line] : lines) {
        char tag[32];
        // Hundredths are cut, not rounded: 61239 ms gives 1 minute, 61 % 60 = 1 second and 239 /
        // 10 = 23, so the tag is [01:01.23].
        std::snprintf(tag, sizeof tag, "[%02d:%02d.%02d]", ms / 60000, (ms / 1000) % 60, (ms % 1000) / 10);
        text += tag + line + "\n";
    }
    return text;
}

}  // namespace windows_test
