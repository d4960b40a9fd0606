// The colour dialog: queued answers first, then the installed provider, else a cancel; the choice only
// written on an answer.
#include <gtest/gtest.h>

#include "WinColorDialog.h"

namespace {

// Each open() call fills a fresh CHOOSECOLORW with the caller's colour, passes it to ChooseColorW
// and copies rgbResult back whatever the outcome, so a cancel shows as an unchanged colour. The
// queue, the provider and the record of shown dialogs live outside the fixture, behind the
// plat::dialogs::color functions. TearDown resets them and installs an empty provider, so that no
// test leaves answers for the next.
class ColorDialogTest : public ::testing::Test {
protected:
    void TearDown() override {
        plat::dialogs::color::reset();
        plat::dialogs::color::setProvider({});
    }
    BOOL open(COLORREF& result) {
        CHOOSECOLORW dialog{};
        dialog.hwndOwner = reinterpret_cast<HWND>(0x10);
        dialog.rgbResult = result;
        dialog.lpCustColors = custom;
        dialog.Flags = CC_RGBINIT | CC_FULLOPEN | CC_ANYCOLOR;
        const BOOL chosen = ChooseColorW(&dialog);
        result = dialog.rgbResult;
        return chosen;
    }
    COLORREF custom[16] = {};
};

TEST_F(ColorDialogTest, QueuedAnswersThenTheProviderElseCancel) {
    COLORREF colour = RGB(1, 2, 3);
    EXPECT_FALSE(open(colour)) << "headless without a provider: cancelled";
    EXPECT_EQ(colour, RGB(1, 2, 3));

    std::vector<COLORREF> initials;
    plat::dialogs::color::setProvider([&](HWND, COLORREF initial, DWORD flags, COLORREF* customs) {
        initials.push_back(initial);
        // CC_RGBINIT (1), CC_FULLOPEN (2) and CC_ANYCOLOR (0x100) from open() add up to 0x103.
        EXPECT_EQ(flags, 0x103u);
        EXPECT_NE(customs, nullptr);
        return std::optional<COLORREF>(RGB(9, 9, 9));
    });
    plat::dialogs::color::queueAnswer(0xFF445566);
    plat::dialogs::color::queueCancel();
    EXPECT_TRUE(open(colour));
    EXPECT_EQ(colour, 0x445566u) << "the queued answer, without the high byte";
    EXPECT_FALSE(open(colour));
    EXPECT_EQ(colour, 0x445566u) << "a cancel writes nothing";
    EXPECT_TRUE(open(colour));
    EXPECT_EQ(colour, RGB(9, 9, 9));
    EXPECT_EQ(initials, std::vector<COLORREF>{0x445566u}) << "the provider only when nothing is queued";

    const auto shown = plat::dialogs::color::shown();
    // Cancelled dialogs are recorded too. Entry 1 is the first queued answer, and its initial
    // colour is the one the headless cancel left alone.
    ASSERT_EQ(shown.size(), 4u);
    EXPECT_EQ(shown[1].initial, RGB(1, 2, 3));
    EXPECT_EQ(shown[1].owner, reinterpret_cast<HWND>(0x10));
    EXPECT_FALSE(ChooseColorW(nullptr));
}

}  // namespace
