// The play bar over the real engine, play lists, settings and service: its start from the stored play
// mode and volume, the player's events, list switches, the song information and its picture, and the
// hot-key tooltips.
#include <thread>

#include "CVMusic.h"
#include "CVNotificationCenter.h"
#include "CVSettingsCache.h"
#include "IniStore.h"
#include "PlayPanelHelper.h"
#include "ViewsFixture.h"
#include "WinUtf.h"
#include "audio/AudioPlayer.h"
#include "playlist/CVMusicPlaylistManager.h"
#include "testing/DuiTesting.h"

using namespace views_test;

namespace {

// Drives the play bar through its controls and through the manager and player behind it, then
// compares what the bar shows with what those two report. Stored settings that a test needs at
// start are written before openHost, because the bar takes them up while it opens. Songs may be
// queued before or after that. Playback and notices arrive later through the message loop, so a
// test waits with pumpUntil, waitForAudioEvent or settle before it reads a control. The
// parameterised classes add case tables for the start mode, the start volume and the quality
// badge.
class PlayBarTest : public ViewsTest {
protected:
    // The result is empty both for a control that is no button and for a button without a normal
    // image. The control itself must exist, since it is used unchecked.
    std::wstring normalImage(const wchar_t* name) {
        auto* button = static_cast<DuiLib::CButtonUI*>(control(name)->GetInterface(L"Button"));
        return button != nullptr ? std::wstring(button->GetNormalImage()) : std::wstring();
    }
    // Names come out in the fixed order Cycle, Single, Random. Comparing the whole list therefore
    // also catches two mode buttons shown at once, or none.
    std::vector<std::wstring> visibleModeButtons() {
        std::vector<std::wstring> out;
        for (const wchar_t* name :
             {L"PlayPanel_PlayMode_Cycle", L"PlayPanel_PlayMode_Single", L"PlayPanel_PlayMode_Random"})
            if (visible(name)) out.push_back(name);
        return out;
    }
};

TEST_F(PlayBarTest, ClickingPlayShowsThePauseButtonAndPlays) {
    serveAndQueue(3);
    PlayPanelHelper* bar = openHost();
    ASSERT_NE(bar, nullptr);
    EXPECT_TRUE(visible(L"PlayPanel_PlaySong"));
    EXPECT_FALSE(visible(L"PlayPanel_PauseSong"));
    // The served names count from 1, so index 0 of the queue is "Song 1".
    EXPECT_EQ(control(L"PlayPanel_Title")->GetText(), L"Song 1");

    click(L"PlayPanel_PlaySong");
    // The click returns before playback has begun. Waiting for the player and the button together
    // keeps the checks below from running between the two changes.
    ASSERT_TRUE(pumpUntil([&] { return player->isPlaying() && visible(L"PlayPanel_PauseSong"); }));
    EXPECT_FALSE(visible(L"PlayPanel_PlaySong"));
    // Calling back() on an empty vector is undefined, so the test has to stop here if the bar
    // never told the main window anything.
    ASSERT_FALSE(homeWindow.thumbBarOffersPlay.empty());
    EXPECT_FALSE(homeWindow.thumbBarOffersPlay.back()) << "the thumbnail offers pause while playing";
    // Comparing the full list proves that one click makes one report. After the pause the play
    // report is still in the list, so there only the last entry is read.
    EXPECT_EQ(tracking->summaries("Page_Cvplayer_Button-control_playpause"),
              std::vector<std::string>{"Page_Cvplayer:action=play,source=playbar"});

    click(L"PlayPanel_PauseSong");
    ASSERT_TRUE(pumpUntil([&] { return !player->isPlaying() && visible(L"PlayPanel_PlaySong"); }));
    EXPECT_FALSE(visible(L"PlayPanel_PauseSong"));
    EXPECT_TRUE(homeWindow.thumbBarOffersPlay.back());
    EXPECT_EQ(tracking->summaries("Page_Cvplayer_Button-control_playpause").back(),
              "Page_Cvplayer:action=pause,source=playbar");
}

TEST_F(PlayBarTest, WithALongStreamedQueueClickingPlayPlaysTheCurrentSong) {
    // The start index counts from 0 and the names from 1: index 42 is "Song 43" and has the id
    // ids[42].
    const std::vector<std::string> ids = serveAndQueue(180, 42);
    openHost();
    EXPECT_EQ(control(L"PlayPanel_Title")->GetText(), L"Song 43");
    click(L"PlayPanel_PlaySong");
    ASSERT_TRUE(pumpUntil([&] { return player->isPlaying() && visible(L"PlayPanel_PauseSong"); }));
    EXPECT_EQ(manager->getCurrentMusic()->songId, ids[42]);
    EXPECT_TRUE(toasts().empty());
}

// One start of the bar. Where a mode is expected to be applied, startMode differs from
// expectedMode, so a bar that left the mode alone would fail the case.
struct StartModeCase {
    const char* label;
    const char* stored;  // null: no value
    bool roam;
    int startMode;  // the list's mode before the bar
    int expectedMode;
    std::vector<std::wstring> visible;
};

// GoogleTest finds this overload through the argument's namespace and prints the label in place of
// the struct's raw bytes.
void PrintTo(const StartModeCase& c, std::ostream* os) { *os << c.label; }

class PlayBarStartMode : public PlayBarTest, public ::testing::WithParamInterface<StartModeCase> {};

TEST_P(PlayBarStartMode, AppliesTheStoredPlayMode) {
    const StartModeCase& c = GetParam();
    serveAndQueue(2);
    // The switch has to come before setPlayMode, so that the start mode is given to the roam list
    // and not to the main one.
    if (c.roam) {
        manager->switchToList(CVMusicPlaylistManager::kRoamList);
        settle();
    }
    manager->setPlayMode(c.startMode);
    // With a null value nothing is written, which leaves the bar to its own default.
    if (c.stored != nullptr) setInfo("PLAY_MODE", c.stored);
    openHost();
    EXPECT_EQ(manager->getPlayMode(), c.expectedMode);
    EXPECT_EQ(visibleModeButtons(), c.visible);
}

// Stored values and list modes are numbered differently: stored 1 gives mode 1, 2 gives mode 0 and
// 3 gives mode 3. In "TwoIsSequential" the list starts in mode 1, the bar reads "2", the list ends
// in mode 0 and only the Cycle button shows.
INSTANTIATE_TEST_SUITE_P(
    Modes, PlayBarStartMode,
    ::testing::Values(
        StartModeCase{"NoValueIsSingleRepeat", nullptr, false, 0, 1, {L"PlayPanel_PlayMode_Single"}},
        StartModeCase{"OneIsSingleRepeat", "1", false, 3, 1, {L"PlayPanel_PlayMode_Single"}},
        StartModeCase{"TwoIsSequential", "2", false, 1, 0, {L"PlayPanel_PlayMode_Cycle"}},
        StartModeCase{"ThreeIsRandom", "3", false, 0, 3, {L"PlayPanel_PlayMode_Random"}},
        // An unknown value sets no mode: the list keeps its own.
        StartModeCase{"SevenChangesNothing", "7", false, 3, 3, {L"PlayPanel_PlayMode_Random"}},
        // The roam list has no random mode, and no button that could show it.
        StartModeCase{"ThreeInRoamIsSequential", "3", true, 1, 0, {L"PlayPanel_PlayMode_Cycle"}}),
    [](const auto& info) { return std::string(info.param.label); });

// The slider shows whole percents while the player gets the stored number itself, so the two are
// checked apart. A stored 400 shows as 1 but reaches the player as 400. A stored 300 shows as 0,
// and the bar then counts as muted: the player gets 0 and the mute flag is written as 1.
struct StartVolumeCase {
    const char* label;
    int stored;  // -1: none
    bool muted;
    int slider;
    bool voiceShown;
    int mutedAfter;
    int firstVolume;  // what the first prepared event gives the player
};

void PrintTo(const StartVolumeCase& c, std::ostream* os) { *os << c.label; }

class PlayBarStartVolume : public PlayBarTest, public ::testing::WithParamInterface<StartVolumeCase> {};

TEST_P(PlayBarStartVolume, RestoresTheStoredVolumeAndAppliesItOnce) {
    const StartVolumeCase& c = GetParam();
    // A negative value stands for a setting that was never written, so the first case runs on the
    // bar's default of 30 percent.
    if (c.stored >= 0) setSettingInt("USER_VOLUME_VALUE", c.stored);
    if (c.muted) setSettingInt("USER_NOVOLUME", 1);
    serveAndQueue(2);
    openHost();
    auto* slider = static_cast<DuiLib::CSliderUI*>(control(L"voiceSlide"));
    EXPECT_EQ(slider->GetValue(), c.slider);
    EXPECT_EQ(slider->GetToolTip(), std::to_wstring(c.slider) + L"%");
    EXPECT_EQ(visible(L"PlayPanel_Voice"), c.voiceShown);
    // The two speaker buttons exclude each other, and the panel novoice_panel goes with the muted
    // one.
    EXPECT_EQ(visible(L"PlayPanel_NoVoice"), !c.voiceShown);
    EXPECT_EQ(visible(L"novoice_panel"), !c.voiceShown);
    EXPECT_EQ(settingInt("USER_NOVOLUME", 0), c.mutedAfter);
    // The list holds the volumes given to the player so far. A single entry shows that opening the
    // bar sets the volume once, with no song started.
    EXPECT_EQ(volumesSet(), std::vector<int>{c.firstVolume}) << "before any song";

    // The player has the stored volume from the bar, before the first song; no prepared event gives it
    // again.
    manager->play();
    ASSERT_TRUE(pumpUntil([&] { return player->isPlaying(); }));
    settle();
    EXPECT_EQ(volumesSet(), std::vector<int>{c.firstVolume});
    // A second song gives the bar another chance to set the volume again. The list must still hold
    // its single entry afterwards.
    manager->playNext();
    ASSERT_TRUE(waitForAudioEvent(5));
    settle();
    EXPECT_EQ(volumesSet(), std::vector<int>{c.firstVolume});
}

INSTANTIATE_TEST_SUITE_P(
    Volumes, PlayBarStartVolume,
    ::testing::Values(StartVolumeCase{"None", -1, false, 30, true, 0, 19660},
                      StartVolumeCase{"ThreeHundredShowsMute", 300, false, 0, false, 1, 0},
                      StartVolumeCase{"FourHundredIsOnePercent", 400, false, 1, true, 0, 400},
                      StartVolumeCase{"Muted", 40000, true, 0, false, 1, 0}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(PlayBarTest, StoppingShowsPlayAndResetsTheProgress) {
    // The third argument starts playback without a click, so the bar has to show the pause button
    // by itself.
    serveAndQueue(2, 0, true);
    openHost();
    ASSERT_TRUE(pumpUntil([&] { return player->isPlaying() && visible(L"PlayPanel_PauseSong"); }));
    auto* progress = static_cast<DuiLib::CSliderUI*>(control(L"myslider11"));
    // The slider must have left zero first, or the zero expected after the stop would prove
    // nothing.
    ASSERT_TRUE(pumpUntil([&] { return progress->GetValue() > 0; })) << "the slider follows the song";
    player->stop();
    // First the player has to report the event, then settle lets the bar handle what was queued
    // for it on the main thread.
    ASSERT_TRUE(waitForAudioEvent(4));
    settle();
    EXPECT_TRUE(visible(L"PlayPanel_PlaySong"));
    EXPECT_FALSE(visible(L"PlayPanel_PauseSong"));
    EXPECT_EQ(progress->GetValue(), 0);
    EXPECT_TRUE(homeWindow.thumbBarOffersPlay.back());
}

TEST_F(PlayBarTest, TheRoamListShowsItsButtonsAndTheMainListItsOwn) {
    serveAndQueue(2);
    openHost();
    EXPECT_TRUE(visible(L"PlayPanel_PlayList"));
    EXPECT_FALSE(visible(L"wander_dislike"));
    EXPECT_FALSE(visible(L"wander_cancel"));

    // The list is switched through the manager and not through the bar, so the bar has to follow
    // the change by notice.
    manager->switchToList(CVMusicPlaylistManager::kRoamList);
    settle();
    EXPECT_EQ(bar()->listName(), L"roam");
    EXPECT_FALSE(visible(L"PlayPanel_PlayList"));
    EXPECT_TRUE(visible(L"wander_dislike"));
    EXPECT_TRUE(visible(L"wander_cancel"));
    EXPECT_TRUE(visible(L"wander_cancel_btn"));
    EXPECT_FALSE(visible(L"PlayPanel_PlayMode_Random"));

    click(L"wander_cancel_btn");
    settle();
    // The button must take both sides back: the manager's current list and the name the bar keeps
    // for itself.
    EXPECT_EQ(manager->getCurrentListName(), L"main");
    EXPECT_EQ(bar()->listName(), L"main");
    EXPECT_TRUE(visible(L"PlayPanel_PlayList"));
    EXPECT_FALSE(visible(L"wander_cancel"));
    // Only the click on the cancel button is reported. The switch made through the manager above
    // leaves no entry.
    EXPECT_EQ(tracking->summaries("songRoamingBtn"), std::vector<std::string>{"palyBar:status=close"});
}

TEST_F(PlayBarTest, ShowsTheSongTitleSingersTrayTipAndPicture) {
    ServedSong song;
    song.name = "First";
    song.singers = "Ann/Bob";
    serve("a1", song);
    queueSongs({"a1"});
    openHost();
    EXPECT_EQ(control(L"PlayPanel_Title")->GetText(), L"First");
    EXPECT_EQ(control(L"PlayPanel_Title")->GetToolTip(), L"First");
    EXPECT_EQ(control(L"PlayPanel_SubTitle")->GetText(), L"Ann/Bob");
    ASSERT_FALSE(homeWindow.trayTips.empty());
    EXPECT_EQ(homeWindow.trayTips.back(), L"First");
    EXPECT_EQ(info("USER_WND"), "First");
    // The host window's caption becomes the song name: "First" has 5 characters, and the length
    // leaves out the closing null.
    EXPECT_EQ(::GetWindowTextLengthW(host->GetHWND()), 5);

    // The picture comes from the service and replaces the default one.
    ASSERT_TRUE(pumpUntil([&] { return bar()->picturePath() != PlayPanelHelper::kDefaultPicture; }));
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(bar()->picturePath())));
    EXPECT_EQ(normalImage(L"PlayPanel_SongPicture"), bar()->picturePath());
    // The bar keeps the service address beside the path of the local file, and the button shows
    // the file.
    EXPECT_EQ(bar()->pictureUrl(), coverUrl("a1"));
}

TEST_F(PlayBarTest, ASongWithoutNameKeepsTheDefaultTrayTip) {
    ServedSong song;
    song.name = "";
    song.cover = false;
    serve("n1", song);
    queueSongs({"n1"});
    openHost();
    // The title label shows the empty name as it is, while the tray tip falls back to the
    // program's name.
    EXPECT_EQ(control(L"PlayPanel_Title")->GetText(), L"");
    ASSERT_FALSE(homeWindow.trayTips.empty());
    EXPECT_EQ(homeWindow.trayTips.back(), L"鸣鹊音乐");
}

// Clearing the queue takes the bar back to its look before the first song: the placeholder title and no
// quality badge beside it.
TEST_F(PlayBarTest, ClearingTheQueueTakesTheQualityBadgeAway) {
    // The bar opens with an empty queue here, so the look before the first song can be compared
    // with the look after clearing.
    openHost();
    EXPECT_EQ(normalImage(L"PlayPanel_SongQuality"), L"") << "none before the first song";
    ServedSong song;
    song.name = "C";
    serve("c1", song);
    queueSongs({"c1"});
    settle();
    ASSERT_TRUE(pumpUntil([&] { return control(L"PlayPanel_Title")->GetText() != L"鸣鹊音乐"; }));
    // The badge must be there before the queue is cleared. Otherwise the empty image at the end
    // would say nothing about its removal.
    ASSERT_NE(normalImage(L"PlayPanel_SongQuality"), L"");
    manager->clearList();
    ASSERT_TRUE(pumpUntil([&] { return control(L"PlayPanel_Title")->GetText() == L"鸣鹊音乐"; }));
    EXPECT_EQ(normalImage(L"PlayPanel_SongQuality"), L"");
}

TEST_F(PlayBarTest, WithoutASongTheBarShowsItsDefaults) {
    // Nothing is served or queued, so the texts and the picture come from the bar's defaults.
    openHost();
    EXPECT_EQ(control(L"PlayPanel_Title")->GetText(), L"鸣鹊音乐");
    EXPECT_EQ(control(L"PlayPanel_SubTitle")->GetText(), L"鸣小鹊");
    EXPECT_EQ(normalImage(L"PlayPanel_SongPicture"), L"image\\player\\songPic.png");
    EXPECT_EQ(homeWindow.trayTips.back(), L"鸣鹊音乐");
    EXPECT_TRUE(bar()->currentSongId().empty());
    EXPECT_TRUE(visible(L"PlayPanel_FavSong"));
}

// The title and singers take the room their texts need in the bar, at most 185 wide; at the main window's
// smallest width the bar has less room than that, and the titles give way: the quality badge after them
// stays whole inside the bar's middle part.
TEST_F(PlayBarTest, LongTitlesFitTheTitleLayoutAtMost185WideAndGiveWayAtTheSmallestWidth) {
    ServedSong song;
    song.name = "A title long enough to need far more than the room the bar gives it";
    song.singers = "Singers whose names are long as well, and more";
    serve("w1", song);
    ServedSong shortSong;
    shortSong.name = "Hi";
    shortSong.singers = "Me";
    serve("w2", shortSong);
    queueSongs({"w1", "w2"});
    openHost();
    const HWND window = host->GetHWND();
    // Rendering comes first because a position is only current once the window has been laid out
    // with its latest size and texts.
    auto width = [&](const wchar_t* name) {
        dui::testing::render(window);
        const RECT r = control(name)->GetPos();
        return static_cast<int>(r.right - r.left);
    };
    EXPECT_EQ(width(L"title_layout"), 185);
    EXPECT_GT(control(L"PlayPanel_Title")->GetFixedWidth(), 185) << "the label keeps its own width";

    // The main window's smallest size, as its skin names it.
    ::SetWindowPos(window, nullptr, 0, 0, 800, 600, SWP_NOMOVE | SWP_NOZORDER);
    EXPECT_LT(width(L"title_layout"), 185);
    RECT badge = control(L"PlayPanel_SongQuality")->GetPos();
    const RECT middle = control(L"title_info")->GetPos();
    RECT inside{};
    // The overlap of two rectangles equals the first one only if that lies wholly inside the
    // second. An empty badge fails too, because IntersectRect then returns false.
    EXPECT_TRUE(::IntersectRect(&inside, &badge, &middle) && ::EqualRect(&inside, &badge))
        << "the badge at " << badge.left << "-" << badge.right << ", the bar's middle ends at "
        << middle.right;

    manager->playNext();
    settle();
    ASSERT_EQ(control(L"PlayPanel_Title")->GetText(), L"Hi");
    EXPECT_LT(width(L"title_layout"), 185);
    // With "Hi" over "Me" neither text reaches a limit, so the layout is as wide as the wider of
    // the two labels.
    EXPECT_EQ(width(L"title_layout"), std::max(control(L"PlayPanel_Title")->GetFixedWidth(),
                                               control(L"PlayPanel_SubTitle")->GetFixedWidth()));
}

// The song offers the same three qualities in each case, so the preferred setting alone decides
// which badge is expected.
struct BadgeCase {
    const char* label;
    const char* preferred;  // the quality setting the player follows
    std::vector<std::string> files;
    const wchar_t* badge;
};

void PrintTo(const BadgeCase& c, std::ostream* os) { *os << c.label; }

class PlayBarBadge : public PlayBarTest, public ::testing::WithParamInterface<BadgeCase> {};

TEST_P(PlayBarBadge, ShowsTheQualityBeingPlayed) {
    const BadgeCase& c = GetParam();
    // The preference has to be set before the song is queued, because playback starts with the
    // queue and picks its quality then.
    CVSettingsCache::setVoiceQuality(c.preferred);
    ServedSong song;
    song.name = "Q";
    song.qualities = c.files;
    serve("q1", song);
    queueSongs({"q1"}, 0, true);
    openHost();
    ASSERT_TRUE(pumpUntil([&] { return player->isPlaying(); }));
    settle();
    // One picture holds the button's three states side by side, each 38 wide and 24 high: normal
    // from 0, hot from 38 and pushed from 76.
    const std::wstring expected =
        L"file='image\\player\\playpanel\\" + std::wstring(c.badge) + L"' source='0,0,38,24'";
    EXPECT_EQ(normalImage(L"PlayPanel_SongQuality"), expected);
    auto* button = static_cast<DuiLib::CButtonUI*>(control(L"PlayPanel_SongQuality"));
    EXPECT_EQ(std::wstring(button->GetHotImage()),
              L"file='image\\player\\playpanel\\" + std::wstring(c.badge) + L"' source='38,0,76,24'");
    EXPECT_EQ(std::wstring(button->GetPushedImage()),
              L"file='image\\player\\playpanel\\" + std::wstring(c.badge) + L"' source='76,0,114,24'");
}

INSTANTIATE_TEST_SUITE_P(
    Badges, PlayBarBadge,
    ::testing::Values(BadgeCase{"High", "h", {"l", "h", "s"}, L"player_quality_hq.png"},
                      BadgeCase{"Lossless", "s", {"l", "h", "s"}, L"player_quality_sq.png"},
                      BadgeCase{"Standard", "l", {"l", "h", "s"}, L"player_quality_normal.png"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(PlayBarTest, HotKeyChangesRewriteTheTooltips) {
    openHost();
    // The three flags are Shift, Ctrl and Alt in that order, followed by the virtual key code.
    // False, true, true and 'P' read "Ctrl+Alt+P", and 0x27 is named "Right".
    CVSettingsCache::setPlayPauseHotKey(HotKeyInfo{false, true, true, 'P'});
    settle();
    EXPECT_EQ(control(L"PlayPanel_PlaySong")->GetToolTip(), L"播放 Ctrl+Alt+P");
    // Play and pause share one hot key, so a single change has to rewrite the tooltips of both
    // buttons.
    EXPECT_EQ(control(L"PlayPanel_PauseSong")->GetToolTip(), L"暂停 Ctrl+Alt+P");
    CVSettingsCache::setPlayNextHotKey(HotKeyInfo{false, true, false, 0x27});
    settle();
    EXPECT_EQ(control(L"PlayPanel_NextSong")->GetToolTip(), L"下一首 Ctrl+Right");
    CVSettingsCache::setPlayPreHotKey(HotKeyInfo{true, true, false, 0x25});
    settle();
    EXPECT_EQ(control(L"PlayPanel_PreSong")->GetToolTip(), L"上一首 Ctrl+Shift+Left");
    // Event 3 rewrites all four.
    bar()->onCacheChanged(CVSettingsCache::kAllHotKeys, CVSettingsRecord{});
    // The event comes with an empty record, yet the tooltips must still name the keys set above.
    EXPECT_EQ(control(L"PlayPanel_PlaySong")->GetToolTip(), L"播放 Ctrl+Alt+P");
    EXPECT_EQ(control(L"PlayPanel_PreSong")->GetToolTip(), L"上一首 Ctrl+Shift+Left");
}

TEST_F(PlayBarTest, ASongInformationNoticeFromAWorkerIsAppliedOnTheMainThreadOnly) {
    serveAndQueue(1);
    openHost();
    // A marker text: it stays until the bar writes the title again, which shows when the notice is
    // applied.
    control(L"PlayPanel_Title")->SetText(L"stale");
    std::thread worker(
        [] { CVNotificationCenter::GetInstance()->postNotification("cv_music_play_curInfoChange", 0); });
    // After the join the post has fully returned, while the main thread has not yet handled any
    // messages. A title changed by now could only have been changed from the worker.
    worker.join();
    EXPECT_EQ(control(L"PlayPanel_Title")->GetText(), L"stale")
        << "nothing touched the bar off the main thread";
    settle();
    EXPECT_EQ(control(L"PlayPanel_Title")->GetText(), L"Song 1");
}

TEST_F(PlayBarTest, WorkPostedBeforeTheBarWentIsDropped) {
    serveAndQueue(2);
    openHost();
    // Events and list changes queued for the bar, then the window and its bar go before they run.
    bar()->onAudioEvent(1);
    bar()->onPlaylistChanged({}, 0, 0, L"main");
    bar()->postSongInfoRefresh();
    // The host closes before settle runs the message loop, so the work queued above comes due when
    // its bar is already gone.
    host->close();
    settle();
    SUCCEED() << "nothing ran on the freed bar (the sanitizer would say)";
}

}  // namespace
