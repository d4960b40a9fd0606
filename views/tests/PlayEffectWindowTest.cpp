// The sound-effect window: placed centred 10 pixels above its button, one row per preset with the stored
// one checked, the accent look of a hovered row, a click that applies and stores its preset, and the
// focus loss it reports to its owner.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "EffectPopListItem.h"
#include "PlayEffectWindow.h"
#include "PlayQueueFixture.h"
#include "UserSettings.h"
#include "effect/EffectManager.h"
#include "effect/ReverbPreset.h"

using namespace DuiLib;
namespace dt = dui::testing;

namespace {

// Opens the sound-effect window over a test owner and checks its place, its rows and its answer to
// the mouse. The button is a loose control whose rectangle alone matters, as popup and placeAbove
// work out the window's position from it. A stored preset has to be written before open, since the
// window marks its row while it is built. Mouse moves and clicks go through the real window, and
// their results are read from the row controls, the stored value and the effect manager.
class PlayEffectWindowTest : public views_test::PlayQueueTest {
protected:
    void SetUp() override {
        PlayQueueTest::SetUp();
        button.SetPos(RECT{500, 600, 540, 640}, false);
    }
    // The window is destroyed first and the queue pumped, so that late messages still find the
    // object alive. Then the pointer is dropped, and the base fixture with the owner window goes
    // last. The check also covers a test in which no window was made.
    void TearDown() override {
        if (effect && ::IsWindow(effect->GetHWND())) ::DestroyWindow(effect->GetHWND());
        dt::pump();
        effect.reset();
        PlayQueueTest::TearDown();
    }
    void open() {
        effect = PlayEffectWindow::popup(&button, owner());
        ASSERT_NE(effect, nullptr);
        // Rendering lays the rows out, which gives them the positions that later mouse moves aim
        // at.
        dt::render(effect->GetHWND());
    }
    // The cast is unchecked, so the index must lie within the list.
    EffectPopListItem* row(int i) { return static_cast<EffectPopListItem*>(effect->list()->GetItemAt(i)); }

    CButtonUI button;  // the play bar's effect button, in the owner's client coordinates
    std::shared_ptr<PlayEffectWindow> effect;
};

// The left half of the mark's picture is for a row at rest. The right half, from 16 to 32, is the
// white one for a hovered row.
const wchar_t* const kChecked = L"file='image\\effect\\selected.png' source='0,0,16,16'";

}  // namespace

TEST_F(PlayEffectWindowTest, ItOpensCentredTenPixelsAboveTheButton) {
    open();
    RECT owner_{}, mine{};
    ::GetWindowRect(owner(), &owner_);
    ::GetWindowRect(effect->GetHWND(), &mine);
    const int width = mine.right - mine.left;
    const int height = mine.bottom - mine.top;
    // The button spans 500 to 540, so its centre is 500 + 20, and half the window's width is taken
    // off. The sum starts from the owner's window corner, which fits an owner whose client area
    // begins at that corner.
    EXPECT_EQ(mine.left, owner_.left + 500 + 20 - width / 2);
    EXPECT_EQ(mine.top, owner_.top + 600 - height - 10);
    EXPECT_EQ(::GetFocus(), effect->GetHWND());

    // This button is 30 wide, so the centre is now 100 + 15. The window is moved and not made
    // again, and its earlier width and height still apply.
    button.SetPos(RECT{100, 800, 130, 830}, false);
    PlayEffectWindow::placeAbove(effect.get(), &button, owner());
    ::GetWindowRect(effect->GetHWND(), &mine);
    EXPECT_EQ(mine.left, owner_.left + 100 + 15 - width / 2);
    EXPECT_EQ(mine.top, owner_.top + 800 - height - 10);
}

