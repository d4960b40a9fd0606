// The quality list: its rows, the hover colours of the label, badge and check mark, and a choice run
// after the list's notification: the analytics from the stored quality to the new one, the setting stored
// only when the change succeeded, the purchase prompts of a refusal, a list gone before the choice runs,
// and each answer's handler freed once.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "CVSettingsCache.h"
#include "CVThreadPool.h"
#include "PopListTestSupport.h"
#include "PurchasePrompts.h"
#include "QualityListItem.h"
#include "SettingsPageQuality.h"
#include "ShellUiTesting.h"
#include "SongQualityWindow.h"
#include "TempDir.h"
#include "WinFolders.h"

using namespace DuiLib;
namespace dt = dui::testing;
using namespace pop_test;

namespace {

// Drives the quality pop list with real windows and mouse input, and checks what reaches the
// recorders behind it. The fixture puts recorders in place of playback, analytics, purchase
// prompts and the settings page script. A click leads to a posted choice, then to the analytics
// and the change request, so tests pump messages before they check. The test then plays the player
// by calling onResult or onError on the handler it was given. Settings and hooks are shared by the
// process, so they are set before each test and undone after it.
class RecordingPrompts : public PurchasePrompts {
public:
    // The kind and its value go into one string, so a single list keeps both the order and the
    // sort of prompt: type 0 is recorded as vip:0.
    void showPurchaseVip(int type) override { shown.push_back("vip:" + std::to_string(type)); }
    void showPurchaseSong(const std::string& songId) override { shown.push_back("song:" + songId); }
    std::vector<std::string> shown;
};

struct Tracked {
    std::string page;
    std::string control;
    std::map<std::string, std::string> properties;
};

class QualityList : public ::testing::Test {
protected:
    void SetUp() override {
        // The folder is redirected before the cache is reset, so that settings loaded afterwards
        // come from the temporary folder and not from the user's own.
        plat::folders::setOverride(CSIDL_APPDATA, data.path().wstring());
        CVSettingsCache::resetForTests();
        // The test's thread takes the part of the main thread, whose posted work runs when the
        // test pumps.
        CVThreadPool::GetInstance()->initMainThread(nullptr);
        shell_test::useShellResources();
        // A fatal failure here also keeps the test body from running; the lists opened later need
        // this owner window.
        ASSERT_NE(owner.open(), nullptr);
        setPurchasePrompts(&prompts);
        settings_page::setQualityScriptRunner([this](const std::string& q) { scripts.push_back(q); });
        QualityPlayback playback;
        // Reads the member at call time, so a test can change or clear the current song after
        // set-up.
        playback.currentSongId = [this] { return currentSong; };
        // The handler is kept as a raw pointer. It frees itself on its one answer, so a test that
        // gives no answer has to delete it.
        playback.changeCurrentQuality = [this](const std::string& quality, CVMusicOperationHandler* handler) {
            changes.emplace_back(quality, handler);
        };
        playback.trackButtonClick = [this](const std::string& page, const std::string& control,
                                           const std::map<std::string, std::string>& properties) {
            tracked.push_back({page, control, properties});
        };
        setQualityPlayback(playback);
        // The first flag shows the badge and the last one the check mark: standard starts checked
        // without a badge, the other two start with a badge and unchecked.
        standard.set(L"标准音质", L"NORMAL_QUALITY", false, false, true);
        lossless.set(L"无损品质", L"LOSSLESS_QUALITY", true, false, false);
        high.set(L"高品质", L"HIGH_QUALITY", true, false, false);
    }
    void TearDown() override {
        // The hooks hold lambdas that capture this fixture, so they are removed before it goes.
        setQualityPlayback({});
        settings_page::setQualityScriptRunner(nullptr);
        setPurchasePrompts(nullptr);
        // Searches again after each destroyed window, because a test may have left several lists
        // open.
        for (HWND w = dt::findWindow(L"PopListWindow"); w != nullptr; w = dt::findWindow(L"PopListWindow"))
            ::DestroyWindow(w);
        ::DestroyWindow(owner.GetHWND());
        // Runs what the destroyed windows left in the queue while the fixture's members still
        // exist.
        dt::pump();
        CVSettingsCache::resetForTests();
        plat::folders::reset();
    }
    QualityListItem* row(AbstractPopListWindow* list, int index) {
        // The cast is unchecked: the list must be built from quality rows, and the index must name
        // one of them.
        return static_cast<QualityListItem*>(list->list()->GetItemAt(index));
    }
    // Opens standard, high, lossless and chooses the row.
    AbstractPopListWindow* choose(int index) {
        // The order here fixes the indexes the tests use: 0 is standard, 1 high and 2 lossless.
        AbstractPopListWindow* list =
            showSongQualityWindow({&standard, &high, &lossless}, 600, 600, owner.GetHWND());
        // Painting lays the rows out first, so the click has a real position to aim at.
        dt::render(list->GetHWND());
        dt::click(list->GetHWND(), dt::centerOf(row(list, index)));
        // The choice runs from a posted message, so this pumps until a recorder fills, and fails
        // if neither has after two seconds.
        EXPECT_TRUE(
            dt::pumpUntil([&] { return !changes.empty() || !tracked.empty(); }, std::chrono::seconds(2)));
        return list;
    }

