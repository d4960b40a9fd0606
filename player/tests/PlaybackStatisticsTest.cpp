// The usage statistics of plays as they reach the tracking library: the measures (marks against a set
// tick source, stalls, play time), the item's values, when "beforePlay" success is sent, the failure
// points of an engine error, and the pause, playsong and song-info events.
#include <atomic>
#include <memory>

#include "PlayerFixture.h"
#include "ScriptedEngine.h"
#include "WinTick.h"

using namespace playertest;
using testsupport::ScriptedEngine;
using Map = TrackingLog::Map;

namespace {

// Runs a real AudioPlayer on a scripted engine, with a clock that the test sets by hand and a log
// that collects what the player reports. A test plays an item, raises engine messages at chosen
// ticks, and then compares the logged reports with the values those ticks lead to.
class StatisticsTest : public PlayerTest {
protected:
    void SetUp() override {
        PlayerTest::SetUp();
        // The source reads the member anew on each call, so assigning to it moves the clock at
        // once. Nothing else moves it, which is why costs and stalls can be checked to the
        // millisecond.
        plat::tick::setSource([this] { return now.load(); });
        player = std::make_unique<AudioPlayer>(&engine);
        tracking = std::make_unique<TrackingLog>();
    }
    void TearDown() override {
        // The player goes first, while the log, the tick source and the base fixture are still in
        // place for anything it does on its way out.
        player.reset();
        tracking.reset();
        // The source captured this fixture. Left installed, it would read a destroyed member at
        // the next tick asked for after this test.
        plat::tick::reset();
        PlayerTest::TearDown();
    }
    // Each notification at its tick time.
    void notifyAt(std::vector<std::pair<int, uint64_t>> messages) {
        // Ticks are set as given and need not rise: one list below goes from 7000 back to 5250.
        for (auto [message, tick] : messages) {
            // Waiting before the clock moves keeps the previous message from being measured at the
            // next one's tick. A failed wait leaves only this helper, not the calling test.
            ASSERT_TRUE(engine.waitIdle());
            now = tick;
            // Message 6 is the one raised with values; its 3 comes back as the errorCode of the
            // failure reports. The other messages carry zeros.
            engine.raise(message, message == 6 ? 3 : 0, message == 6 ? 404 : 0);
        }
        // The last message must be handled too before the caller reads the log or moves the clock.
        ASSERT_TRUE(engine.waitIdle());
    }

