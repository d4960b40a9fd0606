// What the suites of the player task and the play lists share: the hub over a real Corvo.db in the test's
// folder, the test gateway answering "getsongs" from a catalogue the test fills, the main window that
// records toasts, the account, and the binding over the scripted engine in auto mode.
#pragma once

#include <rapidjson/document.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "CVMusic.h"
#include "CVMusicLibrary.h"
#include "CVMusicManager.h"
#include "CVNetWork.h"
#include "CVSettingsCache.h"
#include "CatalogueSongs.h"
#include "FakeSignInHost.h"
#include "FakeToasts.h"
#include "FakeUserSession.h"
#include "LoginManager.h"
#include "PlayerFixture.h"
#include "ScriptedEngine.h"
#include "TaskDoubles.h"
#include "TestGateway.h"
#include "TestGatewayConfig.h"
#include "TestPaths.h"
#include "WinInternet.h"
#include "task/CVMusicPlayer.h"

namespace playertest {

const std::string kGetSongsApi = "gatu.ruvarira.music.songservice.getsongs";

class ServiceTest : public PlayerTest {
protected:
    void SetUp() override {
        PlayerTest::SetUp();
        CVSettingsCache::setVoiceQuality("h");
        CVNetWork::getInstance();
        config = std::make_unique<testsupport::TestGatewayConfig>(gateway);
        gateway.setResponder(kGetSongsApi,
                             [this](const testsupport::GatewayCall& call) { return songsFor(call); });
        CVMusicManager::GetInstance()->init(dbFile().wstring(), schemaFile().wstring());
        library = CVMusicManager::sharedMusicLibrary();
        setToastPresenter(&home);
        setUserSession(&account);
        setSignInHost(&signIn);
        // The login window signs the user in at once.
        signInOnLogin("u-7");
        plat::internet::setConnectedForTests(true);
        engine.setAutoAnswer(true);
        player = std::make_unique<AudioPlayer>(&engine);
    }
    void TearDown() override {
        releasePlayerUsers();
        player.reset();
        EXPECT_TRUE(gateway.problems().empty()) << gateway.problems().front();
        CVNetWork::getInstance()->awaitQueuedCellsForTests(15s);
        gateway.stop();
        CVNetWork::resetForTests();
        settle();
        config.reset();
        CVMusicManager::resetForTests();
        CVMusicManager::setPlaylistManagerFactory(nullptr);
        CVMusicPlayer::setQueueRemoval(nullptr);
        LoginManager::getInstance()->loginWindow.reset();
        setSignInHost(nullptr);
        setUserSession(nullptr);
        setToastPresenter(nullptr);
        plat::internet::setConnectedForTests(std::nullopt);
        CVSettingsCache::resetForTests();
        PlayerTest::TearDown();
    }
    // What holds the player goes before it.
    virtual void releasePlayerUsers() {}

    std::filesystem::path dbFile() const { return temp.path() / "Corvo.db"; }
    static std::filesystem::path schemaFile() {
        return corvo::testpaths::sourceDir() / "res" / "db_music.json";
    }

    // The service's catalogue: what "getsongs" answers for an id.
    void serve(const std::string& id, std::vector<ListenFile> files = {{"h"}, {"l"}}) {
        std::lock_guard hold(serviceLock);
        service[id] = std::move(files);
    }
    std::string songsFor(const testsupport::GatewayCall& call) {
        std::lock_guard hold(serviceLock);
        std::string songs;
        const rapidjson::Document model = call.modelJson();
        for (const auto& id : model["songIds"].GetArray()) {
            const auto it = service.find(id.GetString());
            if (it != service.end()) songs += (songs.empty() ? "" : ",") + songJson(it->first, it->second);
        }
        return R"({"songs":[)" + songs + "]}";
    }
    // The library's record of a catalogue song with these listen files (so requests for it are answered
    // at once).
    CVMusic* catalogueSong(const std::string& id, const std::vector<ListenFile>& files = {{"h"}, {"l"}}) {
        rapidjson::Document json;
        json.Parse(songJson(id, files).c_str());
        library->addRemoteMusics({new CVMusic(json)}, false);
        return library->findRemoteMusic(id);
    }
    // The sources the engine was asked to open, in order.
    std::vector<std::string> sources() {
        std::vector<std::string> out;
        for (const auto& call : engine.calls("setDataSourceAsync")) out.push_back(call.args.at(0));
        return out;
    }
    // The next login windows sign in as the user (none: cancelled); then, signed in, `then` runs (what
    // the windows do once the user changed).
    void signInOnLogin(const std::string& userId, std::function<void()> then = {}) {
        signIn.loginWindowsSignIn(userId, [this, then](const std::string& id) {
            account.setUserId(id);
            if (then) then();
        });
    }
    // The login windows shown since the log was last emptied.
    int loginWindowsShown() const {
        return static_cast<int>(
            std::count(signIn.windows.events.begin(), signIn.windows.events.end(), "modal"));
    }
    size_t callsOf(const std::string& api) {
        size_t n = 0;
        for (const auto& call : gateway.calls()) n += call.api == api;
        return n;
    }

    testsupport::TestGateway gateway;
    std::unique_ptr<testsupport::TestGatewayConfig> config;
    std::mutex serviceLock;
    std::map<std::string, std::vector<ListenFile>> service;  // guarded by serviceLock
    CVMusicLibrary* library = nullptr;
    fakes::FakeToasts home;
    fakes::FakeUserSession account;
    fakes::FakeSignInHost signIn;
    testsupport::ScriptedEngine engine;
    std::unique_ptr<AudioPlayer> player;
};

}  // namespace playertest
