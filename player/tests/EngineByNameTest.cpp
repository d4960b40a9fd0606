// The engine binding over libtrill bound by name from the program's folder, as the program binds it:
// local and streamed songs played to completion, pause, resume and seek, the per-item cache file of a
// complete stream and no file of a broken one, HTTP errors, the binding's failures, and the CA the
// engine trusts for HTTPS.
#include <algorithm>
#include <memory>
#include <optional>

#include "CVListenFile.h"
#include "CVMusic.h"
#include "CVSettingsCache.h"
#include "FileRoutes.h"
#include "LoopbackServer.h"
#include "PlayerFixture.h"
#include "ServiceOverride.h"
#include "TestCertificate.h"
#include "TestPaths.h"
#include "TrillPlayer.h"
#include "WinLibrary.h"
#include "task/CVMusicPlayer.h"

using namespace playertest;
using State = AudioPlayer::State;

namespace {

std::filesystem::path media(const std::string& name) {
    return corvo::testpaths::binaryDir() / PLAYER_MEDIA_REL / name;
}

class EngineByNameTest : public PlayerTest {
protected:
    void SetUp() override {
        PlayerTest::SetUp();
        // The suite's binary is elsewhere: the program folder is the common output folder, where the
        // engine's library lies beside the program.
        plat::library::setProgramFolderForTests(corvo::testpaths::binaryPath(CORVO_OUTPUT_REL));
        player = std::make_unique<AudioPlayer>(AudioPlayer::kEngineLibrary);
        ASSERT_NE(player->getEngine(), nullptr)
            << "libtrill.so in " << corvo::testpaths::binaryPath(CORVO_OUTPUT_REL);
        player->addListener(&events);
        player->addPositionListener(&ticks);
    }
    void TearDown() override {
        if (player) closeSource();
        player.reset();
        plat::library::setProgramFolderForTests("");
        PlayerTest::TearDown();
    }

    // The process-wide engine outlives the test: the source it still holds (a failed one keeps its
    // finished thread until then) is closed before the player goes.
    void closeSource() {
        events = {};
        player->stop();
        EXPECT_TRUE(waitForEvent(AudioEvent::kStopped));
    }
    bool waitForEvent(int code, size_t times = 1, std::chrono::milliseconds limit = 20s) {
        return pumpFor(
            [&] {
                return std::count(events.codes.begin(), events.codes.end(), code) >= static_cast<long>(times);
            },
            limit);
    }
    // Plays to completion and answers whether the ticks rose to the duration on the way.
    void expectPlayedToCompletion() {
        ASSERT_TRUE(waitForEvent(AudioEvent::kCompleted)) << ::testing::PrintToString(events.codes);
        EXPECT_EQ(events.codes, (std::vector<int>{AudioEvent::kStopped, AudioEvent::kPrepared,
                                                  AudioEvent::kPlaying, AudioEvent::kCompleted}));
        EXPECT_EQ(events.threads, std::set<std::thread::id>{mainThread});
        // After the end the position stays at the duration.
        ASSERT_TRUE(pumpFor([&] {
            return !ticks.ticks.empty() && ticks.ticks.back().second > 0 &&
                   ticks.ticks.back().first == ticks.ticks.back().second;
        }));
        int64_t last = 0;
        bool between = false;
        for (const auto& [position, duration] : ticks.ticks) {
            EXPECT_GE(position, last) << "ticks never go back";
            last = position;
            between |= position > 0 && position < duration;
        }
        EXPECT_TRUE(between) << "ticks while the song played";
        EXPECT_NEAR(ticks.ticks.back().second, 2000, 100);
        EXPECT_EQ(ticks.threads, std::set<std::thread::id>{mainThread});
    }

