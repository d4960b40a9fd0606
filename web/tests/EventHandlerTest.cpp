// Page events end to end without a browser: subscriptions through page calls, notifications turned into
// event scripts for the subscribing page, no filtering by name, withdrawal from every source when the
// control goes (also while a source notifies on another thread), and download progress polling.
#include <set>
#include <thread>

#include "BridgeHarness.h"
#include "CVMusic.h"
#include "CVMusicCollectManager.h"
#include "CVMusicLibrary.h"
#include "FakeUserSession.h"
#include "ScriptedEngine.h"
#include "WinUtf.h"
#include "audio/AudioPlayer.h"
#include "bridge/CVMusicWebControl.h"
#include "download/CVMusicDownloadDelegate.h"
#include "download/CVMusicDownloadManager.h"
#include "events/CVEventTimer.h"
#include "events/CVMusicEventJsHandler.h"
#include "playlist/CVMusicPlaylistManager.h"
#include "playlist/CVPlayListQueen.h"

namespace web_test {
namespace {

// Each test subscribes a page by routing an "event" call through the control, then makes one of
// the sources report a change and compares the scripts recorded for the page. The sources are
// members of the fixture and are installed for the bridge in SetUp. Work posted to the main thread
// runs only when a test pumps, and time moves only through advance, so timers fire predictably.
// Destroying the control is the step that withdraws the page from the sources, and many tests do
// this halfway and then notify again. Sources differ in whether a repeated subscription delivers
// twice.
class PageEvents : public BridgeTest {
protected:
    void SetUp() override {
        BridgeTest::SetUp();
        useServiceHost("http://service.test");
        EventSources sources;
        sources.library = &library;
        sources.account = &users;
        sources.timer = &timer;
        sources.player = &player;
        sources.downloads = &downloadList;
        sources.playlists = &playlists;
        sources.collects = &collects;
        // Returns a copy made under the mutex, so the caller can walk the list while a test
        // replaces it.
        sources.runningDownloads = [this] {
            std::lock_guard guard(downloadsMutex);
            return downloads;
        };
        setEventSources(sources);
    }
    void TearDown() override {
        // The control goes first, while the sources it must withdraw from are still installed; the
        // next line replaces them with empty ones.
        control.reset();
        setEventSources(EventSources());
        plat::messages::resetForTests();
        BridgeTest::TearDown();
    }
    // A page call to the event module, run on the main thread.
    void eventCall(const std::string& method, const std::string& eventName) {
        ASSERT_TRUE(control->onBeforeBrowse(
            page, plat::utf8ToWide("raraduri://event/" + method + "?eventName=" + eventName + "&ticket=3")));
        plat::messages::pumpPending();
    }
    void advance(std::chrono::milliseconds step, int times) {
        // Moves in small steps and pumps after each, so a periodic timer comes due several times
        // instead of once after a single long jump.
        for (int i = 0; i < times; ++i) {
            now += step;
            plat::messages::pumpPending();
        }
    }
    size_t eventsNamed(const std::string& name) {
        size_t n = 0;
        for (const std::string& script : recorder.scripts())
            if (script.rfind("RaRaduri.fireEvent('" + name + "'", 0) == 0) ++n;
        return n;
    }

