// The player-view suites' fixture: folders, settings, the hub, the test gateway and media service, and
// the engine.
#include "ViewsFixture.h"

#include <dlfcn.h>

#include <algorithm>
#include <cwchar>
#include <fstream>
#include <iterator>

#include "CMyPlaySliderUI.h"
#include "CVImageCacheManager.h"
#include "CVMusic.h"
#include "CVMusicManager.h"
#include "CVNetWork.h"
#include "CVSettingsCache.h"
#include "CVThreadPool.h"
#include "CVTracker.h"
#include "DesktopLyricWindow.h"
#include "IniStore.h"
#include "LoginManager.h"
#include "MiniModeWindow.h"
#include "PlayPanelHelper.h"
#include "PopRegistry.h"
#include "ShellScale.h"
#include "TestPaths.h"
#include "VAVidIVStandIn.h"
#include "WinDebug.h"
#include "WinFolders.h"
#include "WinInternet.h"
#include "WinLibrary.h"
#include "WinMessages.h"
#include "WinUtf.h"
#include "WindowPlayback.h"
#include "audio/AudioPlayer.h"
#include "playlist/CVMusicPlaylistManager.h"

namespace views_test {

namespace {

const std::string kGetSongsApi = "gatu.ruvarira.music.songservice.getsongs";
// WM_USER is 1024, so these three lie above it and pass the range check in HandleCustomMessage, as
// does the close request, WM_USER + 132 = 1156.
constexpr UINT kPlayListFocusLost = 1133;
constexpr UINT kEffectFocusLost = 1149;
constexpr UINT kMoreFocusLost = 1152;

// Binary mode keeps the bytes as they are. A file that can't be opened gives an empty string and
// no error, so a media file absent from the build shows up later as an empty reply.
std::string readBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Escapes the quote and the backslash and leaves other bytes alone, so UTF-8 passes through: a"b
// becomes "a\"b". The text must hold no control characters, which JSON forbids inside a string.
std::string jsonText(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

}  // namespace

// ---- usage reports ----

ClickReports::ClickReports() {
    // Bound again even when an earlier test of the process bound the tracker from another folder, so
    // its reports reach the stand-in read here.
    CVTracker::resetForTests();
    // Loading a library already in the process adds a reference to the same copy, so the log read
    // here is the one written by whoever else loaded this file.
    m_handle = dlopen((plat::library::programFolder() + "/libVAVidIV.so").c_str(), RTLD_NOW);
    if (m_handle == nullptr) ADD_FAILURE() << "no tracking stand-in beside the program: " << dlerror();
    reset();
}

ClickReports::~ClickReports() {
    if (m_handle != nullptr) dlclose(m_handle);
}

void ClickReports::reset() {
    if (m_handle == nullptr) return;
    reinterpret_cast<void (*)()>(dlsym(m_handle, "VAVidIVStandIn_Reset"))();
}

std::vector<ClickReports::Report> ClickReports::all() const {
    std::vector<Report> out;
    if (m_handle == nullptr) return out;
    const uint32_t count = reinterpret_cast<uint32_t (*)()>(dlsym(m_handle, "VAVidIVStandIn_CallCount"))();
    auto read =
        reinterpret_cast<uint32_t (*)(uint32_t, char*, uint32_t)>(dlsym(m_handle, "VAVidIVStandIn_Call"));
    for (uint32_t i = 0; i < count; ++i) {
        // Called without a buffer, read gives the length to make room for, plus one byte to spare.
        // The second call fills the text, and its result cuts it to the final length.
        std::string text(read(i, nullptr, 0) + 1, '\0');
        text.resize(read(i, text.data(), static_cast<uint32_t>(text.size())));
        std::vector<std::string> fields;
        size_t start = 0;
        for (size_t at; (at = text.find(VAVIDIV_FIELD_SEPARATOR, start)) != std::string::npos; start = at + 1)
            fields.push_back(text.substr(start, at - start));
        // The last field has no separator after it, so it is added here. Empty fields are kept,
        // which keeps the count of four dependable.
        fields.push_back(text.substr(start));
        if (fields.size() != 4 || fields[0] != "pageButtonClicked") continue;
        Report report{fields[1], fields[2], {}};
        start = 0;
        // Each entry ends with #L# and parts key from value with *F*: a*F*1#L#b*F*2#L# gives a=1
        // and b=2. Text after the last #L# is dropped, an entry without *F* is skipped, and a
        // repeated key keeps its later value.
        for (size_t end; (end = fields[3].find("#L#", start)) != std::string::npos; start = end + 3) {
            const std::string entry = fields[3].substr(start, end - start);
            const size_t mid = entry.find("*F*");
            if (mid != std::string::npos) report.props[entry.substr(0, mid)] = entry.substr(mid + 3);
        }
        out.push_back(std::move(report));
    }
    return out;
}

std::vector<ClickReports::Report> ClickReports::of(const std::string& control) const {
    std::vector<Report> out;
    for (Report& report : all())
        if (report.control == control) out.push_back(std::move(report));
    return out;
}

// The props come from a map, so keys appear in sorted order whatever order they were reported in.
// Page p with b=2, a=1 and a userId gives "p:a=1,b=2", and a report with no other props gives
// "p:".
std::vector<std::string> ClickReports::summaries(const std::string& control) const {
    std::vector<std::string> out;
    for (const Report& report : of(control)) {
        std::string line = report.page + ":";
        for (const auto& [key, value] : report.props)
            if (key != "userId") line += (line.back() == ':' ? "" : ",") + key + "=" + value;
        out.push_back(line);
    }
    return out;
}

// ---- host window ----

HostWindow::~HostWindow() { close(); }

HWND HostWindow::open(int x, int y) {
    HWND window = Create(nullptr, L"鸣鹊音乐", DuiLib::UI_WNDSTYLE_FRAME, 0, x, y, 944, 672);
    if (window != nullptr) ::ShowWindow(window, SW_SHOW);
    return window;
}

// Can be called again, or after the window has gone: the handle is checked first, and resetting an
// empty bar does nothing. The destructor and TearDown both rely on this.
void HostWindow::close() {
    if (m_hWnd != nullptr && ::IsWindow(m_hWnd)) ::DestroyWindow(m_hWnd);
    m_bar.reset();
}

DuiLib::CControlUI* HostWindow::control(const wchar_t* name) { return m_PaintManager.FindControl(name); }

// The bar needs the window's handle and the skin's playpanel control, so it is made here and not
// in the constructor. With no factory, or one that returns null, the window runs without a bar,
// which is why the handlers below test m_bar.
void HostWindow::InitWindow() {
    DuiLib::CControlUI* panel = m_PaintManager.FindControl(L"playpanel");
    if (m_factory) m_bar = m_factory(m_hWnd, panel);
    if (m_bar) m_bar->setAnimationOwner(this);
}

void HostWindow::onAnimationEnd(int) {
    if (m_bar) m_bar->setFullPlayBusy(false);
}

// Both lists grow together, so keysWithControl[i] belongs to keys[i]. The high bit of GetKeyState
// (0x8000) is set while the key is down. Marking the key handled ends its processing here.
LRESULT HostWindow::OnKeyDown(UINT, WPARAM wParam, LPARAM, BOOL& bHandled) {
    keys.push_back(wParam);
    keysWithControl.push_back((::GetKeyState(VK_CONTROL) & 0x8000) != 0);
    bHandled = TRUE;
    return 0;
}

// The bar was built on this window's handle and a control of its skin, so it goes before the base
// class finishes with the window.
void HostWindow::OnFinalMessage(HWND window) {
    m_bar.reset();
    WindowImplBase::OnFinalMessage(window);
}

void HostWindow::OnClick(DuiLib::TNotifyUI& msg) {
    if (m_bar) m_bar->onNotify(msg);
}

// Null for every other class name, so the slider is the one skin element this window builds
// itself.
DuiLib::CControlUI* HostWindow::CreateControl(const wchar_t* className) {
    if (className != nullptr && wcscasecmp(className, L"MyPlaySlider") == 0) return new CMyPlaySliderUI;
    return nullptr;
}

// The message is recorded before the bar is looked for, so customMessages also shows what arrived
// while there was no bar. Messages below WM_USER are neither recorded nor handled. One without a
// case below, such as 1155, is recorded and left unhandled.
LRESULT HostWindow::HandleCustomMessage(UINT uMsg, WPARAM, LPARAM, BOOL& bHandled) {
    bHandled = FALSE;
    if (uMsg < WM_USER) return 0;
    customMessages.push_back(uMsg);
    if (!m_bar) return 0;
    switch (uMsg) {
        case WM_USER + 132:  // the full-play window's close button
            m_bar->toggleFullPlayWindow(true);
            bHandled = TRUE;
            break;
        case kPlayListFocusLost:
            m_bar->hidePlayListWindowIfCursorOutside();
            bHandled = TRUE;
            break;
        case kEffectFocusLost:
            m_bar->hideEffectWindowIfCursorOutside();
            bHandled = TRUE;
            break;
        case kMoreFocusLost:
            m_bar->hideMoreWindowIfCursorOutside();
            bHandled = TRUE;
            break;
        default:
            break;
    }
    return 0;
}

void HostWindow::toggleFavorite() {
    if (m_bar) m_bar->toggleFavorite();
}
// Without a bar the answer is false, for a query as well as for a request to show.
bool HostWindow::showDesktopLyric(bool queryOnly) {
    return m_bar ? m_bar->showDesktopLyric(true, queryOnly) : false;
}
void HostWindow::toggleMainWindow() {
    if (m_bar) m_bar->toggleMainWindow();
}

// ---- the fixture ----

std::filesystem::path ViewsTest::media(const std::string& name) {
    return corvo::testpaths::binaryDir() / VIEWS_MEDIA_REL / name;
}

// The steps build on one another: folders before settings, the gateway and media service before
// the player and hub, and the host last, since its bar takes the player and the manager. The
// window itself is not opened here; openHost does that.
void ViewsTest::SetUp() {
    // The engine and the maker-library stand-ins lie in the common output folder, beside the program.
    plat::library::setProgramFolderForTests(corvo::testpaths::binaryPath(CORVO_OUTPUT_REL));
    CVThreadPool::GetInstance()->initMainThread(nullptr);
    std::filesystem::create_directories(temp.path() / "data");
    std::filesystem::create_directories(temp.path() / "music");
    // Set before CVSettingsCache::load below, so settings and data are looked up in the temp
    // folder and not in the user's own.
    plat::folders::setOverride(CSIDL_APPDATA, (temp.path() / "data").wstring());
    plat::folders::setOverride(CSIDL_MYMUSIC, (temp.path() / "music").wstring());

    // Capture starts before the player exists, because volumesSet reads the volumes back from this
    // log.
    plat::debug::startCapture();
    DuiLib::CPaintManagerUI::SetResourcePath(corvo::testpaths::binaryPathW(CORVO_RES_REL).c_str());
    dui::testing::reset();
    plat::windows::setMonitors({{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, true}});
    resetPopRegistry();
    // These are globals that an earlier test may have changed, so they are put back to an unscaled
    // screen.
    g_scaleX = 1.0f;
    g_scaleY = 1.0f;
    CVSettingsCache::load();

    CVNetWork::getInstance();
    config = std::make_unique<testsupport::TestGatewayConfig>(gateway);
    // Answers with the requested songs in the order asked. Ids that were not served are left out,
    // and a request without a songIds array gets an empty list. songJson takes m_serviceLock, so
    // an answer can be built while the test thread calls serve.
    gateway.setResponder(kGetSongsApi, [this](const testsupport::GatewayCall& call) {
        const rapidjson::Document model = call.modelJson();
        std::string songs;
        // IsObject comes first because rapidjson asserts when HasMember is called on a value that
        // is not an object.
        if (model.IsObject() && model.HasMember("songIds") && model["songIds"].IsArray()) {
            for (const auto& id : model["songIds"].GetArray()) {
                if (!id.IsString()) continue;
                const std::string json = songJson(id.GetString());
                if (!json.empty()) songs += (songs.empty() ? "" : ",") + json;
            }
        }
        return R"({"songs":[)" + songs + "]}";
    });
    routes.add("/media/tone.mp3", readBytes(media("tone.mp3")));
    routes.add("/lyric/song.lrc", readBytes(media("song.lrc")));
    server = std::make_unique<testsupport::LoopbackServer>(routes.handler());
    plat::internet::setConnectedForTests(true);
    CVImageCacheManager::resetForTests();

    player = std::make_unique<AudioPlayer>(AudioPlayer::kEngineLibrary);
    // A fatal failure here leaves SetUp early, but gtest still runs TearDown, which is why
    // TearDown checks host, player and server for null.
    ASSERT_NE(player->getEngine(), nullptr)
        << "libtrill.so in " << corvo::testpaths::binaryPath(CORVO_OUTPUT_REL);
    m_events = std::make_unique<EventCounter>();
    player->addListener(m_events.get());
    // The lambdas below capture this plain pointer, which owns nothing and is good until TearDown
    // resets player. What uses it has to be let go of before that.
    AudioPlayer* engine = player.get();
    // The full-play window, the desktop lyric and the mini player listen to the same player.
    WindowPlayback windows;
    windows.player = [engine] { return engine; };
    player_views::setWindowPlayback(std::move(windows));
    commands = std::make_unique<ListPlayback>([] { return CVMusicPlaylistManager::shared(); },
                                              [engine] { return engine; });
    setPlaybackCommands(commands.get());
    routeHotKeysToPlayback();
    // The factory goes in before the hub starts, so that the manager fetched below is one built on
    // this test's player.
    CVMusicManager::setPlaylistManagerFactory([engine] { return new CVMusicPlaylistManager(engine); });
    CVMusicManager::GetInstance()->init(dbFile().wstring(),
                                        (corvo::testpaths::sourceDir() / "res" / "db_music.json").wstring());
    manager = CVMusicPlaylistManager::shared();
    ASSERT_NE(manager, nullptr);

    makeBar = [this](HWND window, DuiLib::CControlUI* panel) {
        return std::make_unique<PlayPanelHelper>(window, panel, player.get(), manager);
    };
    // makeBar is read when the window is made, not now, so a test can replace it after SetUp and
    // before openHost. An empty makeBar gives a window without a bar.
    host = std::make_unique<HostWindow>([this](HWND window, DuiLib::CControlUI* panel) {
        return makeBar ? makeBar(window, panel) : nullptr;
    });
    setCorvoHome(host.get());
    // Looks host up on each call, so the handle follows the new window after rebuildBar. Before
    // openHost there is a host but no window yet.
    homeWindow.handle = [this] { return host ? host->GetHWND() : nullptr; };
    homeWindow.maximizedState = [this] { return host && ::IsZoomed(host->GetHWND()) ? 1 : 0; };
    setMainWindowControl(&homeWindow);
    setToastPresenter(&homeToasts);
    setPageNavigator(&homePages);
    setProgramPaths(&homePaths);
    setUserSession(&user);
    // signInOnLogin is copied when the login window is made, so a test sets it before the action
    // that opens the window. The user is signed in before onLoginFinished runs, so code reacting
    // to the login already sees the new user.
    signIn.makeWindow = [this] {
        const std::string id = signInOnLogin;
        return std::make_unique<fakes::FakeLoginWindow>(
            signIn.windows, fakes::FakeLoginWindow::Modal::EndAtOnce, !id.empty(), [this, id] {
                if (!id.empty()) user.signIn(id);
                if (signIn.windows.context != nullptr) signIn.windows.context->onLoginFinished(!id.empty());
            });
    };
    setSignInHost(&signIn);
    // Made last: its constructor empties the log, so a test starts without any report from the
    // set-up.
    tracking = std::make_unique<ClickReports>();
}

// Undoes SetUp from the outside in: windows first, then playback commands, hub, player, network
// and the registered globals. settle runs between the stages so that posted work is delivered
// while the objects it may touch still exist.
void ViewsTest::TearDown() {
    // Closing the window destroys the bar while the player and the manager it was built on are
    // still alive.
    if (host) host->close();
    settle();
    MiniModeWindow::resetForTests();
    DesktopLyricWindow::close();
    settle();
    player_views::resetWindowPlayback();
    CVSettingsCache::setPlaybackKeys({});
    // The registered pointer is cleared before the object behind it is destroyed.
    setPlaybackCommands(nullptr);
    commands.reset();
    releasePlayBarWindows();
    setPlayBarWindowOps({});
    // Answers still on their way may start songs: they land first, then the lists go, then the player
    // lets go of what it plays.
    CVNetWork::getInstance()->awaitQueuedCellsForTests(15s);
    settle();
    CVMusicManager::resetForTests();
    // The hub owned the manager, so this pointer is stale once the hub has been reset.
    manager = nullptr;
    settle();
    if (player) {
        // The process's engine outlives the test: the source it holds is closed before the player goes.
        if (player->getState() != AudioPlayer::State::Idle) {
            player->stop();
            // Waits for event 4 after the stop, with the listener still attached because the wait
            // reads its list. The result is not checked: after 5 seconds the teardown goes on.
            waitForAudioEvent(4, 5s);
        }
        player->removeListener(m_events.get());
    }
    settle();
    player.reset();
    // A second wait, for requests begun while the hub and the player were going down, before the
    // gateway they call is stopped.
    CVNetWork::getInstance()->awaitQueuedCellsForTests(15s);
    // gtest evaluates the streamed part only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(gateway.problems().empty()) << gateway.problems().front();
    gateway.stop();
    if (server) server->stop();
    CVNetWork::resetForTests();
    settle();
    config.reset();
    CVMusicManager::setPlaylistManagerFactory(nullptr);
    LoginManager::getInstance()->loginWindow.reset();
    // From here on, globals that point at members of this fixture are cleared, since those members
    // die with it and the next test registers its own.
    setSignInHost(nullptr);
    setUserSession(nullptr);
    setProgramPaths(nullptr);
    setPageNavigator(nullptr);
    setToastPresenter(nullptr);
    setMainWindowControl(nullptr);
    setCorvoHome(nullptr);
    host.reset();
    plat::internet::setConnectedForTests(std::nullopt);
    CVSettingsCache::resetForTests();
    CVImageCacheManager::resetForTests();
    PlayPanelHelper::resetFirstPreparedForTests();
    tracking.reset();
    server.reset();
    plat::library::setProgramFolderForTests("");
    plat::debug::stopCapture();
    // The folder overrides go last, so a file written by any step above still lands in the temp
    // folder.
    plat::folders::reset();
}

std::vector<int> ViewsTest::volumesSet() {
    // The player logs each volume it hands the engine.
    const std::string mark = "\xE5\xA3\xB0\xE9\x9F\xB3";  // 声音
    std::vector<int> out;
    for (const std::string& line : plat::debug::captured()) {
        const size_t at = line.find(mark);
        // The number is read straight after the mark: the mark followed by 35 adds 35. atoi gives
        // 0 if no number follows, and a second mark in the same line is not looked at.
        if (at != std::string::npos) out.push_back(std::atoi(line.c_str() + at + mark.size()));
    }
    return out;
}

// The cover's route is added before the record becomes visible, so an answer naming the cover
// never comes ahead of its file. Serving the same id again replaces its record.
void ViewsTest::serve(const std::string& id, ServedSong song) {
    if (song.cover) routes.add("/cover/" + id + ".png", readBytes(media("cover.png")));
    std::lock_guard hold(m_serviceLock);
    m_service[id] = std::move(song);
}

std::string ViewsTest::coverUrl(const std::string& id) const { return server->url("/cover/" + id + ".png"); }

// Every song and quality shares one tone file and differs in the query alone, such as
// ?song=s1&q=h, so a test can tell from the address which one was asked for.
std::string ViewsTest::listenUrl(const std::string& id, const std::string& quality) const {
    return server->url("/media/tone.mp3") + "?song=" + id + "&q=" + quality;
}

// Copies the record under the lock and builds the text outside it. An unknown id gives an empty
// string, which the gateway's responder takes as a song to leave out.
std::string ViewsTest::songJson(const std::string& id) {
    ServedSong song;
    {
        std::lock_guard hold(m_serviceLock);
        const auto it = m_service.find(id);
        if (it == m_service.end()) return std::string();
        song = it->second;
    }
    std::string listen, roles;
    // Each quality adds one entry to both lists, so a listen file has a matching rights entry.
    // With no qualities, both arrays are empty.
    for (const std::string& q : song.qualities) {
        listen += (listen.empty() ? "" : ",") + std::string(R"({"quality":")") + q + R"(","listenFile":)" +
                  jsonText(listenUrl(id, q)) + R"(,"expire":4102444800000})";
        roles += (roles.empty() ? "" : ",") + std::string(R"({"quality":")") + q +
                 R"(","isExist":"true","operationVOs":[{"purpose":"1","upgradeRole":"0","needVip":)" +
                 (song.needVip ? "true" : "false") + R"(,"needPay":false}]})";
    }
    std::string json = R"({"songId":)" + jsonText(id) + R"(,"songName":)" + jsonText(song.name) +
                       R"(,"singers":)" + jsonText(song.singers) + R"(,"length":"2000")";
    // The optional members each bring their own leading comma, which works because songId,
    // songName, singers and length are already written.
    if (!song.artistId.empty()) json += R"(,"artistId":)" + jsonText(song.artistId);
    if (!song.artistName.empty()) json += R"(,"artistName":)" + jsonText(song.artistName);
    if (song.cover) json += R"(,"albumLogoS":)" + jsonText(coverUrl(id));
    if (song.lyric)
        json += R"(,"lyricInfo":{"lyricFile":)" + jsonText(server->url(song.lyricPath)) +
                R"(,"lyricId":"ly-)" + id + R"(","lyricType":")" + std::to_string(song.lyricType) + R"("})";
    return json + R"(,"listenFiles":[)" + listen + R"(],"purviewRoleVOs":[)" + roles + "]}";
}

// Returns once the queue holds exactly these ids in this order. Serve the ids first, since the
// service leaves out those it does not know. A failed wait ends this helper but not the test that
// called it.
void ViewsTest::queueSongs(const std::vector<std::string>& ids, int start, bool play) {
    const CVMusicPlaylistManager::Options options = {{L"requireRemote", L"1"}};
    manager->playSongIds(ids, start, play, CVMusicPlaylistManager::kMainList, nullptr, &options);
    ASSERT_TRUE(pumpUntil([&] {
        const std::vector<CVMusic*> list = manager->getMusicList();
        // The sizes are compared first, so list[i] stays in range while the old queue is still in
        // place.
        if (list.size() != ids.size()) return false;
        for (size_t i = 0; i < ids.size(); ++i)
            if (list[i]->songId != ids[i]) return false;
        return true;
    })) << "the queue never held the "
        << ids.size() << " songs";
    settle();
}

// Ids count from 1 but start counts from 0: with n = 3 the queue is s1, s2, s3, and start = 1
// picks s2.
std::vector<std::string> ViewsTest::serveAndQueue(int n, int start, bool play) {
    std::vector<std::string> ids;
    for (int i = 1; i <= n; ++i) {
        const std::string id = "s" + std::to_string(i);
        ServedSong song;
        song.name = "Song " + std::to_string(i);
        serve(id, song);
        ids.push_back(id);
    }
    queueSongs(ids, start, play);
    return ids;
}

size_t ViewsTest::gatewayCalls(const std::string& api) {
    size_t n = 0;
    for (const auto& call : gateway.calls()) n += call.api == api;
    return n;
}

PlayPanelHelper* ViewsTest::openHost() {
    // EXPECT and not ASSERT, because gtest's fatal checks can be used only in functions that
    // return void. If the window can't be created, the result is null.
    EXPECT_NE(host->open(), nullptr);
    settle();
    return host->bar();
}

// The old window and its posted messages are finished before the new host is made. The new host
// has to be registered again, while homeWindow follows by itself. Pointers to the old bar or its
// controls are invalid afterwards.
PlayPanelHelper* ViewsTest::rebuildBar() {
    host->close();
    settle();
    host = std::make_unique<HostWindow>([this](HWND window, DuiLib::CControlUI* panel) {
        return makeBar ? makeBar(window, panel) : nullptr;
    });
    setCorvoHome(host.get());
    return openHost();
}

DuiLib::CControlUI* ViewsTest::control(const wchar_t* name) const {
    return host ? host->control(name) : nullptr;
}

// False for a missing control as well as for a hidden one, so a false result does not prove that
// the name exists in the skin.
bool ViewsTest::visible(const wchar_t* name) const {
    DuiLib::CControlUI* c = control(name);
    return c != nullptr && c->IsVisible();
}

void ViewsTest::click(const wchar_t* name) {
    DuiLib::CControlUI* c = control(name);
    ASSERT_NE(c, nullptr) << plat::wideToUtf8(name);
    // A control shown a moment ago has its place only after the next layout.
    dui::testing::render(host->GetHWND());
    dui::testing::click(host->GetHWND(), dui::testing::centerOf(c));
    dui::testing::pump();
}

bool ViewsTest::pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    return plat::messages::pumpUntil(done, limit);
}

// Quiet means 25 rounds in a row that delivered nothing; one message after 24 quiet rounds starts
// the count again at 0. Endless posting ends at the 5-second limit without a failure.
void ViewsTest::settle() {
    int quiet = 0;
    plat::messages::pumpUntil(
        [&] {
            quiet = plat::messages::pumpPending() > 0 ? 0 : quiet + 1;
            return quiet >= 25;
        },
        5s);
}

bool ViewsTest::waitForAudioEvent(int code, std::chrono::milliseconds limit) {
    // Events already recorded are skipped, so take the step that causes the event right before
    // this call and deliver no messages in between. An index is kept rather than an iterator,
    // because the list can move in memory as it grows.
    const size_t from = m_events->codes.size();
    return pumpUntil(
        [&] {
            return std::find(m_events->codes.begin() + from, m_events->codes.end(), code) !=
                   m_events->codes.end();
        },
        limit);
}

void ViewsTest::setInfo(const std::string& key, const std::string& value) {
    IniStore::setInfoString(key, value);
}
void ViewsTest::setSettingInt(const std::string& key, int value) {
    IniStore::setInfoInt("Setting", key, value);
}
int ViewsTest::settingInt(const std::string& key, int fallback) {
    return IniStore::getInfoInt("Setting", key, fallback);
}
std::string ViewsTest::info(const std::string& key) { return IniStore::getInfoString(key, "<none>"); }

}  // namespace views_test