    testsupport::TempDir data;
    shell_test::OwnerWindow owner;
    RecordingPrompts prompts;
    std::vector<std::string> scripts;
    std::optional<std::string> currentSong = "42";
    // These pointers are not owned, and each dangles once its handler has been answered.
    std::vector<std::pair<std::string, CVMusicOperationHandler*>> changes;
    std::vector<Tracked> tracked;
    QualityItemInfo standard, lossless, high;
};

}  // namespace

TEST_F(QualityList, ShowsTheOfferedQualitiesInOrderCentredAboveThePoint) {
    AbstractPopListWindow* list = showSongQualityWindow({&standard, &lossless}, 600, 600, owner.GetHWND());
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(rowNames(list->list()), (std::vector<std::wstring>{L"NORMAL_QUALITY", L"LOSSLESS_QUALITY"}));
    EXPECT_EQ(row(list, 0)->qualityText()->GetText(), L"标准音质");
    EXPECT_FALSE(row(list, 0)->qualityVip()->IsVisible());
    EXPECT_TRUE(row(list, 0)->qualitySel()->IsVisible()) << "the quality playing now";
    EXPECT_TRUE(row(list, 1)->qualityVip()->IsVisible());
    EXPECT_FALSE(row(list, 1)->qualitySel()->IsVisible());
    // A range is checked instead of an exact width, since text measures differently from font to
    // font.
    EXPECT_LE(row(list, 1)->qualityText()->GetFixedWidth(), 100);
    EXPECT_GT(row(list, 1)->qualityText()->GetFixedWidth(), 0);
    const RECT r = rectOf(list->GetHWND());
    EXPECT_EQ(r.bottom, 600) << "anchor 0: the bottom edge's centre on the point";
    EXPECT_EQ((r.left + r.right) / 2, 600);
    // Two rows of 30 plus 8 for the window around them make 68.
    EXPECT_EQ(r.bottom - r.top, 2 * 30 + 8);
}

TEST_F(QualityList, AnotherRecordGivesARowOfItsNameTextAndMark) {
    // A plain record, not a quality one: the row must still fill itself from the common fields and
    // leave the badge hidden.
    PopListItemInfo plain(L"X", L"Plain", L"", "", nullptr);
    plain.checked = true;
    AbstractPopListWindow* list =
        showPopList(L"SongQualityWindow", {&plain}, 600, 600, 0, owner.GetHWND(), false, 0);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(row(list, 0)->GetName(), L"X");
    EXPECT_EQ(row(list, 0)->qualityText()->GetText(), L"Plain");
    EXPECT_FALSE(row(list, 0)->qualityVip()->IsVisible());
    EXPECT_TRUE(row(list, 0)->qualitySel()->IsVisible());
}

