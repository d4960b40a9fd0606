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

using namespace views_test;

namespace {

class PlayBarTest : public ViewsTest {};

TEST_F(PlayBarTest, ClickingPlayShowsThePauseButtonAndPlays) {
    serveAndQueue(3);
    PlayPanelHelper* bar = openHost();
    ASSERT_NE(bar, nullptr);
    EXPECT_TRUE(visible(L"PlayPanel_PlaySong"));
    EXPECT_FALSE(visible(L"PlayPanel_PauseSong"));
    EXPECT_EQ(control(L"PlayPanel_Title")->GetText(), L"Song 1");

    click(L"PlayPanel_PlaySong");
    ASSERT_TRUE(pumpUntil([&] { return player->isPlaying() && visible(L"PlayPanel_PauseSong"); }));
    EXPECT_FALSE(visible(L"PlayPanel_PlaySong"));
    ASSERT_FALSE(host->thumbBarOffersPlay.empty());
    EXPECT_FALSE(host->thumbBarOffersPlay.back()) << "the thumbnail offers pause while playing";
    EXPECT_EQ(tracking->summaries("Page_Cvplayer_Button-control_playpause"),
              std::vector<std::string>{"Page_Cvplayer:action=play,source=playbar"});

    click(L"PlayPanel_PauseSong");
    ASSERT_TRUE(pumpUntil([&] { return !player->isPlaying() && visible(L"PlayPanel_PlaySong"); }));
    EXPECT_TRUE(host->thumbBarOffersPlay.back());
}

}  // namespace
