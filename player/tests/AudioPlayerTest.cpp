// The engine binding over the scripted engine: notifications become state and main-thread events, the
// control operations by state, the start position, cache files by item, listeners and the position
// thread, and a player's end.
#include <memory>

#include "FakeToasts.h"
#include "PlayerFixture.h"
#include "ScriptedEngine.h"
#include "audio/PlayItemFiles.h"

using namespace playertest;
using State = AudioPlayer::State;
using testsupport::ScriptedEngine;

namespace {

// The engine's calls as "operation(arg,arg)" texts, so a mismatch reads plainly.
std::vector<std::string> callTexts(const ScriptedEngine& engine) {
    std::vector<std::string> out;
    for (const auto& call : engine.calls()) {
        if (call.operation == "init" || call.operation == "setObserver") continue;
        std::string text = call.operation + "(";
        for (size_t i = 0; i < call.args.size(); ++i) text += (i ? "," : "") + call.args[i];
        out.push_back(text + ")");
    }
    return out;
}

class AudioPlayerTest : public PlayerTest {
protected:
    void SetUp() override {
        PlayerTest::SetUp();
        player = std::make_unique<AudioPlayer>(&engine);
        player->addListener(&events);
    }
    void TearDown() override {
        player.reset();
        PlayerTest::TearDown();
    }

    // Raises the notifications in order and delivers every event they posted.
    void notify(const std::vector<int>& messages) {
        for (int message : messages) engine.raise(message);
        ASSERT_TRUE(engine.waitIdle());
        plat::messages::pumpPending();
    }
    // Sets an item up and lets the engine answer the stop, as the real engine always does.
    void setUp(const CVPlayItem& item) {
        player->Setup(item.source, item.key, &item);
        notify({trill::kNotifyStopped});
    }