TEST_F(QualityList, HoveringInvertsTheBadgeAndWhitensLabelAndCheckMark) {
    // Checked so that the one row shows both the badge and the check mark.
    high.checked = true;
    AbstractPopListWindow* list = showSongQualityWindow({&standard, &high}, 600, 600, owner.GetHWND());
    const HWND window = list->GetHWND();
    dt::render(window);
    QualityListItem* item = row(list, 1);
    const RECT badge = item->qualityVip()->GetPos();
    // One pixel inside the corner hits the badge's fill and misses its text.
    const int bx = badge.left + 1;
    const int by = badge.top + 1;
    EXPECT_EQ(dt::render(window).rgb(bx, by), 0xFF410Fu) << "an accent badge";

    dt::moveTo(window, dt::centerOf(item));
    dt::pump();
    // Control colours carry an alpha byte, while rgb gives the painted pixel without one:
    // 0xFFFFFFFF here is 0xFFFFFF there.
    EXPECT_EQ(item->qualityVip()->GetBkColor(), 0xFFFFFFFFu);
    EXPECT_EQ(item->qualityVip()->GetTextColor(), 0xFFFF410Fu);
    EXPECT_EQ(item->qualityText()->GetTextColor(), 0xFFFFFFFFu);
    // The picture holds two cells 14 wide: the one from 14 to 28 is for hovering, the one from 0
    // to 14 for rest.
    EXPECT_EQ(std::wstring(item->qualitySel()->GetBkImage()),
              L"file='image\\chosen.png' source = '14,0,28,14'");
    const dt::Image hovered = dt::render(window);
    EXPECT_EQ(hovered.rgb(bx, by), 0xFFFFFFu) << "a white badge on the accent row";
    // Close to the row's top right corner, where the row's own background is painted.
    EXPECT_EQ(hovered.rgb(item->GetPos().right - 2, item->GetPos().top + 2), 0xFF410Fu);

    dt::leave(window);
    dt::pump();
    EXPECT_EQ(item->qualityVip()->GetBkColor(), 0xFFFF410Fu);
    EXPECT_EQ(item->qualityVip()->GetTextColor(), 0xFFFFFFFFu);
    EXPECT_EQ(item->qualityText()->GetTextColor(), 0xFF4A4A4Au);
    EXPECT_EQ(std::wstring(item->qualitySel()->GetBkImage()),
              L"file='image\\chosen.png' source = '0,0,14,14'");
}

TEST_F(QualityList, AChoiceIsReportedAndStoredOnlyWhenTheChangeSucceeded) {
    // Stored beforehand so that the analytics have a known quality to start from.
    CVSettingsCache::setVoiceQuality("l");
    AbstractPopListWindow* list = choose(1);
    const HWND window = list->GetHWND();
    ASSERT_EQ(tracked.size(), 1u);
    EXPECT_EQ(tracked[0].page, "popWindow");
    EXPECT_EQ(tracked[0].control, "changeQuality");
    EXPECT_EQ(tracked[0].properties, (std::map<std::string, std::string>{{"from", "l"}, {"to", "h"}}));
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].first, "h");
    EXPECT_EQ(CVSettingsCache::getVoiceQuality(), "l") << "nothing stored before the answer";
    EXPECT_TRUE(dt::pumpUntil([&] { return !alive(window); })) << "the list closes";
    // The list is gone but its handler still waits for the answer, so the handler cannot depend on
    // the window.
    EXPECT_EQ(QualityChangeHandler::liveCount(), 1);

    changes[0].second->onResult(0, 0, nullptr);
    EXPECT_EQ(CVSettingsCache::getVoiceQuality(), "h");
    EXPECT_EQ(scripts, std::vector<std::string>{"h"}) << "the settings page hears it";
    EXPECT_EQ(QualityChangeHandler::liveCount(), 0) << "freed after its one answer";
}