    // Atomic, so that a tick read on another thread while the test sets the time is no data race.
    std::atomic<uint64_t> now{1000};
    // Declared before the player, which is given its address: members are destroyed in reverse
    // order, so the engine outlives the player.
    ScriptedEngine engine;
    std::unique_ptr<AudioPlayer> player;
    std::unique_ptr<TrackingLog> tracking;
};

// Follows one item through both ends of its play: the reports made by playAt itself, the stalls
// counted in between, and the reports made by stop.
TEST_F(StatisticsTest, APlayFromStartToStopIsMeasured) {
    const CVPlayItem item = streamedItem("1001", "h", "http://127.0.0.1:8/listen/a.mp3?auth=t1&expire=99");
    engine.setPosition(0);
    engine.setDuration(180000);
    // The start that stalls are measured from. Message 9 comes at 5001; were that the start, 8001
    // would be exactly 3000 ms later and the count below would be 1, not 2.
    now = 5000;
    player->playAt(0, item.source, item.key, &item);
    // Both reports are there before the test raises a single message, so they come from playAt and
    // not from the engine's progress.
    EXPECT_EQ(tracking->details(), (std::vector<std::string>{"onePlay", "playsonginfo"}));
    const Map begin = {{"playTime", "0"},        {"fileSize", "2000"},       {"duration", "180"},
                       {"urlHost", "127.0.0.1"}, {"playType", "begin"},      {"offline", "0"},
                       {"songId", "1001"},       {"quality", "high_quality"}};
    EXPECT_EQ(tracking->named("onePlay").at(0).dimensions, begin);
    EXPECT_EQ(tracking->named("onePlay").at(0).measures, (Map{{"blockTimes", "0"}}));
    EXPECT_EQ(tracking->named("playsonginfo").at(0).dimensions,
              (Map{{"auth", "t1"}, {"expire", "99"}, {"user_id", "0"}}))
        << "the song-info event keeps the URL's parameters";

    // Buffering up to 3000 ms after the start is the normal start; later it is a stall.
    notifyAt({{9, 5001},
              {20, 5100},
              {16, 7000},
              {1, 5250},
              {2, 5400},
              {16, 8000},
              {17, 8000},
              {16, 8001},
              {16, 20000}});
    EXPECT_TRUE(tracking->named("beforePlay").empty()) << "playAt set the play flag";

    // Drops the reports of the start, so the list below holds only what stop sends.
    tracking->reset();
    // Set before stop, which reports the position as whole seconds: 61500 ms becomes 61, rounded
    // down.
    engine.setPosition(61500);
    player->stop();
    EXPECT_EQ(tracking->details(), (std::vector<std::string>{"onePlay", "playing", "playsong"}));
    const Map end = {{"playTime", "61"},       {"fileSize", "2000"},       {"duration", "180"},
                     {"urlHost", "127.0.0.1"}, {"playType", "end"},        {"offline", "0"},
                     {"songId", "1001"},       {"quality", "high_quality"}};
    EXPECT_EQ(tracking->named("onePlay").at(0).dimensions, end);
    // Of the four messages 16, the one at 7000 is 2000 ms after the start and the one at 8000
    // exactly 3000 ms, so neither counts. Those at 8001 and 20000 do, which gives 2.
    EXPECT_EQ(tracking->named("onePlay").at(0).measures, (Map{{"blockTimes", "2"}}));
    EXPECT_EQ(tracking->named("playing").at(0).dimensions, (Map{{"errorCode", "66"},
                                                                {"fileSize", "2000"},
                                                                {"isSuccess", "success"},
                                                                {"urlHost", "127.0.0.1"},
                                                                {"songId", "1001"}}));
    EXPECT_EQ(tracking->named("playing").at(0).measures, (Map{{"blockTimes", "2"}}));
    EXPECT_EQ(tracking->named("playsong").at(0).dimensions, (Map{{"prev_songid", "1001"},
                                                                 {"prev_songname", "Song 1001"},
                                                                 {"prev_fulltime", "180"},
                                                                 {"prev_playtime", "61"},
                                                                 {"quality", "high_quality"},
                                                                 {"is_online", "1"},
                                                                 {"user_id", "0"}}));

    tracking->reset();
    player->stop();
    EXPECT_TRUE(tracking->reports().empty()) << "no item is held after a stop";
}

// The three failure points; costs are the marks seen so far against the start, 0 when not reached.
TEST_F(StatisticsTest, AnEngineErrorSendsThreeFailurePoints) {
    // The messages raised before the error, and the costs that both onePlay and beforePlay must
    // then report.
    struct Case {
        const char* name;
        std::vector<std::pair<int, uint64_t>> before;
        Map costs;
    };
    const std::vector<Case> cases = {
        {"before any response",
         {{9, 1000}},
         {{"httpHeadCost", "0"}, {"prepareCost", "0"}, {"startPlayCost", "0"}}},
        {"after the first response",
         {{9, 1000}, {20, 1120}},
         {{"httpHeadCost", "120"}, {"prepareCost", "0"}, {"startPlayCost", "0"}}},
        {"while playing",
         {{9, 1000}, {20, 1100}, {1, 1250}, {2, 1400}},
         {{"httpHeadCost", "100"}, {"prepareCost", "250"}, {"startPlayCost", "400"}}},
    };
    int song = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CVPlayItem item = streamedItem(std::to_string(++song), "l", "https://cdn.example.test/s.mp3");
        // The case before left the clock at 1500. Each case starts again at 1000, so message 20 at
        // 1120 gives an httpHeadCost of 120, and messages 1 at 1250 and 2 at 1400 give 250 and
        // 400.
        now = 1000;
        player->play(item.source, item.key, &item);
        notifyAt(c.before);
        tracking->reset();
        // The error's own tick enters no cost: 500 appears in none of the cases.
        notifyAt({{6, 1500}});
        // The failed beforePlay is sent in the third case as well, where the song was already
        // playing.
        ASSERT_EQ(tracking->details(), (std::vector<std::string>{"onePlay", "playing", "beforePlay"}));
        // The playing report carries exactly these values, and the other two add their own. Whole
        // maps are compared, so a surplus key fails as well as a missing one.
        const Map common = {{"errorCode", "3"},
                            {"fileSize", "2000"},
                            {"urlHost", "cdn.example.test"},
                            {"songId", item.songId},
                            {"isSuccess", "failed"}};
        Map onePlay = common;
        onePlay.insert({{"playMode", "normal"}, {"offline", "0"}, {"quality", "low_quality"}});
        Map beforePlay = common;
        beforePlay.insert({{"offline", "0"}, {"quality", "low_quality"}});
        EXPECT_EQ(tracking->named("onePlay").at(0).dimensions, onePlay);
        EXPECT_EQ(tracking->named("onePlay").at(0).measures, c.costs);
        EXPECT_EQ(tracking->named("playing").at(0).dimensions, common);
        EXPECT_EQ(tracking->named("playing").at(0).measures, (Map{{"blockTimes", "0"}}));
        EXPECT_EQ(tracking->named("beforePlay").at(0).dimensions, beforePlay);
        EXPECT_EQ(tracking->named("beforePlay").at(0).measures, c.costs);
        // Only the third case has more than two messages, and only there did message 2 bring the
        // player to Playing before the error.
        EXPECT_EQ(player->getState(),
                  c.before.size() > 2 ? AudioPlayer::State::Playing : AudioPlayer::State::Stopped)
            << "an error keeps the state";
    }
}

