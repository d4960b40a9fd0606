// One play-queue row: its length text, its playing and normal looks with the favourite and more buttons'
// pictures, the index shown in debug mode, and the favourite button clicked twice against the test
// gateway.
#include <gtest/gtest.h>

#include <algorithm>
#include <cwchar>
#include <memory>
#include <string>

#include "CVConstants.h"
#include "DuiLib.h"
#include "IniStore.h"
#include "PlayListItemLCE.h"
#include "PlayListQueues.h"
#include "PlayListWindow.h"
#include "PlayQueueFixture.h"
#include "TestPaths.h"
#include "testing/DuiTesting.h"

using namespace DuiLib;
namespace dt = dui::testing;
using namespace std::chrono_literals;

namespace {

// Lets the dialog builder make the row type named in the layout; null leaves any other class name
// unhandled here. The test holds the built tree in a unique_ptr.
class RowFactory : public IDialogBuilderCallback {
public:
    CControlUI* CreateControl(LPCTSTR className) override {
        return std::wcscmp(className, L"PlayListItemLCE") == 0 ? new PlayListItemLCE : nullptr;
    }
};

// Searches below the given row only and gives null both for a missing name and for a control of
// another type. Callers use the result directly, so the layout must have each name with the type
// asked for.
template <typename T>
T* part(CPaintManagerUI& manager, CControlUI* row, const wchar_t* name) {
    return dynamic_cast<T*>(manager.FindSubControlByName(row, name));
}

// The third 24-pixel cell of the picture; the first two, from x 0 and 24, are the normal and hot
// looks of a song that is no favourite.
const wchar_t* const kCollectFav = L"file='image\\player\\playpanel\\collect.png' source='48,0,72,24'";

}  // namespace

TEST(PlayListRowLength, MinutesAndTwoDigitSecondsAndNoneOnlyForNoLength) {
    // Whole seconds count and the rest is cut off: 59999 ms is 59 s, and 185000 ms is 185 s = 3 *
    // 60 + 5, so 3:05. Minutes run on past the hour, as 60:00 shows. Only a zero or negative
    // length may give 0:00, so 1 to 999 ms are raised to one second.
    const struct {
        int64_t ms;
        const wchar_t* text;
    } cases[] = {
        {59000, L"0:59"},
        {59999, L"0:59"},
        {60000, L"1:00"},
        {185000, L"3:05"},
        {190000, L"3:10"},
        {3600000, L"60:00"},
        {0, L"0:00"},
        {-4000, L"0:00"},
        // Shorter than a second: one, not none.
        {1, L"0:01"},
        {999, L"0:01"},
    };
    for (const auto& c : cases) EXPECT_EQ(formatSongLength(c.ms), c.text) << c.ms;
}

