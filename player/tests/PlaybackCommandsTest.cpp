// The play mode's spellings where it is stored or received, both ways, what the playback commands
// tell their listeners: the mode and volume they set, to each listener still registered, once; and where
// the process-wide commands send songs to play.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "CVConstants.h"
#include "CVMusicManager.h"
#include "CVMusicOperationHandler.h"
#include "CVMusicPlaylistManagerBase.h"
#include "IniStore.h"
#include "PlaybackCommands.h"
#include "PlayerFixture.h"

using namespace playertest;

namespace {

TEST(PlayModeSpellings, EachModeRoundTripsThroughTheListTheSettingAndThePages) {
    struct Case {
        PlayMode mode;
        int order;
        const char* stored;
        const char* page;  // null: no page name
    };
    const Case cases[] = {
        {PlayMode::Cycle, 0, "2", "RepeatAll"},
        {PlayMode::Single, 1, "1", nullptr},
        {PlayMode::Random, 3, "3", "Random"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        EXPECT_EQ(toListOrder(c.mode), c.order);
        EXPECT_EQ(fromListOrder(c.order), c.mode);
        EXPECT_EQ(toStoredMode(c.mode), c.stored);
        EXPECT_EQ(fromStoredMode(c.stored), c.mode);
        if (c.page != nullptr) {
            EXPECT_EQ(fromPageMode(c.page), c.mode);
        }
    }
}

TEST(PlayModeSpellings, AnythingElseIsNoMode) {
    EXPECT_EQ(fromListOrder(2), PlayMode::Cycle) << "stop at the end: plays in order as far as it goes";
    EXPECT_EQ(fromListOrder(-1), PlayMode::Cycle);
    for (const char* text : {"", "0", "4", "3 ", "random", "RepeatOne"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(fromStoredMode(text), std::nullopt);
        EXPECT_EQ(fromPageMode(text), std::nullopt);
    }
}

TEST(PlaybackVolume, PercentAndVolumeRoundTrip) {
    for (int percent = 0; percent <= 100; ++percent)
        EXPECT_EQ(percentFromVolume(volumeFromPercent(percent)), percent);
    EXPECT_EQ(volumeFromPercent(100), 65535);
    EXPECT_EQ(volumeFromPercent(130), 65535);
    EXPECT_EQ(volumeFromPercent(-5), 0);
    EXPECT_EQ(percentFromVolume(70000), 100);
}

// The play lists as a stand-in the hub's factory makes: what it was asked to play, as one line each.
class PlayRequests : public CVMusicPlaylistManagerBase {
public:
    explicit PlayRequests(std::vector<std::string>& heard) : heard_(heard) {}
    void load() override {}
    void playSongIds(const std::vector<std::string>& ids, int start, bool play, const wchar_t* list,
                     CVMusicOperationHandler* handler, const Options* options) override {
        std::string line;
        for (const std::string& id : ids) line += id + ",";
        line += std::to_string(start) + (play ? " play" : " keep") + (list != nullptr ? " named" : "") +
                (handler != nullptr ? " handler" : "") +
                (options != nullptr ? " options " + std::to_string(options->size()) : "");
        heard_.push_back(line);
    }
    void playRoamSongs(const std::vector<std::string>&, int, bool, const wchar_t*, int) override {}
    CVMusic* getCurrentMusic() override { return nullptr; }

private:
    std::vector<std::string>& heard_;
};

// Songs by id go to whatever manager the hub made, by the library's interface, exactly as given and to
// be played; with no manager nothing takes them and the caller hears so.
TEST(ProcessWidePlayback, SongsGoToTheManagerTheHubMadeAsGiven) {
    std::vector<std::string> heard;
    CVMusicManager::resetForTests();
    CVMusicManager::setPlaylistManagerFactory([&] { return new PlayRequests(heard); });
    ListPlayback commands;
    CVMusicOperationHandler handler;
    const CVMusicPlaylistManagerBase::Options options{{L"requireRemote", L"1"}};
    EXPECT_TRUE(commands.playSongs({"7", "8"}, 1, L"main", &handler, &options));
    EXPECT_TRUE(commands.playSongs({"9"}, 0, nullptr, nullptr, nullptr));
    EXPECT_TRUE(commands.playSongs({}, -1, nullptr, nullptr, nullptr));
    // Imported songs and a row of the queue need the player's own play lists: the stand-in is not one.
    commands.playLocalSongs({"1"}, 0);
    commands.playAt(3);
    EXPECT_EQ(heard, (std::vector<std::string>{"7,8,1 play named handler options 1", "9,0 play", "-1 play"}));

    CVMusicManager::resetForTests();
    CVMusicManager::setPlaylistManagerFactory(nullptr);
    EXPECT_FALSE(commands.playSongs({"9"}, 0, nullptr, &handler, nullptr)) << "no play lists";
    commands.playLocalSongs({"1"}, 0);
    commands.playAt(0);
    EXPECT_EQ(heard.size(), 3u);
}

class Heard : public PlaybackListener {
public:
    void onPlayModeChanged(PlayMode mode) override {
        heard.push_back(toStoredMode(mode));
        if (removeOnHearing != nullptr) removePlaybackListener(removeOnHearing);
    }
    void onVolumeChanged(int volume, bool muted) override {
        heard.push_back(std::to_string(volume) + (muted ? " muted" : ""));
    }
    std::vector<std::string> heard;
    PlaybackListener* removeOnHearing = nullptr;
};

class PlaybackCommandsTest : public PlayerTest {
protected:
    void TearDown() override {
        removePlaybackListener(&first);
        removePlaybackListener(&second);
        PlayerTest::TearDown();
    }
    // No play lists and no player: only the settings and the listeners see the commands.
    ListPlayback commands{[] { return nullptr; }, [] { return nullptr; }};
    Heard first, second;
};

TEST_F(PlaybackCommandsTest, ListenersHearTheModeAndVolumeOnceEvenWhenOneLeavesWhileTold) {
    addPlaybackListener(&first);
    addPlaybackListener(&first);  // once only
    addPlaybackListener(&second);
    first.removeOnHearing = &second;  // the second one leaves before its turn
    commands.setMode(PlayMode::Random);
    EXPECT_EQ(first.heard, std::vector<std::string>{"3"});
    EXPECT_TRUE(second.heard.empty());
    EXPECT_EQ(IniStore::getInfoString(PLAY_MODE, "<unset>"), "3") << "stored at once";

    first.heard.clear();
    commands.setVolume(50);
    commands.setMuted(true);
    commands.stepVolume(5);  // from muted: from nothing
    EXPECT_EQ(first.heard, (std::vector<std::string>{"32767", "32767 muted", "3276"}));
    EXPECT_EQ(IniStore::getInfoInt("Setting", "USER_VOLUME_VALUE", -1), 3276);
    EXPECT_EQ(IniStore::getInfoInt("Setting", "USER_NOVOLUME", -1), 0);
    EXPECT_EQ(commands.mode(), PlayMode::Cycle) << "no play list: in order";
}

}  // namespace