    ScriptedEngine engine;
    EventRecorder events;
    std::unique_ptr<AudioPlayer> player;
};

struct NotificationCase {
    const char* name;
    int message;
    State state;        // from idle
    int event;          // 0: none
    bool startsEngine;  // the binding starts a prepared source itself
};

void PrintTo(const NotificationCase& c, std::ostream* os) { *os << c.name; }

class Notifications : public AudioPlayerTest, public ::testing::WithParamInterface<NotificationCase> {};

TEST_P(Notifications, ChangeTheStateAndRaiseTheirEvent) {
    const NotificationCase& c = GetParam();
    engine.setDuration(4321);
    notify({c.message});
    EXPECT_EQ(player->getState(), c.state);
    EXPECT_EQ(events.codes, c.event ? std::vector<int>{c.event} : std::vector<int>{});
    EXPECT_EQ(engine.calls("start").size(), c.startsEngine ? 1u : 0u);
    EXPECT_EQ(engine.calls("seekTo").size(), 0u) << "no start position was asked for";
    if (c.message == trill::kNotifyDurationUpdated) {
        engine.setDuration(1);
        EXPECT_EQ(player->getDuration(), 4321) << "the updated duration is cached";
    }
}

INSTANTIATE_TEST_SUITE_P(
    AudioPlayer, Notifications,
    ::testing::Values(NotificationCase{"Prepared", 1, State::Prepared, AudioEvent::kPrepared, true},
                      NotificationCase{"Playing", 2, State::Playing, AudioEvent::kPlaying, false},
                      NotificationCase{"CompletedKeepsTheState", 3, State::Idle, AudioEvent::kCompleted,
                                       false},
                      NotificationCase{"Paused", 4, State::Paused, AudioEvent::kPaused, false},
                      NotificationCase{"Closed", 5, State::Stopped, AudioEvent::kStopped, false},
                      NotificationCase{"ErrorRaisesFailed", 6, State::Idle, AudioEvent::kFailed, false},
                      NotificationCase{"DurationUpdated", 7, State::Idle, 0, false},
                      NotificationCase{"Stopped", 9, State::Stopped, AudioEvent::kStopped, false},
                      NotificationCase{"BufferingStart", 16, State::Idle, 0, false},
                      NotificationCase{"BufferingDone", 17, State::Idle, 0, false},
                      NotificationCase{"FirstResponse", 20, State::Idle, 0, false},
                      NotificationCase{"CacheCompletedWithoutItem", 23, State::Idle, 0, false},
                      NotificationCase{"Unlisted106", 106, State::Idle, 0, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AudioPlayerTest, EventsReachListenersOnlyOnThePumpedMainThreadInEngineOrder) {
    for (int message : {1, 2, 4, 2, 3, 9}) engine.raise(message);
    ASSERT_TRUE(engine.waitIdle());
    EXPECT_TRUE(events.codes.empty()) << "nothing before the main thread pumps";
    ASSERT_TRUE(pumpFor([&] { return events.codes.size() >= 6; }));
    EXPECT_EQ(events.codes, (std::vector<int>{5, 1, 2, 1, 3, 4}));
    EXPECT_EQ(events.threads, std::set<std::thread::id>{mainThread});
    EXPECT_EQ(logged("Send AudioEvent: 3"), 1u);
}

TEST_F(AudioPlayerTest, PlayingWithoutASoundDeviceIsLoggedEachTimeAndToastedOncePerPlayer) {
    fakes::FakeToasts home;
    setToastPresenter(&home);
    // At the first song, again at the next, and once while a stop is still unanswered: the song plays
    // on (no state change, no event), the user hears about it once.
    notify({trill::kNotifyPrepared, trill::kNotifyPlaying, trill::kNotifyOutputLost});
    notify({trill::kNotifyOutputLost});
    player->stop();
    notify({trill::kNotifyOutputLost, trill::kNotifyStopped});
    setToastPresenter(nullptr);
    EXPECT_EQ(logged("no audio device could be opened"), 3u);
    EXPECT_EQ(home.toasts(), std::vector<std::wstring>{AudioPlayer::kNoAudioDeviceToast});
    EXPECT_EQ(events.codes, (std::vector<int>{5, 1, 4}));

    // Another player (another run) tells again.
    fakes::FakeToasts next;
    setToastPresenter(&next);
    ScriptedEngine otherEngine;
    {
        AudioPlayer other(&otherEngine);
        otherEngine.raise(trill::kNotifyOutputLost);
        ASSERT_TRUE(otherEngine.waitIdle());
    }
    setToastPresenter(nullptr);
    EXPECT_EQ(next.toasts().size(), 1u);
}

TEST_F(AudioPlayerTest, CompletionLeavesThePlayerPlayingUntilTheNextStop) {
    notify({1, 2, 3});
    EXPECT_TRUE(player->isPlaying());
    notify({9});
    EXPECT_FALSE(player->isPlaying());
}

TEST_F(AudioPlayerTest, ListenersAddedTwiceHearTwiceAndAreRemovedWhole) {
    EventRecorder other;
    player->addListener(&other);
    player->addListener(&events);
    notify({4});
    EXPECT_EQ(events.codes, (std::vector<int>{2, 2}));
    EXPECT_EQ(other.codes, (std::vector<int>{2}));
    player->removeListener(&events);
    notify({2});
    EXPECT_EQ(events.codes.size(), 2u);
    EXPECT_EQ(other.codes, (std::vector<int>{2, 1}));
}

TEST_F(AudioPlayerTest, SetupStopsSetsTheSourceAndHandsAStreamedItemItsTemporaryCacheFile) {
    const CVPlayItem item = streamedItem("1001", "h", "http://127.0.0.1:1/a.mp3?token=secret");
    player->Setup(item.source, item.key, &item);
    EXPECT_EQ(player->getState(), State::Stopped);
    EXPECT_EQ(callTexts(engine), (std::vector<std::string>{
                                     "stop(0)", "setCacheFile(" + tempCacheFile(item.key).string() + ")"}));
    notify({9});

    // The same source and key again only logs, also when the source is the item's per-item file.
    engine.clearCalls();
    player->Setup(item.source, item.key, &item);
    EXPECT_TRUE(callTexts(engine).empty());
    EXPECT_EQ(logged("AudioPlayer: Setup -> Pause"), 1u);

    player->Start();
    EXPECT_EQ(callTexts(engine), std::vector<std::string>{"setDataSourceAsync(" + item.source + ",0)"});
    EXPECT_EQ(logged("secret"), 0u) << "the listen file's query stays out of the log";
    EXPECT_EQ(logged("SetDataSourceAsync: http://127.0.0.1:1/a.mp3"), 1u);
}

TEST_F(AudioPlayerTest, SetupWithThePerItemFileOfTheSameKeyOnlyLogs) {
    const CVPlayItem item = streamedItem("1001", "h", "http://127.0.0.1:1/a.mp3");
    setUp(item);
    engine.clearCalls();
    CVPlayItem cached = item;
    cached.source = cacheFile(item.key).string();
    cached.fromFile = true;
    player->Setup(cached.source, cached.key, &cached);
    EXPECT_TRUE(callTexts(engine).empty());
    EXPECT_EQ(logged("AudioPlayer: Setup -> Pause"), 1u);
}

// Only a streamed item with a song id and a key fit for a file name gets a temporary cache file.
TEST_F(AudioPlayerTest, CacheFilesOnlyForStreamedItemsWithASafeKey) {
    struct Case {
        const char* name;
        CVPlayItem item;
        bool cached;
    };
    CVPlayItem noId = streamedItem("", "h", "http://127.0.0.1:1/x.mp3");
    CVPlayItem slash = streamedItem("../../x", "h", "http://127.0.0.1:1/y.mp3");
    CVPlayItem backslash = streamedItem("a\\b", "h", "http://127.0.0.1:1/z.mp3");
    CVPlayItem dot = streamedItem("1.2", "h", "http://127.0.0.1:1/w.mp3");
    const std::vector<Case> cases = {
        {"streamed", streamedItem("77", "l", "http://127.0.0.1:1/s.mp3"), true},
        {"underscore and capitals", streamedItem("Ab_9", "h", "http://127.0.0.1:1/t.mp3"), true},
        {"local file", localItem(3, "/music/a.mp3", "55"), false},
        {"per-item file",
         [] {
             CVPlayItem i = streamedItem("78", "h", "/cache/song-78-h.mp3");
             i.fromFile = true;
             return i;
         }(),
         false},
        {"empty song id", noId, false},
        {"dots and slashes", slash, false},
        {"backslash", backslash, false},
        {"dot", dot, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        engine.clearCalls();
        player->Setup(c.item.source, c.item.key, &c.item);
        EXPECT_EQ(engine.calls("setCacheFile").size(), c.cached ? 1u : 0u);
        notify({9});
    }
    EXPECT_FALSE(std::filesystem::exists(temp.path() / "x.mp3"));
}

TEST_F(AudioPlayerTest, SetupWithoutAnItemKeepsTheHeldOneAndSetsNoCacheFile) {
    const CVPlayItem item = streamedItem("5", "h", "http://127.0.0.1:1/a.mp3");
    setUp(item);
    engine.clearCalls();
    player->Setup("http://127.0.0.1:1/b.mp3", "song-6-h", nullptr);
    EXPECT_EQ(callTexts(engine), std::vector<std::string>{"stop(0)"});
}

struct StartCase {
    const char* name;
    std::vector<int> reach;  // notifications after Setup and its stop answer
    std::string call;        // what Start asks of the engine; empty: nothing
};

void PrintTo(const StartCase& c, std::ostream* os) { *os << c.name; }

class StartByState : public AudioPlayerTest, public ::testing::WithParamInterface<StartCase> {};

TEST_P(StartByState, OpensResumesOrDoesNothing) {
    const CVPlayItem item = localItem(1, "/music/one.wav");
    setUp(item);
    notify(GetParam().reach);
    engine.clearCalls();
    player->Start();
    const std::vector<std::string> expected =
        GetParam().call.empty() ? std::vector<std::string>{} : std::vector<std::string>{GetParam().call};
    EXPECT_EQ(callTexts(engine), expected);
}

INSTANTIATE_TEST_SUITE_P(AudioPlayer, StartByState,
                         ::testing::Values(StartCase{"Stopped", {}, "setDataSourceAsync(/music/one.wav,0)"},
                                           StartCase{"Prepared", {1}, ""}, StartCase{"Playing", {1, 2}, ""},
                                           StartCase{"Paused", {1, 2, 4}, "resume(1)"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(AudioPlayerTest, StartBeforeAnySetupOpensTheEmptySource) {
    player->Start();
    EXPECT_EQ(callTexts(engine), std::vector<std::string>{"setDataSourceAsync(,0)"});
}

TEST_F(AudioPlayerTest, PauseAsksTheEngineOnlyWhilePlaying) {
    const CVPlayItem item = localItem(1, "/music/one.wav");
    setUp(item);
    struct Case {
        int reach;
        State state;
        size_t pauses;
    };
    for (Case c : {Case{1, State::Prepared, 0}, Case{4, State::Paused, 0}, Case{9, State::Stopped, 0},
                   Case{2, State::Playing, 1}}) {
        notify({c.reach});
        ASSERT_EQ(player->getState(), c.state);
        engine.clearCalls();
        player->pause();
        EXPECT_EQ(engine.calls("pause").size(), c.pauses) << static_cast<int>(c.state);
    }
    EXPECT_EQ(player->getState(), State::Playing) << "the state waits for the engine's confirmation";
}

TEST_F(AudioPlayerTest, StopLetsTheSongGoButKeepsItsSourceForTheNextStart) {
    const CVPlayItem item = localItem(1, "/music/one.wav");
    setUp(item);
    notify({1, 2});
    engine.clearCalls();
    player->stop();
    EXPECT_EQ(callTexts(engine), std::vector<std::string>{"stop(0)"});
    EXPECT_EQ(player->getState(), State::Playing) << "until the engine answers";
    notify({9});
    EXPECT_EQ(player->getState(), State::Stopped);

    engine.clearCalls();
    player->Start();
    EXPECT_EQ(callTexts(engine), std::vector<std::string>{"setDataSourceAsync(/music/one.wav,0)"});
    // The source and key were let go: the same item is set up anew.
    engine.clearCalls();
    player->Setup(item.source, item.key, &item);
    EXPECT_EQ(callTexts(engine), std::vector<std::string>{"stop(0)"});
}

TEST_F(AudioPlayerTest, SeekGoesToTheEngineInAnyStateAndReportsItsResult) {
    EXPECT_TRUE(player->seekTo(1500));
    EXPECT_EQ(callTexts(engine), std::vector<std::string>{"seekTo(1500,0)"});
    engine.setSeekResult(-1);
    EXPECT_FALSE(player->seekTo(99));
    engine.setSeekResult(0);
    EXPECT_TRUE(player->seekTo(0));
}

TEST_F(AudioPlayerTest, PlayAtSeeksToItsStartOnPrepareBeforeStarting) {
    engine.setAutoAnswer(true);
    const CVPlayItem item = localItem(1, "/music/one.wav");
    player->playAt(7000, item.source, item.key, &item);
    ASSERT_TRUE(engine.waitForCall("start"));
    ASSERT_TRUE(engine.waitIdle());
    EXPECT_EQ(callTexts(engine), (std::vector<std::string>{"stop(0)", "setDataSourceAsync(/music/one.wav,0)",
                                                           "seekTo(7000,0)", "start()"}));
    ASSERT_TRUE(pumpFor([&] { return events.codes.size() >= 3; }));
    EXPECT_EQ(events.codes, (std::vector<int>{4, 5, 1}));

    // play is playAt 0: the seek to 0 still goes before the start.
    const CVPlayItem other = localItem(2, "/music/two.wav");
    engine.clearCalls();
    player->play(other.source, other.key, &other);
    ASSERT_TRUE(engine.waitForCall("start"));
    ASSERT_TRUE(engine.waitIdle());
    EXPECT_EQ(callTexts(engine), (std::vector<std::string>{"stop(0)", "setDataSourceAsync(/music/two.wav,0)",
                                                           "seekTo(0,0)", "start()"}));
}

// A start position is only ever issued for the source it came with.
TEST_F(AudioPlayerTest, AStartPositionNeverReachesAnotherSource) {
    const CVPlayItem a = localItem(1, "/music/a.wav");
    const CVPlayItem b = localItem(2, "/music/b.wav");

    // Setup of another source before A was prepared: B's prepare seeks nowhere.
    player->playAt(7000, a.source, a.key, &a);
    notify({9});
    player->Setup(b.source, b.key, &b);
    notify({9});
    player->Start();
    notify({1});
    EXPECT_TRUE(engine.calls("seekTo").empty());

    // playAt of the source already paused resumes it; its position is not kept for a later prepare.
    notify({2, 4});
    player->playAt(3000, b.source, b.key, &b);
    EXPECT_EQ(engine.calls("resume").size(), 1u);
    player->stop();
    notify({9});
    player->Start();
    notify({1});
    EXPECT_TRUE(engine.calls("seekTo").empty());
}

// What the engine still says of a source the player has stopped does not reach the next one.
TEST_F(AudioPlayerTest, NotificationsOfAStoppedSourceAreDropped) {
    const CVPlayItem a = localItem(1, "/music/a.wav");
    const CVPlayItem b = localItem(2, "/music/b.wav");
    setUp(a);
    player->Start();
    notify({1, 2});
    events.codes.clear();
    player->playAt(2500, b.source, b.key, &b);
    notify({3, 6, 2});  // A's end, raised before the engine took the stop
    EXPECT_TRUE(events.codes.empty());
    EXPECT_EQ(player->getState(), State::Stopped);
    notify({9, 1});
    EXPECT_EQ(events.codes, (std::vector<int>{4, 5}));
    EXPECT_EQ(callTexts(engine).back(), "start()");
    EXPECT_EQ(engine.calls("seekTo").size(), 1u);
    EXPECT_EQ(engine.calls("seekTo")[0].args[0], "2500");
}

// An event already on its way when the user moves on (the end of the song before) never reaches the
// listeners, who would take it for the next song's.
TEST_F(AudioPlayerTest, EventsOfASourceLetGoBeforeTheirDeliveryAreDropped) {
    const CVPlayItem a = localItem(1, "/music/a.wav");
    const CVPlayItem b = localItem(2, "/music/b.wav");
    setUp(a);
    player->Start();
    notify({1, 2});
    events.codes.clear();
    engine.raise(3);
    ASSERT_TRUE(engine.waitIdle());  // A's completion is posted, not yet delivered
    player->play(b.source, b.key, &b);
    notify({9, 1, 2});
    EXPECT_EQ(events.codes, (std::vector<int>{4, 5, 1}));
    EXPECT_EQ(logged("AudioPlayer: event 3 of a stopped source dropped"), 1u);
}

TEST_F(AudioPlayerTest, DurationIsAskedUntilKnownAndForgottenBySetup) {
    EXPECT_EQ(player->getDuration(), 0);
    engine.setDuration(180000);
    EXPECT_EQ(player->getDuration(), 180000);
    engine.setDuration(5);
    EXPECT_EQ(player->getDuration(), 180000) << "cached";
    const CVPlayItem item = localItem(1, "/music/a.wav");
    setUp(item);
    EXPECT_EQ(player->getDuration(), 5);
    engine.setPosition(1234);
    EXPECT_EQ(player->getCurrentPosition(), 1234);
}

TEST_F(AudioPlayerTest, VolumeGoesToBothChannels) {
    player->setVolume(32767);
    EXPECT_EQ(callTexts(engine), std::vector<std::string>{"setVolume(32767,32767)"});
}

TEST_F(AudioPlayerTest, PositionPollRunsOnTheMainThreadWhileListenersExist) {
    engine.setPosition(1500);
    engine.setDuration(2000);
    TickRecorder first, second;
    player->addPositionListener(&first);
    player->addPositionListener(&second);
    ASSERT_TRUE(pumpFor([&] { return first.ticks.size() >= 3 && second.ticks.size() >= 3; }));
    EXPECT_EQ(first.ticks.front(), (std::pair<int64_t, int>{1500, 2000}));
    EXPECT_EQ(first.threads, std::set<std::thread::id>{mainThread});
    EXPECT_EQ(logged("Start Listen position changing"), 1u) << "two listeners, one poll";

    player->removePositionListener(&first);
    const size_t before = first.ticks.size();
    player->removePositionListener(&second);
    ASSERT_TRUE(pumpFor([&] { return logged("Stop Listen position changing") == 1; }, 2s));
    plat::messages::pumpPending();
    EXPECT_EQ(first.ticks.size(), before) << "a removed listener hears no more ticks";

    player->addPositionListener(&first);
    ASSERT_TRUE(pumpFor([&] { return first.ticks.size() > before; }));
    EXPECT_EQ(logged("Start Listen position changing"), 2u) << "a new poll";
}

// Events and ticks still on their way when a player goes find it gone, so one process can make several.
TEST_F(AudioPlayerTest, AnEndedPlayerLetsGoOfTheEngineAndDropsWhatIsUndelivered) {
    TickRecorder ticks;
    player->addPositionListener(&ticks);
    ASSERT_TRUE(pumpFor([&] { return !ticks.ticks.empty(); }));
    notify({});
    engine.raise(2);
    engine.raise(3);
    ASSERT_TRUE(engine.waitIdle());
    const size_t ticksBefore = ticks.ticks.size();
    player.reset();
    EXPECT_EQ(engine.observer(), nullptr);
    EXPECT_EQ(logged("Stop Listen position changing"), 1u);
    plat::messages::pumpPending();
    plat::messages::pumpPending();
    EXPECT_TRUE(events.codes.empty());
    EXPECT_EQ(ticks.ticks.size(), ticksBefore);

    player = std::make_unique<AudioPlayer>(&engine);
    player->addListener(&events);
    notify({4});
    EXPECT_EQ(events.codes, std::vector<int>{2});
}

TEST_F(AudioPlayerTest, TheAudioFolderIsMadeWhenThePlayerIs) {
    EXPECT_TRUE(std::filesystem::is_directory(audioFolder()));
}

// The cache file the engine completed is copied under the per-item name of the key its stop answer
// adopted, never the file of a song set up after it.
TEST_F(AudioPlayerTest, ACompletedCacheOfOneSongIsKeptUnderItsOwnKey) {
    const CVPlayItem a = streamedItem("100", "h", "http://127.0.0.1:1/a.mp3");
    const CVPlayItem b = streamedItem("200", "h", "http://127.0.0.1:1/b.mp3");
    setUp(a);
    const std::string whole(4096, 'A');
    writeFile(tempCacheFile(a.key), whole);

    player->Setup(b.source, b.key, &b);  // its stop is not answered yet
    writeFile(tempCacheFile(b.key), "partial");
    notify({23});
    ASSERT_TRUE(pumpFor([&] { return std::filesystem::exists(cacheFile(a.key)); }));
    EXPECT_EQ(readFile(cacheFile(a.key)), whole);
    EXPECT_FALSE(std::filesystem::exists(cacheFile(b.key)));

    notify({9});
    writeFile(tempCacheFile(b.key), "all of B");
    notify({23});
    ASSERT_TRUE(pumpFor([&] { return std::filesystem::exists(cacheFile(b.key)); }));
    EXPECT_EQ(readFile(cacheFile(b.key)), "all of B");
    for (const auto& entry : std::filesystem::directory_iterator(audioFolder()))
        EXPECT_EQ(entry.path().extension(), ".mp3") << "no copy left half-way: " << entry.path();
}

TEST_F(AudioPlayerTest, ACompletedCacheWithoutAKeyOrAFolderKeepsNothing) {
    // A from-file item adopts no key.
    const CVPlayItem local = localItem(1, "/music/a.wav");
    setUp(local);
    notify({23});
    // A streamed item whose temporary folder went away: the folder is made again, nothing is copied.
    const CVPlayItem item = streamedItem("300", "l", "http://127.0.0.1:1/c.mp3");
    setUp(item);
    std::filesystem::remove_all(tempAudioFolder());
    notify({23});
    player.reset();  // waits for the copies handed over
    EXPECT_TRUE(std::filesystem::is_directory(tempAudioFolder()));
    EXPECT_FALSE(std::filesystem::exists(cacheFile(item.key)));
    EXPECT_FALSE(std::filesystem::exists(cacheFile(local.key)));
}

TEST(PlayItemFiles, KeysNameFilesOnlyWhenMadeOfSafeCharacters) {
    for (const char* key : {"song-1001-h", "audio-12", "A_b-9"})
        EXPECT_TRUE(playitem::isCacheableKey(key)) << key;
    for (const char* key :
         {"", "song-../../etc-h", "song-a/b-h", "song-a\\b-h", "song-1.5-h", "song- 1-h", "söng"})
        EXPECT_FALSE(playitem::isCacheableKey(key)) << key;
    EXPECT_EQ(playitem::cacheFilePath("song-../x-h"), "");
}

}  // namespace