// What the reports take from the item: its quality code's label, the source's host, whether it plays
// from a file, and "0" for a local song without a song id in the events.
TEST_F(StatisticsTest, ItemValuesInTheReports) {
    // The first three strings are expected in onePlay, with the quality in playsong too. The event
    // id is the one pause and playsong carry, and the last is playsong's is_online.
    struct Case {
        const char* name;
        CVPlayItem item;
        std::string quality, urlHost, offline, eventSongId, online;
    };
    // A song with an id that plays from a file, which tells two values apart: offline is 1 and the
    // host is File because of the source, yet is_online stays 1 and the id is kept, unlike for the
    // local item.
    CVPlayItem cached = streamedItem("9", "h", "/cache/audio/song-9-h.mp3");
    cached.fromFile = true;
    const std::vector<Case> cases = {
        {"super", streamedItem("1", "s", "http://h.test/1"), "super_quality", "h.test", "0", "1", "1"},
        {"high", streamedItem("2", "h", "https://h.test:8443/2"), "high_quality", "h.test", "0", "2", "1"},
        {"low", streamedItem("3", "l", "http://h.test/3"), "low_quality", "h.test", "0", "3", "1"},
        {"f has no label", streamedItem("4", "f", "http://h.test/4"), "", "h.test", "0", "4", "1"},
        {"e has no label", streamedItem("5", "e", "http://h.test/5"), "", "h.test", "0", "5", "1"},
        {"local file", localItem(12, "/music/a song.mp3"), "low_quality", "File", "1", "0", "0"},
        {"per-item file", cached, "high_quality", "File", "1", "9", "1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        player->play(c.item.source, c.item.key, &c.item);
        // Message 2 must have arrived before the pause below, since a pause outside Playing
        // reports nothing.
        notifyAt({{9, 1000}, {1, 1000}, {2, 1000}});
        tracking->reset();
        player->pause();
        player->stop();
        ASSERT_EQ(tracking->details(), (std::vector<std::string>{"pause", "onePlay", "playing", "playsong"}));
        const Map onePlay = tracking->named("onePlay").at(0).dimensions;
        EXPECT_EQ(onePlay.at("quality"), c.quality) << "the key is there, empty or not";
        EXPECT_EQ(onePlay.at("urlHost"), c.urlHost);
        EXPECT_EQ(onePlay.at("offline"), c.offline);
        // This report keeps the item's own id even for the local song, for which the events send
        // 0.
        EXPECT_EQ(onePlay.at("songId"), c.item.songId);
        EXPECT_EQ(tracking->named("pause").at(0).dimensions,
                  (Map{{"songid", c.eventSongId}, {"songname", c.item.songName}, {"user_id", "0"}}));
        const Map song = tracking->named("playsong").at(0).dimensions;
        EXPECT_EQ(song.at("prev_songid"), c.eventSongId);
        EXPECT_EQ(song.at("is_online"), c.online);
        EXPECT_EQ(song.at("quality"), c.quality);
        notifyAt({{9, 1000}});
    }
    EXPECT_EQ(tracking->named("playsonginfo").size(), 0u) << "no song-info event was asked for after reset";
}

// "beforePlay" success tells how long a play started by Start alone (after a stop, a completion or an
// error cleared the play flag) took to sound; a play through playAt never sends it.
TEST_F(StatisticsTest, BeforePlayOnlyForAPlayStartedByStartAlone) {
    const CVPlayItem item = localItem(1, "/music/a.wav");
    now = 2000;
    player->playAt(0, item.source, item.key, &item);
    // These ticks set the marks checked at the end of the test: 2050 and 2100 against the start at
    // 2000 give 50 and 100.
    notifyAt({{9, 2000}, {1, 2050}, {2, 2100}});
    EXPECT_TRUE(tracking->named("beforePlay").empty());

    player->Setup(item.source, "audio-2", &item);  // a new key: set up again, not started
    notifyAt({{9, 3000}});
    player->Start();
    notifyAt({{1, 3010}, {2, 3020}, {4, 3030}, {2, 3040}});
    ASSERT_EQ(tracking->named("beforePlay").size(), 0u) << "the play flag was still set by playAt";

    // With the flag cleared, only the missing item can keep the next Start from reporting.
    notifyAt({{3, 4000}});  // completion clears the flag
    player->stop();
    notifyAt({{9, 4100}});
    tracking->reset();
    player->Start();
    notifyAt({{1, 4200}, {2, 4300}, {4, 4400}, {2, 4500}});
    ASSERT_EQ(tracking->named("beforePlay").size(), 0u) << "stop freed the item";

    // Gives the player an item again without setting the play flag, so both conditions for the
    // report can be met.
    player->Setup(item.source, item.key, &item);
    notifyAt({{9, 5000}, {6, 5000}});  // an error clears the flag too
    // The error has sent a failed beforePlay of its own, which would otherwise be counted below.
    tracking->reset();
    player->Start();
    // The second message 2 would bring a second report if the first had not set the flag again.
    // The ticks 5100 and 5200 leave the costs at 50 and 100, because the marks of the earlier
    // playAt stand.
    notifyAt({{1, 5100}, {2, 5200}, {2, 5300}});
    const auto reports = tracking->named("beforePlay");
    ASSERT_EQ(reports.size(), 1u) << "once: the flag is set again";
    EXPECT_EQ(reports[0].dimensions.at("isSuccess"), "success");
    EXPECT_EQ(reports[0].dimensions.at("urlHost"), "File");
    EXPECT_EQ(reports[0].measures,
              (Map{{"httpHeadCost", "0"}, {"prepareCost", "50"}, {"startPlayCost", "100"}}))
        << "only playAt begins new marks";
}

// Tries a pause on both sides of Playing: before message 2 has come, and after message 4 has ended
// it.
TEST_F(StatisticsTest, PauseOutsidePlayingSendsNothing) {
    const CVPlayItem item = localItem(1, "/music/a.wav");
    player->play(item.source, item.key, &item);
    notifyAt({{9, 1000}, {1, 1000}});
    tracking->reset();
    player->pause();
    notifyAt({{2, 1000}, {4, 1000}});
    player->pause();
    EXPECT_TRUE(tracking->reports().empty());
}

}  // namespace
