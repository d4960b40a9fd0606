// What the suites of the player, native-data, song, system, upload and radio modules share: the hub over
// a real Corvo.db in the test's folder, the playlist manager over the process-wide player bound by name
// to libtrill (silent output), the test gateway, a loopback service for the songs' listen files, the
// main window recording toasts, recorded purchase prompts, an account with a scripted login window, and
// the bridge's script recorder. Module calls are made as the bridge makes them: the module table's
// handler, its ticket, dispatch on the main thread, then afterDispatch.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "CVMusic.h"
#include "CVMusicLibrary.h"
#include "CVMusicManager.h"
#include "CVNetWork.h"
#include "CVSettingsCache.h"
#include "CVThreadPool.h"
#include "CefRuntimeHooks.h"
#include "FakeMainWindow.h"
#include "FakeSignInHost.h"
#include "FakeToasts.h"
#include "FakeUserSession.h"
#include "LibraryNetworkHooks.h"
#include "LoginManager.h"
#include "LoopbackServer.h"
#include "PurchasePrompts.h"
#include "TempDir.h"
#include "TestGateway.h"
#include "TestGatewayConfig.h"
#include "TestPaths.h"
#include "WinDebug.h"
#include "WinDialogs.h"
#include "WinFolders.h"
#include "WinInternet.h"
#include "WinLibrary.h"
#include "WinMessages.h"
#include "WinUtf.h"
#include "audio/AudioPlayer.h"
#include "bridge/BridgeScripts.h"
#include "bridge/CVMusicJsHandler.h"
#include "bridge/JsModules.h"
#include "playlist/CVMusicPlaylistManager.h"
#include "playlist/CVPlayListQueen.h"
#include "web/tests/BridgeHarness.h"

namespace media_test {

using namespace std::chrono_literals;
using Texts = std::vector<std::string>;
using WideTexts = std::vector<std::wstring>;

inline const std::string kGetSongsApi = "gatu.ruvarira.music.songservice.getsongs";

inline std::filesystem::path media(const std::string& name) {
    return (corvo::testpaths::binaryDir() / LIBRARY_MEDIA_REL) / name;
}

inline std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The purchase windows: each prompt recorded and "closed" at once.
class PromptRecorder : public PurchasePrompts {
public:
    void showPurchaseVip(int type) override { prompts.push_back("vip:" + std::to_string(type)); }
    void showPurchaseSong(const std::string& songId) override { prompts.push_back("song:" + songId); }
    Texts prompts;  // main thread
};

// The user centre with favourite songs, and login windows that sign in (as "880001") or are cancelled.
class Account : public fakes::FakeUserSession {
public:
    // What the sign-in host hands the login manager.
    std::unique_ptr<LoginWindow> newWindow() {
        ++windowsShown;
        return std::make_unique<fakes::FakeLoginWindow>(log, fakes::FakeLoginWindow::Modal::EndAtOnce,
                                                        signsIn, [this] {
                                                            if (!signsIn) return;
                                                            setUserId("880001");
                                                            if (onSignedIn) onSignedIn();
                                                        });
    }
    bool isFavoriteSong(const std::string& songId) override { return favorites.count(songId) > 0; }
    void addFavoriteSong(const std::string& songId) override { favorites.insert(songId); }
    void removeFavoriteSong(const std::string& songId) override { favorites.erase(songId); }