TEST_F(PlayEffectWindowTest, EveryPresetHasARowAndTheStoredOneIsChecked) {
    writePlayEffectValue(3);
    open();
    // The loop uses the row number as an index into the preset table, so the counts must agree
    // before it starts.
    ASSERT_EQ(effect->list()->GetCount(), static_cast<int>(kReverbPresetCount));
    for (int i = 0; i < effect->list()->GetCount(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(std::wstring(row(i)->GetName().GetData()), L"Reverb_" + std::to_wstring(i));
        EXPECT_EQ(std::wstring(row(i)->text()->GetText().GetData()), reverbPresets()[i].displayName);
        EXPECT_EQ(std::wstring(row(i)->logo()->GetBkImage()), EffectPopListItem::presetIcon(i, false));
        EXPECT_EQ(row(i)->tailLogo()->IsVisible(), i == 3);
    }
    EXPECT_STREQ(row(3)->tailLogo()->GetBkImage(), kChecked);
    EXPECT_EQ(effect->list()->GetCurSel(), 3);
}

TEST_F(PlayEffectWindowTest, AHoveredRowTurnsAccentWithWhiteTextAndBack) {
    open();
    const HWND hwnd = effect->GetHWND();
    dt::moveTo(hwnd, dt::centerOf(row(5)));
    dt::pump();
    EXPECT_EQ(row(5)->GetBkColor(), EffectPopListItem::kAccent);
    EXPECT_EQ(row(5)->text()->GetTextColor(), EffectPopListItem::kWhite);
    EXPECT_EQ(std::wstring(row(5)->logo()->GetBkImage()), EffectPopListItem::presetIcon(5, true));
    const dt::Image image = dt::render(hwnd);
    const RECT r = row(5)->GetPos();
    // The pixel lies near the row's top right corner, 4 in and 2 down, to read the background and
    // not the text.
    EXPECT_EQ(image.at(r.right - 4, r.top + 2), 0xFFFF410Fu) << "the row paints in the accent";

    // Moving on to the next row is what ends the hover on row 5.
    dt::moveTo(hwnd, dt::centerOf(row(6)));
    dt::pump();
    EXPECT_EQ(row(5)->GetBkColor(), EffectPopListItem::kWhite);
    EXPECT_EQ(row(5)->text()->GetTextColor(), EffectPopListItem::kGrey);
    EXPECT_EQ(std::wstring(row(5)->logo()->GetBkImage()), EffectPopListItem::presetIcon(5, false));

    dt::moveTo(hwnd, dt::centerOf(row(0)));  // the chosen row: its check mark turns white
    dt::pump();
    EXPECT_STREQ(row(0)->tailLogo()->GetBkImage(), L"file='image\\effect\\selected.png' source='16,0,32,16'");
}

TEST_F(PlayEffectWindowTest, AClickAppliesAndStoresThePreset) {
    // The stored preset differs from the one clicked, so both the new mark and the loss of the old
    // one can be seen.
    writePlayEffectValue(2);
    open();
    const HWND hwnd = effect->GetHWND();
    dt::moveTo(hwnd, dt::centerOf(row(7)));
    dt::click(hwnd, dt::centerOf(row(7)));
    dt::pump();
    EXPECT_EQ(readPlayEffectValue(), 7);
    EXPECT_TRUE(EffectManager::GetInstance()->initialised());
    EXPECT_EQ(EffectManager::GetInstance()->currentPreset(), 7);
    EXPECT_EQ(effect->list()->GetCurSel(), 7);
    EXPECT_FALSE(row(2)->tailLogo()->IsVisible()) << "the previous choice loses its mark";
    EXPECT_EQ(row(2)->text()->GetTextColor(), EffectPopListItem::kGrey);
    // The pointer still rests on the clicked row, which therefore keeps the white text of a
    // hovered one.
    EXPECT_EQ(row(7)->text()->GetTextColor(), EffectPopListItem::kWhite);
}

TEST_F(PlayEffectWindowTest, LosingTheFocusTellsTheOwner) {
    open();
    // Messages from opening the window are cleared away, so the count of one below belongs to the
    // focus loss alone.
    host->customMessages.clear();
    ::SendMessageW(effect->GetHWND(), WM_KILLFOCUS, reinterpret_cast<WPARAM>(owner()), 0);
    // The report is posted and not sent, so it reaches the owner only when the queue is pumped.
    dt::pump();
    EXPECT_EQ(postedToHost(PlayEffectWindow::kMsgFocusLost), 1u);
}
