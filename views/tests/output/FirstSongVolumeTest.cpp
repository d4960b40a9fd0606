// The first song after start-up, through the real engine into ALSA's "file" device: it is heard at the
// saved volume from its very first block, and a muted start is silent throughout. The engine's output
// is set for this suite alone (its CMakeLists.txt), since the process has one engine.
#include <filesystem>
#include <fstream>
#include <thread>

#include "PlayPanelHelper.h"
#include "TestPaths.h"
#include "ViewsFixture.h"
#include "audio/AudioPlayer.h"
#include "playlist/CVMusicPlaylistManager.h"

using namespace views_test;

namespace {

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class FirstSong : public ViewsTest {
protected:
    void TearDown() override {
        stall->open();
        ViewsTest::TearDown();
    }
    // Plays the queue's current song from a fresh bar (as after a start) until the stream stalls half way
    // with what came before it played, then stops: the device file holds exactly what was played. Once
    // the engine is asked for the song the main thread is left alone, as at start-up, when it is busy
    // building the window and its pages: the engine plays on its own threads meanwhile.
    std::string playFirstHalf() {
        std::filesystem::remove(kRaw);
        PlayPanelHelper::resetFirstPreparedForTests();
        rebuildBar();
        auto reached = std::make_shared<testsupport::Gate>();
        testsupport::FileRoutes::Route route;
        route.content = tone;
        route.shape.stallAfter = tone.size() / 2;
        route.shape.stallGate = stall;
        route.shape.stallReached = reached;
        routes.add("/media/tone.mp3", route);
        const size_t asked = mediaRequests();
        manager->play();
        EXPECT_TRUE(pumpUntil([&] { return mediaRequests() > asked; }));
        EXPECT_TRUE(reached->wait(10s));
        // About a second played, without the main thread.
        const auto until = std::chrono::steady_clock::now() + 10s;
        while (player->getCurrentPosition() < 500 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(10ms);
        EXPECT_GE(player->getCurrentPosition(), 500);
        player->stop();
        EXPECT_TRUE(waitForAudioEvent(4));
        return readFile(kRaw);
    }
    size_t mediaRequests() const {
        size_t n = 0;
        for (const auto& request : server->requests()) n += request.path == "/media/tone.mp3";
        return n;
    }

    const std::filesystem::path kRaw = corvo::testpaths::binaryDir() / FIRST_SONG_RAW_REL;
    const std::string tone = [] { return readFile(media("tone.mp3")); }();
    std::shared_ptr<testsupport::Gate> stall = std::make_shared<testsupport::Gate>();
};

TEST_F(FirstSong, IsHeardAtTheSavedVolumeFromItsFirstBlock) {
    ASSERT_EQ(std::string(std::getenv("TRILL_OUTPUT")), "alsa:file:'" + kRaw.string() + "',raw");
    setInfo("PLAY_MODE", "2");
    serveAndQueue(1);
    openHost();

    // Full volume: sound from the first block on (this is what the device gets, not a tap).
    setSettingInt("USER_VOLUME_VALUE", 65535);
    setSettingInt("USER_NOVOLUME", 0);
    std::string played = playFirstHalf();
    ASSERT_GE(played.size(), 4u * 44100 / 2);
    const size_t firstBlock = 4 * 1152;
    EXPECT_NE(played.substr(0, firstBlock).find_first_not_of('\0'), std::string::npos);

    // Muted: silence, the first block included.
    setSettingInt("USER_VOLUME_VALUE", 40000);
    setSettingInt("USER_NOVOLUME", 1);
    played = playFirstHalf();
    ASSERT_GE(played.size(), 4u * 44100 / 2);
    const size_t loud = played.find_first_not_of('\0');
    EXPECT_EQ(loud, std::string::npos) << "sound at byte " << loud << " of " << played.size();
}

}  // namespace
