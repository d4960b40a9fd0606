// The play-queue window as the user reaches it, through the play bar over the real engine: 180 streamed
// songs, play, the window's 100 rows with their covers and the playing mark, a drag that reorders the
// queue for good (a new manager over the same Corvo.db reads the new order), and the bar's button that
// hides and shows the window again.
#include <algorithm>
#include <string>
#include <vector>

#include "CVMusic.h"
#include "PlayListItemLCE.h"
#include "PlayListWindow.h"
#include "PlayPanelHelper.h"
#include "PlayQueueFixture.h"
#include "PlayQueueWindowOps.h"
#include "audio/AudioEvent.h"
#include "playlist/CVMusicPlaylistManager.h"
#include "playlist/CVPlayListQueen.h"
#include "testing/DuiTesting.h"

using namespace DuiLib;
namespace dt = dui::testing;
using namespace std::chrono_literals;
using views_test::PlayQueueTest;

namespace {

class PlayQueueThroughBar : public PlayQueueTest {
protected:
    void SetUp() override {
        PlayQueueTest::SetUp();
        installPlayQueueWindowOps();
    }
    PlayListWindow* held() const { return playListWindowHolder().get(); }
    PlayListItemLCE* rowWithIndex(int index) const {
        CListUI* list = held()->list();
        for (int i = 0; i < list->GetCount(); ++i) {
            auto* row = static_cast<PlayListItemLCE*>(list->GetItemAt(i));
            if (row->getIndex() == index) return row;
        }
        return nullptr;
    }
};

}  // namespace

TEST_F(PlayQueueThroughBar, PlayShowTheQueueAndReorderItForGood) {
    const std::vector<std::string> ids = serveAndQueue(180, 0, false);
    click(L"PlayPanel_PlaySong");
    ASSERT_TRUE(waitForAudioEvent(AudioEvent::kPlaying));
    EXPECT_TRUE(pumpUntil([&] { return visible(L"PlayPanel_PauseSong"); }));

    click(L"PlayPanel_PlayList");
    ASSERT_NE(held(), nullptr);
    const HWND window = held()->GetHWND();
    ASSERT_TRUE(::IsWindowVisible(window));
    ASSERT_TRUE(pumpUntil([&] { return held()->isReady(); }, 5s)) << "the 200 ms timer ran";
    ASSERT_EQ(held()->list()->GetCount(), 100);
    EXPECT_TRUE(rowWithIndex(0)->isPlaying());
    EXPECT_TRUE(pumpUntil(
        [&] {
            for (int i = 0; i < 100; ++i)
                if (rowWithIndex(i)->coverPath().empty()) return false;
            return true;
        },
        30s))
        << "every row shows its cover";

    // Rows 2 to 9 in view; drag 8 onto 3: it lands above 3, where the drop line showed.
    held()->list()->SetScrollPos(SIZE{0, 2 * 56});
    dt::render(window);
    const POINT from = dt::centerOf(rowWithIndex(8));
    const POINT to = dt::centerOf(rowWithIndex(3));
    dt::moveTo(window, from);
    dt::press(window, from);
    dt::moveTo(window, POINT{from.x, (from.y + to.y) / 2});
    dt::moveTo(window, to);
    dt::release(window, to);
    dt::moveTo(window, POINT{to.x + 2, to.y + 1});
    std::vector<std::string> expected = ids;
    std::rotate(expected.begin() + 3, expected.begin() + 8, expected.begin() + 9);
    auto queued = [&](CVMusicPlaylistManager& m) {
        std::vector<std::string> out;
        for (CVMusic* music : m.getMusicList()) out.push_back(music->getSongId());
        return out;
    };
    ASSERT_TRUE(pumpUntil([&] { return queued(*manager) == expected; }));
    settle();

    // The bar's button hides the window and shows it again.
    click(L"PlayPanel_PlayList");
    EXPECT_FALSE(::IsWindowVisible(window));
    click(L"PlayPanel_PlayList");
    EXPECT_TRUE(::IsWindowVisible(window));
    EXPECT_EQ(held()->GetHWND(), window) << "made once, then only hidden and shown";

    // The next start: a new manager over the same database.
    {
        CVMusicPlaylistManager next(nullptr);
        next.load();
        EXPECT_TRUE(pumpUntil([&] { return queued(next) == expected; }))
            << "the stored queue has the new order";
    }
}