TEST(PlayListRowLooks, PlayingAndNormalRowsWithTheirButtons) {
    CPaintManagerUI::SetResourcePath(corvo::testpaths::binaryPathW(CORVO_RES_REL).c_str());
    // Declared before the row's control, so it is destroyed after it; the row is tied to this
    // manager once SetManager has run.
    CPaintManagerUI manager;
    RowFactory factory;
    CDialogBuilder builder;
    std::unique_ptr<CControlUI> control(
        builder.Create(L"xml\\play_list_item.xml", nullptr, &factory, &manager));
    auto* row = dynamic_cast<PlayListItemLCE*>(control.get());
    ASSERT_NE(row, nullptr);
    row->SetManager(&manager, nullptr, true);
    row->bindSong("", L"Title", L"Singer", L"3:05", "S1");
    // All four cases run on one row in turn, playing first, so each state must also undo what the
    // one before it set. Colours are alpha, red, green, blue: the accent 0xFFFF410F for title and
    // subtitle of a playing row, two greys for a normal one.
    const struct {
        const char* name;
        bool playing;
        bool favorite;
        DWORD title, sub;
        const wchar_t* collectNormal;
        const wchar_t* collectHot;
        const wchar_t* tooltip;
        const wchar_t* moreNormal;
        const wchar_t* moreHot;
    } cases[] = {
        {"playing, favourite", true, true, 0xFFFF410F, 0xFFFF410F, kCollectFav, kCollectFav, L"取消收藏",
         L"file='image\\playlist\\playing_more.png' source='0,0,24,24'",
         L"file='image\\playlist\\playing_more.png' source='24,0,48,24'"},
        {"playing", true, false, 0xFFFF410F, 0xFFFF410F,
         L"file='image\\playlist\\playing_favorite.png' source='0,0,24,24'",
         L"file='image\\playlist\\playing_favorite.png' source='24,0,48,24'", L"收藏",
         L"file='image\\playlist\\playing_more.png' source='0,0,24,24'",
         L"file='image\\playlist\\playing_more.png' source='24,0,48,24'"},
        {"normal, favourite", false, true, 0xFF4A4A4A, 0xFF999999, kCollectFav, kCollectFav, L"取消收藏",
         L"file='image\\player\\playpanel\\more.png' source='0,0,24,24'",
         L"file='image\\player\\playpanel\\more.png' source='24,0,48,24'"},
        {"normal", false, false, 0xFF4A4A4A, 0xFF999999,
         L"file='image\\player\\playpanel\\collect.png' source='0,0,24,24'",
         L"file='image\\player\\playpanel\\collect.png' source='24,0,48,24'", L"收藏",
         L"file='image\\player\\playpanel\\more.png' source='0,0,24,24'",
         L"file='image\\player\\playpanel\\more.png' source='24,0,48,24'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        row->setPlaying(c.playing);
        row->setFavoriteIcon(c.favorite);
        EXPECT_EQ(part<CLabelUI>(manager, row, L"item_title")->GetTextColor(), c.title);
        EXPECT_EQ(part<CLabelUI>(manager, row, L"item_subTitle")->GetTextColor(), c.sub);
        EXPECT_EQ(part<CLabelUI>(manager, row, L"item_songTime")->GetTextColor(), c.sub);
        EXPECT_EQ(part<CControlUI>(manager, row, L"item_gifStatus")->IsVisible(), c.playing);
        EXPECT_EQ(part<CControlUI>(manager, row, L"item_listItemPic_mask")->IsVisible(), c.playing);
        // A fixed width of 0 leaves the title's size to the layout; a playing title gets a width
        // of its own so that the indicator can follow its text.
        EXPECT_EQ(part<CLabelUI>(manager, row, L"item_title")->GetFixedWidth() > 0, c.playing)
            << "the indicator sits right behind a playing title";
        auto* collect = part<CButtonUI>(manager, row, L"item_collect");
        EXPECT_STREQ(collect->GetNormalImage(), c.collectNormal);
        EXPECT_STREQ(collect->GetHotImage(), c.collectHot);
        EXPECT_STREQ(collect->GetPushedImage(), c.collectHot);
        EXPECT_EQ(std::wstring(collect->GetToolTip().GetData()), c.tooltip);
        auto* more = part<CButtonUI>(manager, row, L"item_moreOp");
        EXPECT_STREQ(more->GetNormalImage(), c.moreNormal);
        EXPECT_STREQ(more->GetHotImage(), c.moreHot);
        EXPECT_STREQ(more->GetPushedImage(), c.moreHot);
    }
    EXPECT_EQ(std::wstring(part<CLabelUI>(manager, row, L"item_songTime")->GetText().GetData()), L"3:05");
}

class PlayListRowInWindow : public views_test::PlayQueueTest {
protected:
    void TearDown() override {
        // The window is closed before the base class tears down. The debug setting is put back
        // after every test here, including one that ended on a fatal assertion, so it does not
        // carry over into the next.
        closeWindow();
        IniStore::setInfoString("debugLogState", "0");
        PlayQueueTest::TearDown();
    }
    // Not part of a SetUp, since the tests fill the queue first and one has to set the debug flag
    // before the rows are built.
    void open() {
        openWindow();
        window->list()->SetScrollPos(SIZE{0, 0});
        dt::render(hwnd());
    }
    PlayListItemLCE* row(int i) { return static_cast<PlayListItemLCE*>(window->list()->GetItemAt(i)); }
};

TEST_F(PlayListRowInWindow, TheFavouriteButtonClickedTwiceFavouritesThenUnfavourites) {
    user.signIn("u-7");
    fillQueue(5, 0);
    open();
    PlayListItemLCE* target = row(2);
    dt::moveTo(hwnd(), dt::centerOf(target));
    dt::pump();
    dt::render(hwnd());
    CControlUI* collect = window->GetPaintManager().FindSubControlByName(target, L"item_collect");
    ASSERT_TRUE(collect->IsVisible());
    EXPECT_FALSE(target->isFavorite());
    dt::click(hwnd(), dt::centerOf(collect));
    dt::pump();
    EXPECT_TRUE(target->isFavorite());
    EXPECT_STREQ(static_cast<CButtonUI*>(collect)->GetNormalImage(), kCollectFav);
    dt::click(hwnd(), dt::centerOf(collect));
    dt::pump();
    EXPECT_FALSE(target->isFavorite());
    // The requests may reach the gateway after the row has changed, so they are waited for.
    // Exactly one of each is needed, which rules out a lost click or a doubled one; then both must
    // name S2, the song of row 2.
    EXPECT_TRUE(pumpUntil([&] {
        return gatewayCalls(GatuApi::favoriteSong) == 1 && gatewayCalls(GatuApi::unfavoriteSong) == 1;
    }));
    for (const auto& call : gateway.calls()) {
        if (call.api == GatuApi::favoriteSong || call.api == GatuApi::unfavoriteSong) {
            EXPECT_EQ(call.modelText("songId"), "S2") << call.model;
        }
    }
}

TEST_F(PlayListRowInWindow, DebugModeShowsTheQueueIndexInsteadOfTheSingers) {
    IniStore::setInfoString("debugLogState", "1");
    fillQueue(3, 0);
    open();
    CControlUI* sub = window->GetPaintManager().FindSubControlByName(row(2), L"item_subTitle");
    EXPECT_EQ(std::wstring(sub->GetText().GetData()), L"2");
}

TEST_F(PlayListRowInWindow, ThePlayingRowPaintsItsTextInTheAccent) {
    fillQueue(4, 1);
    open();
    const dt::Image image = dt::render(hwnd());
    auto inkOf = [&](PlayListItemLCE* r, const wchar_t* name) {
        const RECT box = window->GetPaintManager().FindSubControlByName(r, name)->GetPos();
        // The most saturated pixel of the label's text.
        uint32_t best = 0;
        int bestSpread = -1;
        for (int y = box.top; y < box.bottom; ++y)
            for (int x = box.left; x < box.right; ++x) {
                const uint32_t p = image.rgb(x, y);
                const int r8 = (p >> 16) & 0xFF, g8 = (p >> 8) & 0xFF, b8 = p & 0xFF;
                // The distance between the strongest and weakest channel plus the weakest one's
                // distance from 255. White scores 0, the grey 4A4A4A 0 + 181 = 181 and the accent
                // FF410F 240 + 240 = 480, so text wins over a pale background and accent text over
                // grey.
                const int spread =
                    std::max({r8, g8, b8}) - std::min({r8, g8, b8}) + (255 - std::min({r8, g8, b8}));
                if (spread > bestSpread) {
                    bestSpread = spread;
                    best = p;
                }
            }
        return best;
    };
    const uint32_t playingTitle = inkOf(row(1), L"item_title");
    // Wide bounds leave room for blended glyph edges: the accent itself has red FF and green 41.
    EXPECT_GT((playingTitle >> 16) & 0xFF, 0xC0u) << std::hex << playingTitle;
    EXPECT_LT((playingTitle >> 8) & 0xFF, 0x90u) << std::hex << playingTitle;
    const uint32_t normalTitle = inkOf(row(2), L"item_title");
    EXPECT_EQ((normalTitle >> 16) & 0xFF, (normalTitle >> 8) & 0xFF)
        << "grey, not the accent: " << std::hex << normalTitle;
}