TEST_F(QualityList, ARefusalOpensThePromptItNeeds) {
    // Type 2 asks for the VIP prompt and type 3 for the song prompt with the current id, 42; the
    // other types listed open nothing.
    const struct {
        int type;
        std::vector<std::string> prompts;
    } cases[] = {{2, {"vip:0"}}, {3, {"song:42"}}, {0, {}}, {1, {}}, {5, {}}};
    for (const auto& c : cases) {
        CVSettingsCache::setVoiceQuality("l");
        prompts.shown.clear();
        // Both recorders must be empty before choose, or its wait would end at once on the
        // previous round's entries.
        changes.clear();
        tracked.clear();
        choose(2);
        ASSERT_EQ(changes.size(), 1u);
        EXPECT_EQ(changes[0].first, "s");
        // The handler frees itself during this call, so the stored pointer must not be used again.
        changes[0].second->onError(0, 0, c.type);
        EXPECT_EQ(prompts.shown, c.prompts) << c.type;
        EXPECT_EQ(CVSettingsCache::getVoiceQuality(), "l") << c.type;
        EXPECT_EQ(QualityChangeHandler::liveCount(), 0);
        dt::pump();
    }
    EXPECT_TRUE(scripts.empty());
}

TEST_F(QualityList, WithoutACurrentSongAChoiceDoesNothing) {
    currentSong.reset();
    AbstractPopListWindow* list = showSongQualityWindow({&standard, &high}, 600, 600, owner.GetHWND());
    // Called directly, without a click, so the outcome is there at once with no pumping. The
    // choice passes to the callee and is not freed here.
    onQualityChosen(new QualityChoice{list->GetHWND(), L"HIGH_QUALITY"});
    EXPECT_TRUE(tracked.empty());
    EXPECT_TRUE(changes.empty());
    EXPECT_TRUE(alive(list->GetHWND()));
}

// AddressSanitizer: the posted choice holds the list's handle; the list may be gone or hidden by then.
TEST_F(QualityList, AListGoneOrHiddenBeforeTheChoiceRunsIsLeftAlone) {
    // Both rounds expect the change to be requested all the same; they differ in whether the
    // window outlives the choice.
    for (bool destroyed : {true, false}) {
        changes.clear();
        AbstractPopListWindow* list = showSongQualityWindow({&standard, &high}, 600, 600, owner.GetHWND());
        const HWND window = list->GetHWND();
        auto* choice = new QualityChoice{window, L"NORMAL_QUALITY"};
        if (destroyed) {
            ::DestroyWindow(window);
        } else {
            const RECT r = rectOf(window);
            ::SetCursorPos(r.left + 5, r.top + 5);  // over it as it hides: its focus loss keeps it
            ::ShowWindow(window, SW_HIDE);
        }
        dt::pump();
        onQualityChosen(choice);
        dt::pump();
        ASSERT_EQ(changes.size(), 1u);
        EXPECT_EQ(changes[0].first, "l");
        EXPECT_EQ(alive(window), !destroyed) << "a hidden list is not closed";
        delete changes[0].second;  // no answer comes: the test drops it
        if (alive(window)) ::DestroyWindow(window);
    }
}

TEST(QualityCodes, RowNamesGiveTheirCodes) {
    EXPECT_EQ(qualityCodeOf(L"NORMAL_QUALITY"), "l");
    EXPECT_EQ(qualityCodeOf(L"HIGH_QUALITY"), "h");
    EXPECT_EQ(qualityCodeOf(L"LOSSLESS_QUALITY"), "s");
    // The match is case sensitive, and an unknown name gives an empty code.
    EXPECT_EQ(qualityCodeOf(L"high_quality"), "");
}
