// What the play bar's controls and hot keys do: the play-mode steps, the volume slider, mute and the
// volume keys, play, previous and next with an empty and a full queue, favourite and unfavourite against
// the service, the quality list, and the comment and artist pages.
#include "AbstractPopListWindow.h"
#include "CVConstants.h"
#include "CVMusic.h"
#include "CVMusicLibrary.h"
#include "CVMusicManager.h"
#include "PlayPanelHelper.h"
#include "QualityListItem.h"
#include "UrlCodec.h"
#include "UrlManager.h"
#include "ViewsFixture.h"
#include "audio/AudioPlayer.h"
#include "playlist/CVMusicPlaylistManager.h"

using namespace views_test;

namespace {

class PlayBarControls : public ViewsTest {
protected:
    DuiLib::CSliderUI* volumeSlider() { return static_cast<DuiLib::CSliderUI*>(control(L"voiceSlide")); }
    // The user drags the volume slider to the percentage.
    void dragVolumeTo(int percent) {
        // Setting the value moves the slider; the notification sent after it is what makes the
        // play bar react. The order matters, as the value must be in place when the notification
        // arrives.
        DuiLib::CSliderUI* slider = volumeSlider();
        slider->SetValue(percent);
        slider->GetManager()->SendNotify(slider, DuiLib::DUI_MSGTYPE_VALUECHANGED);
    }
    // A local file in the library, queued alone in the main list.
    void queueLocalSong(const std::string& name) {
        // The id 7 set here is the one passed as text to playLocalAudioIds() below, so the two
        // must stay equal.
        auto* music = new CVMusic();
        music->autoId = 7;
        music->songName = name;
        music->localPath = (temp.path() / "local.mp3").string();
        music->length = 2000;
        // Without an error code this throws on failure, and also when the target exists, so a test
        // can queue one local song for each temporary folder.
        std::filesystem::copy_file(media("tone.mp3"), music->localPath);
        // The library has to know the song before its id is queued.
        CVMusicManager::sharedMusicLibrary()->addToLocalCache({music});
        manager->playLocalAudioIds({"7"}, 0, false);
        // The queue changes asynchronously. Testing for a local song as well as for non-null keeps
        // an earlier online song from ending the wait.
        ASSERT_TRUE(pumpUntil([&] {
            CVMusic* current = manager->getCurrentMusic();
            return current != nullptr && current->isLocal();
        }));
        settle();
    }
};

// One press of the play-mode button: the mode stored before, the button showing it, and what must
// hold afterwards.
struct ModeStepCase {
    const char* label;
    bool roam;
    // The stored text is not the manager's number in every mode: sequential is stored as "2" but
    // getPlayMode() returns 0. Single is 1 and random 3 in both.
    const char* stored;
    const wchar_t* button;
    int to;
    const wchar_t* shown;
    const char* storedAfter;
    const char* summary;
};

// GoogleTest finds this overload by the argument's type and prints the label in place of the raw
// bytes.
void PrintTo(const ModeStepCase& c, std::ostream* os) { *os << c.label; }

class PlayModeStep : public PlayBarControls, public ::testing::WithParamInterface<ModeStepCase> {};

TEST_P(PlayModeStep, MovesToTheNextModeShowsItStoresItAndReports) {
    const ModeStepCase& c = GetParam();
    serveAndQueue(2);
    // The roam list has to be current before the bar opens, as it changes which mode follows
    // single.
    if (c.roam) {
        manager->switchToList(CVMusicPlaylistManager::kRoamList);
        settle();
    }
    // Stored before the host opens, so that the bar starts in this mode; the visible button is
    // checked before the click.
    setInfo("PLAY_MODE", c.stored);
    openHost();
    ASSERT_TRUE(visible(c.button));
    click(c.button);
    settle();
    EXPECT_EQ(manager->getPlayMode(), c.to);
    EXPECT_TRUE(visible(c.shown));
    EXPECT_EQ(info("PLAY_MODE"), c.storedAfter);
    EXPECT_EQ(tracking->summaries("playModeBtn"), std::vector<std::string>{c.summary});
}

// In the main list the steps form a ring: random, sequential, single, random. In the roam list
// random is left out, so single goes back to sequential.
INSTANTIATE_TEST_SUITE_P(
    Steps, PlayModeStep,
    ::testing::Values(ModeStepCase{"RandomToSequential", false, "3", L"PlayPanel_PlayMode_Random", 0,
                                   L"PlayPanel_PlayMode_Cycle", "2", "playbar:from=randomMode,to=cycleMode"},
                      ModeStepCase{"SequentialToSingle", false, "2", L"PlayPanel_PlayMode_Cycle", 1,
                                   L"PlayPanel_PlayMode_Single", "1", "playbar:from=cycleMode,to=singleMode"},
                      ModeStepCase{"SingleToRandom", false, "1", L"PlayPanel_PlayMode_Single", 3,
                                   L"PlayPanel_PlayMode_Random", "3",
                                   "playbar:from=singleMode,to=randomMode"},
                      ModeStepCase{"RoamSingleToSequential", true, "1", L"PlayPanel_PlayMode_Single", 0,
                                   L"PlayPanel_PlayMode_Cycle", "2", "playbar:from=singleMode,to=cycleMode"},
                      ModeStepCase{"RoamSequentialToSingle", true, "2", L"PlayPanel_PlayMode_Cycle", 1,
                                   L"PlayPanel_PlayMode_Single", "1",
                                   "playbar:from=cycleMode,to=singleMode"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(PlayBarControls, VolumeSliderMuteAndVolumeKeys) {
    // The global volume keys' ids, as the main window's hot-key message carries them.
    const int kVolumeUpKey = 4;
    const int kVolumeDownKey = 5;
    openHost();
    // Each step acts on the state the one before left behind, so their order is part of the test.
    struct Step {
        const char* label;
        std::function<void()> act;
        int slider;
        int volume;  // the last volume the player got; -1: none given
        int stored;  // USER_VOLUME_VALUE; -1: none
        bool voiceShown;
    };
    // The volume is the percentage of 65535 with the fraction cut off: 33 % is 21626.55, so 21626.
    // A key moves the slider by 5 within 0 to 100: 98 goes to 100, 3 to 0, and 0 to 5. Muting
    // gives the player 0 but leaves 3276 stored, which is how unmuting finds its way back to 5 %.
    // Dragging to 0 stores 0.
    const std::vector<Step> steps = {
        {"drag to 33", [&] { dragVolumeTo(33); }, 33, 21626, 21626, true},
        {"drag to 0", [&] { dragVolumeTo(0); }, 0, 0, 0, false},
        {"drag to 98", [&] { dragVolumeTo(98); }, 98, 64224, 64224, true},
        {"up at 98", [&] { CVSettingsCache::onGlobalHotKey(kVolumeUpKey); }, 100, 65535, 65535, true},
        {"up at 100", [&] { CVSettingsCache::onGlobalHotKey(kVolumeUpKey); }, 100, 65535, 65535, true},
        {"drag to 3", [&] { dragVolumeTo(3); }, 3, 1966, 1966, true},
        {"down at 3", [&] { CVSettingsCache::onGlobalHotKey(kVolumeDownKey); }, 0, 0, 0, false},
        {"up at 0", [&] { CVSettingsCache::onGlobalHotKey(kVolumeUpKey); }, 5, 3276, 3276, true},
        {"mute", [&] { click(L"PlayPanel_Voice"); }, 0, 0, 3276, false},
        {"unmute", [&] { click(L"PlayPanel_NoVoice"); }, 5, 3276, 3276, true},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.label);
        step.act();
        EXPECT_EQ(volumeSlider()->GetValue(), step.slider);
        EXPECT_EQ(volumeSlider()->GetToolTip(), std::to_wstring(step.slider) + L"%");
        // Must be fatal, because back() on an empty vector is undefined.
        ASSERT_FALSE(volumesSet().empty());
        EXPECT_EQ(volumesSet().back(), step.volume);
        EXPECT_EQ(settingInt("USER_VOLUME_VALUE", -1), step.stored);
        EXPECT_EQ(visible(L"PlayPanel_Voice"), step.voiceShown);
        EXPECT_EQ(visible(L"PlayPanel_NoVoice"), !step.voiceShown);
        // The mute setting follows silence however it came about: dragging to 0 or the down key
        // sets it just as the mute button does.
        EXPECT_EQ(settingInt("USER_NOVOLUME", -1), step.voiceShown ? 0 : 1);
    }
}

// Nothing has changed the volume yet, so unmuting has to return to the starting value: 30 % of
// 65535 is 19660.5, cut to 19660. The whole list is compared, so an extra call to the player would
// fail the test too.
TEST_F(PlayBarControls, UnmuteBeforeAnyVolumeChangeGivesTheStartingVolume) {
    openHost();
    click(L"PlayPanel_Voice");
    click(L"PlayPanel_NoVoice");
    // The bar gave the player the starting volume when it was made, before any song.
    EXPECT_EQ(volumesSet(), (std::vector<int>{19660, 0, 19660}))
        << "30 %, not silence under the volume button";
    EXPECT_EQ(volumeSlider()->GetValue(), 30);
    EXPECT_TRUE(visible(L"PlayPanel_Voice"));
}

TEST_F(PlayBarControls, TransportWithAnEmptyQueueToastsAndStillReports) {
    openHost();
    for (const wchar_t* name : {L"PlayPanel_PlaySong", L"PlayPanel_PreSong", L"PlayPanel_NextSong"})
        click(name);
    // One toast for each of the three clicks, all with the same text.
    EXPECT_EQ(toasts(), std::vector<std::wstring>(3, L"没有可以播放的歌曲"));
    EXPECT_EQ(tracking->summaries("Page_Cvplayer_Button-control_playpause"),
              std::vector<std::string>{"Page_Cvplayer:action=play,source=playbar"});
    EXPECT_EQ(tracking->summaries("Page_Cvplayer_Button-control_prev"),
              std::vector<std::string>{"Page_Cvplayer:source=playbar"});
    EXPECT_EQ(tracking->summaries("Page_Cvplayer_Button-control_next"),
              std::vector<std::string>{"Page_Cvplayer:source=playbar"});
    // Nothing was played before or after, so there is no song change to report, although the press
    // itself was reported above.
    EXPECT_TRUE(tracking->of("previousMusicBtn").empty());
}

TEST_F(PlayBarControls, PreviousReportsTheSongChangeAndNextDoesNot) {
    // Three songs, starting at index 1 and playing, so Song 2 has a neighbour on both sides.
    serveAndQueue(3, 1, true);
    openHost();
    // The click waits for playback, so that the report has a song to name as the one being left.
    ASSERT_TRUE(pumpUntil([&] { return player->isPlaying(); }));
    click(L"PlayPanel_PreSong");
    // The title is the visible sign that the change went through; it comes some time after the
    // click.
    ASSERT_TRUE(pumpUntil([&] { return control(L"PlayPanel_Title")->GetText() == L"Song 1"; }));
    settle();
    EXPECT_EQ(
        tracking->summaries("previousMusicBtn"),
        std::vector<std::string>{"palyBar:fromSongId=s2,fromSongName=Song 2,toSongId=s1,toSongName=Song 1"});
    // Goes back to Song 2. The count below must stay at the one report that the previous button
    // made.
    click(L"PlayPanel_NextSong");
    ASSERT_TRUE(pumpUntil([&] { return control(L"PlayPanel_Title")->GetText() == L"Song 2"; }));
    settle();
    EXPECT_EQ(tracking->of("previousMusicBtn").size(), 1u) << "the next button's song change is not reported";
    EXPECT_TRUE(toasts().empty());
}

TEST_F(PlayBarControls, FavouriteAndUnfavouriteThroughTheService) {
    // The answers are set before any click, so both requests succeed.
    gateway.setAnswer(GatuApi::favoriteSong, R"({"result":true})");
    gateway.setAnswer(GatuApi::unfavoriteSong, R"({"result":true})");
    user.signIn("u-1");
    serveAndQueue(1);
    openHost();
    ASSERT_TRUE(visible(L"PlayPanel_FavSong"));
    click(L"PlayPanel_FavSong");
    // The button gets another name once the service has answered, so the new name appearing marks
    // the end of the request. The user model is checked after that.
    ASSERT_TRUE(pumpUntil([&] { return control(L"PlayPanel_UnFavSong") != nullptr; }));
    EXPECT_TRUE(user.isFavoriteSong("s1"));
    EXPECT_EQ(control(L"PlayPanel_UnFavSong")->GetToolTip(), L"取消收藏");
    click(L"PlayPanel_UnFavSong");
    ASSERT_TRUE(pumpUntil([&] { return control(L"PlayPanel_FavSong") != nullptr; }));
    EXPECT_FALSE(user.isFavoriteSong("s1"));
    EXPECT_EQ(control(L"PlayPanel_FavSong")->GetToolTip(), L"收藏");
    // One request for each click: the change of state must not send another.
    EXPECT_EQ(gatewayCalls(GatuApi::favoriteSong), 1u);
    EXPECT_EQ(gatewayCalls(GatuApi::unfavoriteSong), 1u);
    EXPECT_EQ(tracking->summaries("Page_Cvplayer_Button-control_togglefav"),
              (std::vector<std::string>{"Page_Cvplayer:action=fav,source=playbar",
                                        "Page_Cvplayer:action=unfav,source=playbar"}));
}

TEST_F(PlayBarControls, FavouriteWhileSignedOutAsksForASignInFirst) {
    // The service would accept the request, so a count of 0 below is due to the missing sign-in
    // and not to a failing answer.
    gateway.setAnswer(GatuApi::favoriteSong, R"({"result":true})");
    serveAndQueue(1);
    openHost();
    click(L"PlayPanel_FavSong");
    settle();
    EXPECT_EQ(loginWindowsShown(), 1);
    EXPECT_EQ(gatewayCalls(GatuApi::favoriteSong), 0u) << "no sign-in, no request";
    // The button must not switch ahead of a favourite that was not made.
    EXPECT_TRUE(visible(L"PlayPanel_FavSong"));
}

// The files the service offers, the quality set as playing, and the rows the list must then show
// with the index of the marked one.
struct QualityCase {
    const char* label;
    std::vector<std::string> files;
    const char* playing;
    std::vector<std::wstring> rows;
    int marked;
};

void PrintTo(const QualityCase& c, std::ostream* os) { *os << c.label; }

class QualityRows : public PlayBarControls, public ::testing::WithParamInterface<QualityCase> {};

TEST_P(QualityRows, OfferTheSongsFilesAndMarkTheOnePlaying) {
    const QualityCase& c = GetParam();
    // Set before the song is queued, because the quality is taken from this setting when playing
    // starts.
    CVSettingsCache::setVoiceQuality(c.playing);
    ServedSong song;
    song.name = "Q";
    song.qualities = c.files;
    serve("q1", song);
    queueSongs({"q1"}, 0, true);
    openHost();
    // The player task takes the quality it plays from the setting; whether it plays does not matter.
    ASSERT_TRUE(pumpUntil([&] { return manager->getCurrentQuality() == c.playing; }));
    click(L"PlayPanel_SongQuality");
    AbstractPopListWindow* list = heldQualityList();
    ASSERT_NE(list, nullptr);
    HWND window = list->GetHWND();
    std::vector<std::wstring> names;
    // Stays at -1 when no row is marked, which matches no case.
    int marked = -1;
    for (int i = 0; i < list->list()->GetCount(); ++i) {
        // The cast is unchecked and relies on the list holding nothing but quality rows.
        auto* row = static_cast<QualityListItem*>(list->list()->GetItemAt(i));
        names.push_back(row->GetName().GetData());
        if (row->qualitySel()->IsVisible()) marked = i;
    }
    // The file letters correspond to rows as l to normal, h to high and s to lossless, and the
    // rows run in that order. The names are compared whole, so a row for a quality the song lacks
    // would fail.
    EXPECT_EQ(names, c.rows);
    EXPECT_EQ(marked, c.marked);
    ::DestroyWindow(window);
}

// The first case leaves out high, so lossless moves up to index 1; in the second, index 1 is high.
// The same index thus marks different qualities.
INSTANTIATE_TEST_SUITE_P(Files, QualityRows,
                         ::testing::Values(QualityCase{"StandardAndLosslessPlayingLossless",
                                                       {"l", "s"},
                                                       "s",
                                                       {L"NORMAL_QUALITY", L"LOSSLESS_QUALITY"},
                                                       1},
                                           QualityCase{
                                               "AllThreePlayingHigh",
                                               {"l", "h", "s"},
                                               "h",
                                               {L"NORMAL_QUALITY", L"HIGH_QUALITY", L"LOSSLESS_QUALITY"},
                                               1}),
                         [](const auto& info) { return std::string(info.param.label); });

// The click must end in a toast and leave no list window behind; the badge shows its own picture
// for local files.
TEST_F(PlayBarControls, ALocalSongOffersNoQualityChoice) {
    openHost();
    queueLocalSong("Local tune");
    click(L"PlayPanel_SongQuality");
    EXPECT_EQ(toasts(), std::vector<std::wstring>{L"本地歌曲不支持音质切换"});
    EXPECT_EQ(heldQualityList(), nullptr);
    auto* badge = static_cast<DuiLib::CButtonUI*>(control(L"PlayPanel_SongQuality"));
    EXPECT_EQ(std::wstring(badge->GetNormalImage()),
              L"file='image\\player\\playpanel\\player_quality_local.png' source='0,0,38,24'");
}

TEST_F(PlayBarControls, CommentAndArtistPagesEncodeTheNames) {
    // Holds characters with a meaning in a URL: the ampersand, the hash, the percent sign and the
    // space. Used as song and artist name, it would break the address if it were added raw.
    const std::string tricky = "R&B #1 5% x";
    ServedSong song;
    song.name = tricky;
    song.artistName = tricky;
    serve("c1", song);
    queueSongs({"c1"});
    openHost();
    // The title of an online song leads to its comments, by id and not by name; the subtitle
    // searches for the artist.
    click(L"PlayPanel_Title");
    click(L"PlayPanel_SubTitle");
    const std::string search = UrlManager::GetInstance()->getUrl("SEARCH", true);
    // Fatal, since the lines below index both entries.
    ASSERT_EQ(homePages.commonJumps.size(), 2u);
    EXPECT_EQ(homePages.commonJumps[0], UrlManager::GetInstance()->getUrl("COMMENT", true) + "c1");
    EXPECT_EQ(homePages.commonJumps[1], search + urlEncode(tricky));
    // The search address may itself contain such characters, so it is cut off and the encoded name
    // alone is examined.
    const std::string tail = homePages.commonJumps[1].substr(search.size());
    // The expected address is made with the same encoder, so these checks look at the result
    // itself. The percent sign cannot be in this list, because escapes contain it; it is looked
    // for as %25 below.
    for (char c : {'&', '#', ' '}) {
        EXPECT_EQ(tail.find(c), std::string::npos) << "raw '" << c << "' in " << tail;
    }
    EXPECT_EQ(tail, urlEncode(tricky));
    EXPECT_NE(tail.find("%25"), std::string::npos) << "the percent sign itself is escaped";
}

// Unlike an online song, whose title opens the comments, a local one is searched for by its name.
// The name has an ampersand and spaces, so it too must arrive encoded.
TEST_F(PlayBarControls, ALocalSongsTitleSearchesForItsName) {
    openHost();
    // The host is open already, so the bar has to pick up the local song while it is running.
    queueLocalSong("Tea & Toast");
    click(L"PlayPanel_Title");
    ASSERT_EQ(homePages.commonJumps.size(), 1u);
    EXPECT_EQ(homePages.commonJumps[0],
              UrlManager::GetInstance()->getUrl("SEARCH", true) + urlEncode("Tea & Toast"));
    EXPECT_EQ(homePages.commonJumps[0].find(' '), std::string::npos);
}

}  // namespace
