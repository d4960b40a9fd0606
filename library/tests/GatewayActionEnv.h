// Fixture of the suites that drive the library's gateway users (favourites sync, song getters, radio,
// collects, user actions): the library fixture plus the test gateway, the library's network hooks, and
// recording stand-ins for what lies above the library: the main window's toasts, the purchase prompts,
// the user centre with its login window, the playlist manager and the collect listeners.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "CVMusic.h"
#include "CVMusicCollectManager.h"
#include "CVMusicCollectManagerDelegate.h"
#include "CVMusicManager.h"
#include "CVMusicPlaylistManagerBase.h"
#include "CVNetWork.h"
#include "CVThreadPool.h"
#include "FakeSignInHost.h"
#include "FakeToasts.h"
#include "FakeUserSession.h"
#include "FavoritesService.h"
#include "LibraryNetworkHooks.h"
#include "LibraryTestEnv.h"
#include "LoginManager.h"
#include "PurchasePrompts.h"
#include "TestGateway.h"
#include "TestGatewayConfig.h"
#include "WinMessages.h"

namespace library_test {

using namespace std::chrono_literals;

// The main window as far as the library reaches it: the toasts it is asked to show.
using ToastRecorder = fakes::FakeToasts;

// The purchase windows: each prompt is recorded and "closed" at once.
class PromptRecorder : public PurchasePrompts {
public:
    void showPurchaseVip(int type) override { prompts.push_back("vip:" + std::to_string(type)); }
    void showPurchaseSong(const std::string& songId) override { prompts.push_back("song:" + songId); }
    std::vector<std::string> prompts;
};

// The user centre with the favourite and collect operations the actions use, recorded in call order.
class UserCenterRecorder : public fakes::FakeUserSession {
public:
    bool isFavoriteSong(const std::string& songId) override {
        events.push_back("isFavoriteSong:" + songId);
        return favorites.count(songId) > 0;
    }
    void addFavoriteSong(const std::string& songId) override {
        events.push_back("addFavoriteSong:" + songId);
    }
    void removeFavoriteSong(const std::string& songId) override {
        events.push_back("removeFavoriteSong:" + songId);
    }
    void removeCreatedCollect(const std::string& id) override {
        events.push_back("removeCreatedCollect:" + id);
    }
    void removeFavoriteCollect(const std::string& id) override {
        events.push_back("removeFavoriteCollect:" + id);
    }

    std::set<std::string> favorites;
    std::vector<std::string> events;  // main thread only
};

// The playlist manager of the player layer: records what the library asks of it.
class PlaylistRecorder : public CVMusicPlaylistManagerBase {
public:
    struct Play {
        std::vector<std::string> songIds;
        int startIndex;
        bool play;
        std::wstring listName;  // "<none>" for a null name
        int radioValue;         // -1 for playSongIds
    };
    void load() override {}
    void playSongIds(const std::vector<std::string>& songIds, int startIndex, bool play,
                     const wchar_t* listName, CVMusicOperationHandler*, const Options*) override {
        plays.push_back({songIds, startIndex, play, listName ? listName : L"<none>", -1});
    }
    void playRoamSongs(const std::vector<std::string>& songIds, int startIndex, bool, const wchar_t* listName,
                       int radioValue) override {
        roams.push_back({songIds, startIndex, true, listName ? listName : L"<none>", radioValue});
    }
    CVMusic* getCurrentMusic() override { return current.get(); }

    std::unique_ptr<CVMusic> current;
    std::vector<Play> plays, roams;  // main thread only
};

class CollectListener : public CVMusicCollectManagerDelegate {
public:
    void onCollectChanged(std::string listId) override { changes.push_back(std::move(listId)); }
    std::vector<std::string> changes;
};

class GatewayActionTest : public LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        CVThreadPool::GetInstance()->initMainThread(nullptr);  // the test thread is the main thread
        CVNetWork::getInstance();
        config = std::make_unique<testsupport::TestGatewayConfig>(gateway);
        installLibraryNetworkHooks();
        FavoritesService::resetForTests();
        setToastPresenter(&home);
        setPurchasePrompts(&prompts);
        setUserSession(&account);
        setSignInHost(&signIn);
        CVMusicManager::setPlaylistManagerFactory([this] { return new PlaylistProxy(playlists); });
        initHub();
        CVMusicManager::sharedCollectManager()->addDelegate(&collects);
    }
    void TearDown() override {
        EXPECT_TRUE(gateway.problems().empty()) << gateway.problems().front();
        CVNetWork::getInstance()->awaitQueuedCellsForTests(15s);
        gateway.stop();
        CVNetWork::resetForTests();
        settle();
        config.reset();
        FavoritesService::resetForTests();
        LoginManager::setFavoritesSync({});
        setSignInHost(nullptr);
        setUserSession(nullptr);
        setPurchasePrompts(nullptr);
        setToastPresenter(nullptr);
        LibraryTest::TearDown();
    }

    template <typename Condition>
    static bool pumpUntil(Condition condition) {
        return plat::messages::pumpUntil(condition, 15s);
    }
    std::vector<testsupport::GatewayCall> callsOf(const std::string& api) const {
        std::vector<testsupport::GatewayCall> out;
        for (auto& call : gateway.calls())
            if (call.api == api) out.push_back(call);
        return out;
    }

    testsupport::TestGateway gateway;
    std::unique_ptr<testsupport::TestGatewayConfig> config;
    ToastRecorder home;
    PromptRecorder prompts;
    UserCenterRecorder account;
    fakes::FakeSignInHost signIn;
    PlaylistRecorder playlists;
    CollectListener collects;

private:
    // The hub owns (and frees) what its factory makes; the recorder stays the test's.
    class PlaylistProxy : public CVMusicPlaylistManagerBase {
    public:
        explicit PlaylistProxy(PlaylistRecorder& target) : target_(target) {}
        void load() override {}
        void playSongIds(const std::vector<std::string>& ids, int index, bool play, const wchar_t* name,
                         CVMusicOperationHandler* handler, const Options* options) override {
            target_.playSongIds(ids, index, play, name, handler, options);
        }
        void playRoamSongs(const std::vector<std::string>& ids, int index, bool flag, const wchar_t* name,
                           int radio) override {
            target_.playRoamSongs(ids, index, flag, name, radio);
        }
        CVMusic* getCurrentMusic() override { return target_.getCurrentMusic(); }

    private:
        PlaylistRecorder& target_;
    };
};

}  // namespace library_test
