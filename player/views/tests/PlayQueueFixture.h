// What the play-queue and effect window suites share: the hub over a real Corvo.db in a temp data folder
// with the playlist manager over the process-wide player (libtrill, silent), catalogue songs with
// singers and cover addresses served by a loopback service, the test gateway, the main-window and
// account stand-ins, and a plain owner window in the middle of one 1920 x 1080 screen.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "CVImageCacheManager.h"
#include "CVMusic.h"
#include "CVMusicLibrary.h"
#include "CVMusicManager.h"
#include "CVNetWork.h"
#include "CVSettingsCache.h"
#include "FileRoutes.h"
#include "LoginManager.h"
#include "LoopbackServer.h"
#include "PlayerFixture.h"
#include "ShellUiTesting.h"
#include "TaskDoubles.h"
#include "TestGateway.h"
#include "TestGatewayConfig.h"
#include "WinInternet.h"
#include "playlist/CVMusicPlaylistManager.h"
#include "playlist/CVPlayListQueen.h"

namespace views_test {

using namespace std::chrono_literals;

class PlayQueueTest : public playertest::PlayerTest {
protected:
    void SetUp() override {
        PlayerTest::SetUp();
        shell_test::useShellResources();
        CVImageCacheManager::resetForTests();
        CVNetWork::resetForTests();
        CVNetWork::getInstance();
        config = std::make_unique<testsupport::TestGatewayConfig>(gateway);
        server.setHandler(routes.handler());
        CVMusicPlaylistManager::install();
        CVMusicManager::GetInstance()->init(
            (temp.path() / "Corvo.db").wstring(),
            (std::filesystem::path(CORVO_SOURCE_DIR) / "res" / "db_music.json").wstring());
        library = CVMusicManager::sharedMusicLibrary();
        setCorvoHome(&home);
        setAccountDelegate(&account);
        plat::internet::setConnectedForTests(true);
        ASSERT_NE(owner.open(), nullptr);
        // The main window's size: the play-queue window takes its height less the play bar.
        ::SetWindowPos(owner.GetHWND(), nullptr, 400, 20, 1000, 1000, SWP_NOZORDER | SWP_NOACTIVATE);
    }
    void TearDown() override {
        for (HWND w = dui::testing::findWindow(L"PopListWindow"); w != nullptr;
             w = dui::testing::findWindow(L"PopListWindow"))
            ::DestroyWindow(w);
        ::DestroyWindow(owner.GetHWND());
        dui::testing::pump();
        manager()->clearList();
        settle();
        EXPECT_TRUE(CVNetWork::getInstance()->awaitQueuedCellsForTests(15s));
        CVImageCacheManager::resetForTests();
        server.stop();
        gateway.stop();
        settle();
        CVNetWork::resetForTests();
        config.reset();
        CVMusicManager::resetForTests();
        CVMusicManager::setPlaylistManagerFactory(nullptr);
        LoginManager::getInstance()->loginWindow.reset();
        setAccountDelegate(nullptr);
        setCorvoHome(nullptr);
        plat::internet::setConnectedForTests(std::nullopt);
        CVSettingsCache::resetForTests();
        PlayerTest::TearDown();
    }

    static CVMusicPlaylistManager* manager() { return CVMusicPlaylistManager::shared(); }

    // A catalogue song with singers and a cover served at "/cover/<id>.png" (a 40 x 40 picture).
    CVMusic* song(const std::string& id, int64_t lengthMs = 185000) {
        const std::string json = R"({"songId":")" + id + R"(","songName":"Song )" + id +
                                 R"(","singers":"Singer )" + id + R"(","length":")" +
                                 std::to_string(lengthMs) + R"(","albumLogoS":")" +
                                 server.url("/cover/" + id + ".png") + R"("})";
        rapidjson::Document doc;
        doc.Parse(json.c_str());
        library->addRemoteMusics({new CVMusic(doc)}, false);
        return library->findRemoteMusic(id);
    }
    // The main list becomes `count` songs "S0".. with the current index, not playing.
    std::vector<CVMusic*> fillQueue(int count, int current) {
        std::vector<CVMusic*> songs;
        for (int i = 0; i < count; ++i) songs.push_back(song("S" + std::to_string(i)));
        manager()->getList(CVMusicPlaylistManager::kMainList)->setMusicsAndPlay(songs, current, false, -1);
        settle();
        return songs;
    }

    testsupport::TestGateway gateway;
    std::unique_ptr<testsupport::TestGatewayConfig> config;
    testsupport::FileRoutes routes;
    testsupport::LoopbackServer server;
    CVMusicLibrary* library = nullptr;
    playertest::ToastHome home;
    playertest::SignInAccount account;
    shell_test::OwnerWindow owner;
};

}  // namespace views_test