    bool signsIn = false;
    std::function<void()> onSignedIn;  // run in the window once the user signed in
    int windowsShown = 0;
    fakes::WindowLog log;
    std::set<std::string> favorites;  // main thread
};

// One song of the service as "getsongs" and the radio send it, its listen files on the loopback service.
// role: the upgrade role needed to listen (0 none; 1..4 give the play list's error types 0..3).
struct ServiceSong {
    std::string id;
    int role = 0;
};

// The main window as the modules reach it: its handle and the toasts it shows.
class MediaHome : public fakes::FakeToasts, public fakes::FakeMainWindow {};

// The neighbours of the modules, for the headless suite and for the display suite's pages.
class MediaEnvironment {
protected:
    // `window` becomes the main window and `toasts` shows the toasts (null: the stand-ins).
    void startMedia(MainWindowControl* window, ToastPresenter* toasts) {
        CVThreadPool::GetInstance()->initMainThread(nullptr);
        plat::folders::setOverride(CSIDL_APPDATA, plat::utf8ToWide((temp.path() / "appdata").string()));
        plat::folders::setOverride(CSIDL_MYMUSIC, plat::utf8ToWide((temp.path() / "music").string()));
        plat::debug::startCapture();
        // The process-wide player binds libtrill once, from the common output folder; the gateway's
        // stand-ins are then found beside the suite as usual.
        plat::library::setProgramFolderForTests(corvo::testpaths::binaryPath(CORVO_OUTPUT_REL));
        AudioPlayer::GetInstance();
        plat::library::setProgramFolderForTests("");
        plat::internet::setConnectedForTests(true);
        plat::dialogs::reset();
        CVSettingsCache::setVoiceQuality("h");
        CVNetWork::getInstance();
        config = std::make_unique<testsupport::TestGatewayConfig>(gateway);
        installLibraryNetworkHooks();
        gateway.setResponder(kGetSongsApi, [this](const testsupport::GatewayCall& call) {
            std::string songs;
            const rapidjson::Document model = call.modelJson();
            if (model.IsObject() && model.HasMember("songIds") && model["songIds"].IsArray())
                for (const auto& id : model["songIds"].GetArray())
                    if (id.IsString())
                        songs +=
                            (songs.empty() ? "" : ",") + songJson({id.GetString(), roleOf(id.GetString())});
            return R"({"songs":[)" + songs + "]}";
        });
        listenFiles.setHandler(
            [bytes = readFile(media("notag.mp3"))](const testsupport::RecordedRequest& request) {
                return testsupport::ScriptedReply::file(request, bytes, {}, true);
            });
        setMainWindowControl(window);
        setToastPresenter(toasts);
        setUserSession(&account);
        signIn.makeWindow = [this] { return account.newWindow(); };
        setSignInHost(&signIn);
        setPurchasePrompts(&prompts);
        CVMusicPlaylistManager::install();
        CVMusicManager::GetInstance()->init(
            plat::utf8ToWide((temp.path() / "Corvo.db").string()),
            plat::utf8ToWide((corvo::testpaths::sourceDir() / "res" / "db_music.json").string()));
        library = CVMusicManager::sharedMusicLibrary();
        manager = CVMusicPlaylistManager::shared();
        ASSERT_NE(manager, nullptr);
        ASSERT_NE(AudioPlayer::GetInstance()->getEngine(), nullptr)
            << "libtrill.so in " << corvo::testpaths::binaryPath(CORVO_OUTPUT_REL);
    }

    void stopMedia() {
        // The process-wide player outlives the test: it stops before the play lists go.
        AudioPlayer* player = AudioPlayer::GetInstance();
        player->stop();
        plat::messages::pumpUntil([&] { return !player->isPlaying(); }, 10s);
        settle();
        EXPECT_TRUE(gateway.problems().empty()) << gateway.problems().front();
        CVNetWork::getInstance()->awaitQueuedCellsForTests(15s);
        gateway.stop();
        CVNetWork::resetForTests();
        settle();
        config.reset();
        CVMusicManager::resetForTests();
        CVMusicManager::setPlaylistManagerFactory(nullptr);
        LoginManager::getInstance()->loginWindow.reset();
        setPurchasePrompts(nullptr);
        setSignInHost(nullptr);
        setUserSession(nullptr);
        setToastPresenter(nullptr);
        setMainWindowControl(nullptr);
        plat::dialogs::reset();
        plat::internet::setConnectedForTests(std::nullopt);
        CVSettingsCache::resetForTests();
        plat::debug::stopCapture();
        plat::folders::reset();
    }

    // ---- The service's songs ----