    std::chrono::steady_clock::time_point now =
        std::chrono::steady_clock::time_point() + std::chrono::hours(1);
    // The initializer is used for its side effect: it installs the test clock during construction.
    // It must stand after now, which the clock reads, and before the timer and the control, which
    // are built with the clock already replaced.
    bool clockSet = [this] {
        plat::messages::setClock([this] { return now; });
        return true;
    }();
    CVMusicLibrary library;
    testsupport::ScriptedEngine engine;
    // The player takes the engine's address and the playlists take the player's, so these members
    // must keep this order.
    AudioPlayer player{&engine};
    CVMusicDownloadManager downloadList;
    CVMusicPlaylistManager playlists{&player};
    CVMusicCollectManager collects;
    fakes::FakeUserSession users;
    CVEventTimer timer;
    std::mutex downloadsMutex;
    std::vector<std::pair<std::string, float>> downloads;
    CefRefPtr<PageBrowser> page = new PageBrowser("http://service.test/events.html");
    // Declared last and held by pointer: it is destroyed before the sources above it, and a test
    // can end it early.
    std::unique_ptr<CVMusicWebControl> control = std::make_unique<CVMusicWebControl>();
};

TEST_F(PageEvents, FavouritesReachThePageUnfilteredByName) {
    eventCall("subscribe", "SongFavoriteChangedEvent");
    eventCall("subscribe", "CollectFavoriteChangedEvent");
    // Two subscriptions about favourites register the handler only once with the account.
    EXPECT_EQ(users.delegateCount(), 1u);
    // The event handler stays with the bridge and does not count as pending after its calls have
    // been dispatched.
    EXPECT_EQ(control->bridge()->pendingCount(), 0u);
    users.tell([](UserCenterDelegate* d) { d->onSongFavoriteChanged(1, "42"); });
    // A change without an id sends nothing, so the four notifications here leave three scripts.
    users.tell([](UserCenterDelegate* d) { d->onSongFavoriteChanged(0, ""); });
    // The page did not subscribe to albums, but registering with the account brings all of its
    // events. The state 2 arrives as "favorite":false, where 1 above gave true.
    users.tell([](UserCenterDelegate* d) { d->onAlbumFavoriteChanged(2, "5"); });
    users.tell([](UserCenterDelegate* d) { d->onUserChanged(0, ""); });
    // The texts are compared exactly, including the order of the members, which differs between
    // songs and albums. The user event is fired as "UserChangedEvent" while its payload says
    // "UserChangeEvent"; pages see both spellings.
    const std::vector<std::string> expected{
        "RaRaduri.fireEvent('SongFavoriteChangedEvent' , "
        "{\"event\":\"SongFavoriteChangedEvent\",\"id\":42,\"favorite\":true});",
        "RaRaduri.fireEvent('AlbumFavoriteChangedEvent' , "
        "{\"id\":5,\"favorite\":false,\"event\":\"AlbumFavoriteChangedEvent\"});",
        "RaRaduri.fireEvent('UserChangedEvent' , {\"event\":\"UserChangeEvent\"});",
    };
    EXPECT_EQ(recorder.scripts(), expected);
    for (const auto& sent : recorder.sent()) EXPECT_EQ(sent.browser.get(), page.get());
    // A call of another method unregisters nothing.
    eventCall("unsubscribe", "SongFavoriteChangedEvent");
    EXPECT_EQ(users.delegateCount(), 1u);
}

TEST_F(PageEvents, ASignedInUserSendsTheRecord) {
    eventCall("subscribe", "UserChangeEvent");
    users.userInfoJson = R"({"userId":"8","nickName":"N"})";
    // With a user id the script carries the members of the stored record followed by the event
    // name; the empty id in the test above gave the event name alone.
    users.tell([](UserCenterDelegate* d) { d->onUserChanged(0, "8"); });
    EXPECT_EQ(
        recorder.scripts(),
        std::vector<std::string>{"RaRaduri.fireEvent('UserChangedEvent' , "
                                 "{\"userId\":\"8\",\"nickName\":\"N\",\"event\":\"UserChangeEvent\"});"});
}

TEST_F(PageEvents, PlayerEventsArriveOncePerSubscription) {
    eventCall("subscribe", "PlayerStatusChangedEvent");
    eventCall("subscribe", "PlayerStatusChangedEvent");
    const auto raise = [&](int message) {
        engine.raise(message);
        // The engine must have finished delivering before the pump, or the pump could find nothing
        // to run yet.
        ASSERT_TRUE(engine.waitIdle());
        plat::messages::pumpPending();
    };
    raise(trill::kNotifyPlaying);
    const std::string play =
        "RaRaduri.fireEvent('PlayerStatusChangedEvent' , "
        "{\"playlist\":\"mainlist\",\"event\":\"PlayerStatusChangedEvent\",\"status\":\"play\"});";
    // The player keeps one entry per subscription, so a single change reaches the page twice.
    EXPECT_EQ(recorder.scripts(), (std::vector<std::string>{play, play}));
    control.reset();
    raise(trill::kNotifyPaused);
    // Still 2, the count from before: the pause came after the control's end, and both entries are
    // gone.
    EXPECT_EQ(recorder.count(), 2u);
}

TEST_F(PageEvents, DownloadListChangesArriveUntilTheControlGoes) {
    eventCall("subscribe", "DownloadingListChangedEvent");
    eventCall("subscribe", "DownloadStatusChangedEvent");
    downloadList.onTasksChanged(nullptr, {}, -1);
    // Although the page subscribed to two download events, one list change gives one script, and
    // its payload is empty.
    EXPECT_EQ(recorder.scripts(),
              std::vector<std::string>{"RaRaduri.fireEvent('DownloadingListChangedEvent' , );"});
    control.reset();
    downloadList.onTasksChanged(nullptr, {}, -1);
    EXPECT_EQ(recorder.count(), 1u);
}

// A song of the current list, as the play list holds it.
CVMusic song(const std::string& id, int64_t length) {
    CVMusic music(id);
    music.songName = "Song " + id;
    music.artistName = "Artist " + id;
    music.albumLogo = "http://img/" + id + ".jpg";
    music.length = length;
    return music;
}

std::string playItemScript(const std::string& id, int64_t length) {
    // The id goes in unquoted, as a number, and the audio id is 0 because song() sets none.
    return "RaRaduri.fireEvent('PlayItemChangedEvent' , {\"currentSong\":{\"duration\":" +
           std::to_string(length) + ",\"audioId\":0,\"songId\":" + id + ",\"songName\":\"Song " + id +
           "\",\"artistName\":\"Artist " + id + "\",\"albumLogo\":\"http://img/" + id +
           ".jpg\"},\"event\":\"PlayItemChangedEvent\",\"playlist\":"
           "\"mainlist\"});";
}

// The play list answers a subscription at once with its current song; each subscription is one more
// entry, so later changes arrive once per subscription, until the control goes.
TEST_F(PageEvents, TheCurrentSongArrivesAtOnceAndAfterEveryChange) {
    // The length 5000000000 does not fit in 32 bits, so it shows that the duration stays 64 bits
    // wide all the way to the script.
    CVMusic first = song("31", 180000), second = song("32", 5000000000), third = song("33", 1000);
    CVPlayListQueen& list = *playlists.getList(CVMusicPlaylistManager::kMainList);
    // Index 1 makes the second song current, which is why "32" is expected below.
    list.setMusicsAndPlay({&first, &second}, 1, false, -1);
    recorder.clear();

    eventCall("subscribe", "PlayItemChangedEvent");
    // No change took place after the clear; this script is the answer to the subscription itself.
    EXPECT_EQ(recorder.scripts(), std::vector<std::string>{playItemScript("32", 5000000000)});
    eventCall("subscribe", "PlayItemChangedEvent");
    // The second subscription is answered with the current song as well, which takes the count
    // from 1 to 2.
    EXPECT_EQ(recorder.count(), 2u);
    EXPECT_EQ(control->bridge()->pendingCount(), 0u);

    recorder.clear();
    list.setMusicsAndPlay({&third}, 0, false, -1);
    const std::vector<std::string> scripts = recorder.scripts();
    ASSERT_FALSE(scripts.empty());
    // One change may send more than one event, so the exact number is left open. With two entries
    // in the list it must be even, and the last script must show the new song.
    EXPECT_EQ(scripts.size() % 2, 0u);
    EXPECT_EQ(scripts.back(), playItemScript("33", 1000));

    control.reset();
    recorder.clear();
    list.setMusicsAndPlay({&first}, 0, false, -1);
    EXPECT_EQ(recorder.count(), 0u);
}

TEST_F(PageEvents, CollectChangesArriveOnceUntilTheControlGoes) {
    eventCall("subscribe", "CollectSongsChangedEvent");
    eventCall("subscribe", "CollectSongsChangedEvent");
    collects.notifyCollectChanged("5");
    // Unlike the player and the play list, the collect manager delivers once even after two
    // subscriptions.
    EXPECT_EQ(recorder.scripts(),
              std::vector<std::string>{"RaRaduri.fireEvent('CollectSongsChangedEvent' , "
                                       "{\"collectId\":5,\"event\":\"CollectSongsChangedEvent\"});"});
    control.reset();
    collects.notifyCollectChanged("5");
    EXPECT_EQ(recorder.count(), 1u);
}

// A delegate removed by an earlier delegate of the same pass hears nothing of that pass.
TEST(DownloadDelegates, ARemovedDelegateHearsNothingMoreInThePass) {
    CVMusicDownloadManager manager;
    struct Listener : CVMusicDownloadDelegate {
        std::function<void()> onList;
        int calls = 0;
        void onDownloadingListChanged() override {
            ++calls;
            if (onList) onList();
        }
    } first, second;
    manager.addDelegate(&first);
    manager.addDelegate(&second);
    // Each listener removes the other from inside its own callback, so the test holds whichever is
    // called first: one call in the first pass, then one more from the survivor in the second, two
    // in all.
    first.onList = [&] { manager.removeDelegate(&second); };
    second.onList = [&] { manager.removeDelegate(&first); };
    manager.onTasksChanged(nullptr, {}, -1);
    EXPECT_EQ(first.calls + second.calls, 1);
    manager.onTasksChanged(nullptr, {}, -1);
    EXPECT_EQ(first.calls + second.calls, 2);
}

TEST_F(PageEvents, ImportsReachThePage) {
    eventCall("subscribe", "importedAudioChanged");
    CVMusic one("1"), two("2");
    library.notifyDelegates(0, {&one, &two});
    // Stops the test if no script came, since the next line reads the first element.
    ASSERT_EQ(eventsNamed("importedAudioChanged"), 1u);
    const std::string script = recorder.scripts()[0];
    // Only the parts that matter are searched for, not the whole payload with every field of both
    // songs.
    EXPECT_NE(script.find("\"count\":3,\"event\":\"importedAudioChanged\",\"operation\":\"add\""),
              std::string::npos);
    EXPECT_NE(script.find("\"songId\":2"), std::string::npos);
}

TEST_F(PageEvents, NoSubscriptionNoEvents) {
    eventCall("subscribe", "");
    eventCall("subscribe", "NoSuchEvent");
    CVMusic one("1");
    library.notifyDelegates(0, {&one});
    users.tell([](UserCenterDelegate* d) { d->onSongFavoriteChanged(1, "42"); });
    EXPECT_EQ(recorder.count(), 0u);
    // An empty or unknown name registers with no source at all; the scripts are missing because
    // nobody listens, not because they were filtered out.
    EXPECT_EQ(users.delegateCount(), 0u);
}

TEST_F(PageEvents, TheControlsEndWithdrawsFromEverySource) {
    eventCall("subscribe", "importedAudioChanged");
    eventCall("subscribe", "UserChangeEvent");
    eventCall("subscribe", "DownloadProgressEvent");
    EXPECT_EQ(timer.periodicCount(), 1u);
    // A weak pointer, so that the test does not keep the handler alive. Its expiry shows that no
    // source still owns the handler once the control is gone.
    std::weak_ptr<CVMusicEventJsHandler> handler = control->bridge()->eventHandler();
    control.reset();
    EXPECT_TRUE(handler.expired());
    EXPECT_EQ(users.delegateCount(), 0u);
    EXPECT_EQ(timer.periodicCount(), 0u);
    CVMusic one("1");
    // The source still works and notifies, but must find no listener left.
    library.notifyDelegates(0, {&one});
    EXPECT_EQ(recorder.count(), 0u);
}

TEST_F(PageEvents, TheControlMayEndWhileTheLibraryNotifiesOnItsWorker) {
    eventCall("subscribe", "importedAudioChanged");
    eventCall("subscribe", "UserChangeEvent");
    eventCall("subscribe", "CollectSongsChangedEvent");
    std::atomic<bool> stop{false};
    std::atomic<int> passes{0};
    std::thread worker([&] {
        CVMusic one("1");
        while (!stop) {
            library.notifyDelegates(0, {&one});
            users.tell([](UserCenterDelegate* d) { d->onSongFavoriteChanged(1, "1"); });
            collects.notifyCollectChanged("4");
            ++passes;
        }
    });
    // Waits until more than 20 passes are done, so notifications are in full flow when the control
    // ends.
    ASSERT_TRUE(pumpUntil([&] { return passes > 20; }));
    // The worker may be in the middle of notifying the handler at this moment. Once the reset
    // returns, no further script may be recorded.
    control.reset();
    // Read after the reset: scripts sent during it are allowed, later ones are not.
    const size_t sent = recorder.count();
    const int after = passes + 20;
    // Lets at least 20 more passes go by, pumping all the while, so a late event would have time
    // to show up. If 35 passes were done at the reset, this waits for the 56th.
    ASSERT_TRUE(pumpUntil([&] { return passes > after; }));
    stop = true;
    worker.join();
    EXPECT_EQ(recorder.count(), sent);
}

TEST_F(PageEvents, DownloadProgressIsPolledTwiceASecondWhileADownloadRuns) {
    eventCall("subscribe", "DownloadProgressEvent");
    // Two seconds of polling with an empty list, which shows that polls without a running download
    // send nothing.
    advance(std::chrono::milliseconds(100), 20);
    EXPECT_EQ(recorder.count(), 0u);  // nothing running, nothing sent
    {
        std::lock_guard guard(downloadsMutex);
        downloads = {{"12", 0.5f}};
    }
    advance(std::chrono::milliseconds(100), 20);
    // Twenty steps of 100 ms are 2000 ms, and one poll every 500 ms makes 4 events.
    EXPECT_EQ(eventsNamed("DownloadProgressEvent"), 4u);
    EXPECT_EQ(recorder.scripts().back(),
              "RaRaduri.fireEvent('DownloadProgressEvent' , "
              "{\"downloadingInfos\":[{\"songId\":\"12\",\"progress\":0.5}],\"event\":"
              "\"DownloadProgressEvent\"});");
    // A second subscription replaces the timer.
    eventCall("subscribe", "DownloadProgressEvent");
    EXPECT_EQ(timer.periodicCount(), 1u);
    recorder.clear();
    advance(std::chrono::milliseconds(100), 10);
    // One second gives 2 events; a timer left over from the first subscription would have made it
    // 4.
    EXPECT_EQ(eventsNamed("DownloadProgressEvent"), 2u);
    // The "stop" method ends the polling while the control lives on, so the download still listed
    // sends nothing more.
    eventCall("stop", "DownloadProgressEvent");
    EXPECT_EQ(timer.periodicCount(), 0u);
    recorder.clear();
    advance(std::chrono::milliseconds(100), 20);
    EXPECT_EQ(recorder.count(), 0u);
}

}  // namespace
}  // namespace web_test