    EventRecorder events;
    TickRecorder ticks;
    std::unique_ptr<AudioPlayer> player;
};

TEST_F(EngineByNameTest, LocalFilesPlayToCompletion) {
    for (const char* name : {"tone.wav", "tone.mp3"}) {
        SCOPED_TRACE(name);
        events = {};
        player->stop();
        ASSERT_TRUE(waitForEvent(AudioEvent::kStopped));
        events = {};
        ticks.ticks.clear();
        const CVPlayItem item = localItem(1, media(name).string());
        player->play(item.source, item.key, &item);
        expectPlayedToCompletion();
        EXPECT_TRUE(player->isPlaying()) << "a completed song stays in the playing state";
    }
    EXPECT_FALSE(std::filesystem::exists(tempAudioFolder() / "audio-1.mp3"))
        << "no cache file for a local file";
}

// The player task streams a catalogue song; the complete stream is kept under the song's key, and the
// next play of the song comes from that file without asking the service.
TEST_F(EngineByNameTest, AStreamedSongIsKeptAndPlaysAgainFromItsFile) {
    const std::string served = readFile(media("tone.mp3"));
    testsupport::FileRoutes routes;
    routes.add("/listen/1001.mp3", served);
    testsupport::LoopbackServer server(routes.handler());
    CVSettingsCache::setVoiceQuality("h");
    CVMusic song("1001");
    song.songName = "Tone";
    song.length = 2000;
    CVListenFile file;
    file.quality = "h";
    file.listenFile = server.url("/listen/1001.mp3") + "?auth=secret-token";
    file.expire = 4102444800000;
    song.listenFiles.push_back(file);
    song.qualities["h"] = true;

    auto first = std::make_shared<CVMusicPlayer>(&song, player.get());
    first->run();
    expectPlayedToCompletion();
    ASSERT_TRUE(pumpFor([&] { return std::filesystem::exists(cacheFile("song-1001-h")); }));
    EXPECT_EQ(readFile(cacheFile("song-1001-h")), served);
    EXPECT_EQ(logged("secret-token"), 0u);
    const size_t requests = server.requests().size();
    EXPECT_GE(requests, 1u);

    // The queue stops a finished song before it runs the next task.
    events = {};
    first->stop();
    ASSERT_TRUE(waitForEvent(AudioEvent::kStopped));
    events = {};
    ticks.ticks.clear();
    auto again = std::make_shared<CVMusicPlayer>(&song, player.get());
    again->run();
    expectPlayedToCompletion();
    EXPECT_EQ(server.requests().size(), requests);
    CVSettingsCache::resetForTests();
}

TEST_F(EngineByNameTest, PauseResumeAndSeek) {
    const CVPlayItem item = localItem(2, media("long.mp3").string());
    player->play(item.source, item.key, &item);
    ASSERT_TRUE(waitForEvent(AudioEvent::kPlaying));
    player->pause();
    ASSERT_TRUE(waitForEvent(AudioEvent::kPaused));
    EXPECT_EQ(player->getState(), State::Paused);
    player->Start();
    ASSERT_TRUE(waitForEvent(AudioEvent::kPlaying, 2));
    EXPECT_TRUE(player->seekTo(10500));
    ASSERT_TRUE(pumpFor([&] { return player->getCurrentPosition() >= 10500; }));
    ASSERT_TRUE(waitForEvent(AudioEvent::kCompleted, 1, 10s));
    EXPECT_EQ(events.codes, (std::vector<int>{4, 5, 1, 2, 1, 3}));
    EXPECT_NEAR(player->getDuration(), 12000, 100);
}

TEST_F(EngineByNameTest, AnHttpErrorRaisesTheFailedEventAndKeepsTheState) {
    testsupport::FileRoutes routes;
    testsupport::LoopbackServer server(routes.handler());
    const CVPlayItem item = streamedItem("404", "l", server.url("/missing.mp3"));
    TrackingLog tracking;
    player->play(item.source, item.key, &item);
    ASSERT_TRUE(pumpFor([&] { return tracking.named("beforePlay").size() == 1; }));
    EXPECT_EQ(logged("PlayerException. ErrorId: 3; network statusCode: 404"), 1u);
    ASSERT_TRUE(pumpFor([&] { return events.codes.size() >= 2; }));
    EXPECT_EQ(events.codes, (std::vector<int>{AudioEvent::kStopped, AudioEvent::kFailed}));
    EXPECT_EQ(player->lastError(), trill::kErrorHttpStatus);
    EXPECT_EQ(player->getState(), State::Stopped);
    EXPECT_EQ(tracking.details(),
              (std::vector<std::string>{"onePlay", "playsonginfo", "onePlay", "playing", "beforePlay"}));
    for (const auto& report : tracking.reports())
        if (report.dimensions.count("isSuccess")) {
            EXPECT_EQ(report.dimensions.at("isSuccess"), "failed");
            EXPECT_EQ(report.dimensions.at("errorCode"), "3");
        }
}

TEST_F(EngineByNameTest, ATransferCutShortKeepsNoPerItemFile) {
    const std::string served = readFile(media("tone.mp3"));
    testsupport::FileRoutes routes;
    testsupport::FileRoutes::Route cut{served, {}, false};
    cut.shape.closeAfter = served.size() / 2;
    routes.add("/cut.mp3", cut);
    testsupport::LoopbackServer server(routes.handler());
    const CVPlayItem item = streamedItem("2002", "h", server.url("/cut.mp3"));
    player->play(item.source, item.key, &item);
    ASSERT_TRUE(pumpFor([&] { return logged("PlayerException. ErrorId: ") == 1; }, 20s));
    closeSource();
    player.reset();  // any copy handed over is done
    EXPECT_FALSE(std::filesystem::exists(cacheFile(item.key)));
}

// The engine trusts the CA file the service override names, as every other HTTPS client of the program
// does: a song streamed from a loopback TLS server whose certificate only that CA signs plays. Without
// the override the engine trusts the system's CAs alone and the same song fails (a network error).
TEST_F(PlayerTest, TheEngineTrustsTheCaTheServiceOverrideNames) {
    testsupport::TestCertificate certificate;
    testsupport::FileRoutes routes;
    routes.add("/listen/7.mp3", readFile(media("tone.mp3")));
    testsupport::LoopbackServer server(routes.handler(), &certificate);
    std::string error;
    const std::optional<ServiceOverride> service =
        ServiceOverride::parse("gateway=127.0.0.1:9;ca=" + certificate.caFile(), &error);
    ASSERT_TRUE(service) << error;
    for (const bool overridden : {true, false}) {
        SCOPED_TRACE(overridden ? "the override names the CA" : "no override");
        // As the program does before any thread starts; the engine reads it when it is made.
        AudioPlayer::shareServiceTrust(overridden ? &*service : nullptr);
        trill::TrillPlayer engine(trill::EngineOptions::fromEnvironment());
        AudioPlayer player(&engine);
        EventRecorder events;
        player.addListener(&events);
        const CVPlayItem item = streamedItem("7", "l", server.url("/listen/7.mp3"));
        player.play(item.source, item.key, &item);
        const auto has = [&](int code) {
            return std::find(events.codes.begin(), events.codes.end(), code) != events.codes.end();
        };
        ASSERT_TRUE(pumpFor([&] { return has(AudioEvent::kPlaying) || has(AudioEvent::kFailed); }, 20s))
            << ::testing::PrintToString(events.codes);
        EXPECT_EQ(has(AudioEvent::kPlaying), overridden) << ::testing::PrintToString(events.codes);
        EXPECT_EQ(player.lastError(), overridden ? 0 : trill::kErrorNetwork);
        player.stop();
        ASSERT_TRUE(pumpFor([&] { return events.codes.back() == AudioEvent::kStopped; }));
    }
    AudioPlayer::shareServiceTrust(nullptr);
}

// The engine's own lines reach the program's log: which decoder plays each song, and why.
TEST_F(EngineByNameTest, TheLogSaysWhichDecoderPlaysEachSongAndWhy) {
    FileLogger::instance().open((temp.path() / "log" / "log.txt").wstring());
    for (const char* name : {"tone.mp3", "picture-only.flac"}) {
        const CVPlayItem item = localItem(1, media(name).string());
        events = {};
        player->play(item.source, item.key, &item);
        ASSERT_TRUE(pumpFor([&] {
            return std::count(events.codes.begin(), events.codes.end(), AudioEvent::kPlaying) > 0 ||
                   std::count(events.codes.begin(), events.codes.end(), AudioEvent::kFailed) > 0;
        })) << name;
        closeSource();
    }
    FileLogger::instance().close();
    // The file is UTF-16LE; its ASCII letters are every other byte.
    const std::string bytes = readFile(temp.path() / "log" / "log.txt");
    std::string text;
    for (size_t i = 0; i < bytes.size(); i += 2) text.push_back(bytes[i]);
    // Which decoder depends on the decoder library beside this binary; the engine's tests pin each case.
    for (const char* stream :
         {"trill: mp3 stream decoded by ", "trill: flac stream decoded by libavcodec:flac ("}) {
        const size_t at = text.find(stream);
        ASSERT_NE(at, std::string::npos) << stream << "\n" << text;
        const std::string line = text.substr(at, text.find('\r', at) - at);
        EXPECT_EQ(line.back(), ')') << line;
    }
}

// A library that is missing (126) or lacks the entry point (127): the loader's words in the log, no
// engine, neutral answers, zero ticks and never an event.
TEST_F(PlayerTest, AFailedBindingLeavesAPlayerThatDoesNothing) {
    struct Case {
        std::string library;
        int code;
        std::string loaderText;
    };
    for (const Case& c :
         {Case{"NoSuchEngine.dll", 126, "libNoSuchEngine.so"},
          Case{corvo::testpaths::binaryPath(PLAYER_NO_ENTRY_LIBRARY_REL), 127, "GetPlayerDLL"}}) {
        SCOPED_TRACE(c.library);
        plat::debug::startCapture();
        TrackingLog tracking;
        EventRecorder events;
        TickRecorder ticks;
        AudioPlayer player(c.library);
        player.addListener(&events);
        player.addPositionListener(&ticks);
        EXPECT_EQ(player.getEngine(), nullptr);
        EXPECT_EQ(logged("(error " + std::to_string(c.code) + ")"), 1u);
        EXPECT_EQ(logged(c.loaderText), 1u);
        ASSERT_EQ(tracking.reports().size(), 1u) << "one report of the failed binding";
        EXPECT_EQ(tracking.reports()[0].detail, "audioplayer");
        EXPECT_EQ(
            tracking.reports()[0].dimensions,
            (TrackingLog::Map{
                {"audioplayer", "loadfail"}, {"loaderrorcode", std::to_string(c.code)}, {"user_id", "0"}}));

        const CVPlayItem item = localItem(1, "/music/a.wav");
        player.play(item.source, item.key, &item);
        player.pause();
        player.Start();
        player.stop();
        EXPECT_FALSE(player.seekTo(100));
        EXPECT_EQ(player.getDuration(), 0);
        EXPECT_EQ(player.getCurrentPosition(), 0);
        EXPECT_EQ(player.getState(), State::Idle);
        ASSERT_TRUE(pumpFor([&] { return ticks.ticks.size() >= 2; }));
        EXPECT_EQ(ticks.ticks.front(), (std::pair<int64_t, int>{0, 0}));
        EXPECT_TRUE(events.codes.empty());
        EXPECT_EQ(tracking.reports().size(), 1u) << "nothing is measured without an engine";
    }
}

}  // namespace