    std::string songJson(const ServiceSong& song) const {
        auto file = [&](const char* quality) {
            return std::string(R"({"quality":")") + quality + R"(","listenFile":")" +
                   listenFiles.url("/" + song.id + "-" + quality + ".mp3") + R"(","expire":4102444800000})";
        };
        auto role = [&](const char* quality) {
            return std::string(R"({"quality":")") + quality +
                   R"(","isExist":"true","operationVOs":[{"purpose":"1","upgradeRole":")" +
                   std::to_string(song.role) + R"("}]})";
        };
        return R"({"songId":")" + song.id + R"(","songName":"Song )" + song.id +
               R"(","artistName":"Artist )" + song.id + R"(","length":"2600","listenFiles":[)" + file("h") +
               "," + file("l") + R"(],"purviewRoleVOs":[)" + role("h") + "," + role("l") + "]}";
    }
    // The role "getsongs" gives an id (0 unless the test set one).
    int roleOf(const std::string& id) {
        std::lock_guard hold(rolesLock);
        const auto found = roles.find(id);
        return found == roles.end() ? 0 : found->second;
    }
    void setRole(const std::string& id, int role) {
        std::lock_guard hold(rolesLock);
        roles[id] = role;
    }

    // An imported local file in the library's cache.
    CVMusic* localSong(int autoId, const std::filesystem::path& path = media("tone.wav")) {
        auto* music = new CVMusic();
        music->autoId = autoId;
        music->songName = "Local " + std::to_string(autoId);
        music->localPath = path.string();
        music->length = 2600;
        return library->addToLocalCache({music}).at(0);
    }

    // ---- Waiting ----

    static bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 15s) {
        return plat::messages::pumpUntil(done, limit);
    }
    // Delivers everything posted, until the main thread stays idle for a while.
    static void settle() {
        int quiet = 0;
        plat::messages::pumpUntil(
            [&] {
                quiet = plat::messages::pumpPending() > 0 ? 0 : quiet + 1;
                return quiet >= 25;
            },
            5s);
    }
    size_t callsOf(const std::string& api) const {
        size_t n = 0;
        for (const auto& c : gateway.calls()) n += c.api == api;
        return n;
    }
    static size_t logged(const std::string& text) {
        size_t count = 0;
        for (const std::string& line : plat::debug::captured()) count += line.find(text) != std::string::npos;
        return count;
    }
    // Ids of a play list: service ids, or "L<audio id>" for imported files.
    std::vector<std::string> listIds(const wchar_t* name) {
        std::vector<std::string> ids;
        CVPlayListQueen* list = manager->getList(name);
        if (!list) return ids;
        for (const CVMusic* music : list->getMusics())
            ids.push_back(music->isLocal() ? "L" + std::to_string(music->autoId) : music->songId);
        return ids;
    }

    testsupport::TempDir temp;
    testsupport::TestGateway gateway;
    std::unique_ptr<testsupport::TestGatewayConfig> config;
    testsupport::LoopbackServer listenFiles;
    std::mutex rolesLock;
    std::map<std::string, int> roles;  // guarded by rolesLock
    Account account;
    fakes::FakeSignInHost signIn;
    PromptRecorder prompts;
    CVMusicLibrary* library = nullptr;
    CVMusicPlaylistManager* manager = nullptr;
};

// Module calls made as the bridge makes them, their scripts recorded.
class MediaModuleTest : public ::testing::Test, public MediaEnvironment {
protected:
    void SetUp() override { startMedia(&home, &home); }
    void TearDown() override { stopMedia(); }

    // Makes the module's handler as the bridge does and dispatches the call on this (the main) thread.
    std::shared_ptr<CVMusicJsHandler> call(const std::string& module, const std::string& method,
                                           JsArguments arguments = {}) {
        const JsHandlerMaker maker = findJsModule(module);
        if (!maker) {
            ADD_FAILURE() << "no module " << module;
            return nullptr;
        }
        std::shared_ptr<CVMusicJsHandler> handler = maker();
        handler->setTicket(nullptr, std::to_string(++tickets));
        handler->dispatch(method, std::move(arguments));
        handler->afterDispatch();
        return handler;
    }
    std::string success(const std::string& json) const {
        return successScript(std::to_string(tickets), json);
    }
    std::string error(const std::string& json) const { return errorScript(std::to_string(tickets), json); }
    Texts scripts() const { return recorder.scripts(); }

    web_test::ScriptRecorder recorder;
    MediaHome home;
    int tickets = 0;
};

}  // namespace media_test
