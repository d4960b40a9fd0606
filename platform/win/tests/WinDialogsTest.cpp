// The save dialog: the proposed path comes back unless the chooser picks another or cancels, and a choice
// that does not fit the caller's buffer is refused rather than cut.
#include <gtest/gtest.h>

#include "WinDialogs.h"

namespace {

struct SaveCase {
    const char* name;
    bool installChooser;
    bool accept;
    std::wstring choice;
    BOOL expected;
    std::wstring path;  // in the buffer afterwards
};

void PrintTo(const SaveCase& c, std::ostream* os) { *os << c.name; }

class SaveDialog : public ::testing::TestWithParam<SaveCase> {
protected:
    void TearDown() override { plat::dialogs::setSaveChooser({}); }
};

TEST_P(SaveDialog, AnswersWithTheChoiceThatFits) {
    const SaveCase& c = GetParam();
    std::wstring seen;
    if (c.installChooser)
        plat::dialogs::setSaveChooser([&](HWND, std::wstring& path) {
            seen = path;
            if (!c.choice.empty()) path = c.choice;
            return c.accept;
        });
    wchar_t buffer[16] = L"/d/song.mp3";
    OPENFILENAMEW dialog;
    dialog.lpstrFile = buffer;
    dialog.nMaxFile = 16;
    EXPECT_EQ(GetSaveFileNameW(&dialog), c.expected);
    EXPECT_EQ(std::wstring(buffer), c.path);
    if (c.installChooser) {
        EXPECT_EQ(seen, L"/d/song.mp3");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SaveDialog,
    ::testing::Values(SaveCase{"no_chooser_keeps_the_proposal", false, true, L"", 1, L"/d/song.mp3"},
                      SaveCase{"another_path", true, true, L"/e/other.mp3", 1, L"/e/other.mp3"},
                      SaveCase{"cancelled", true, false, L"/e/other.mp3", 0, L"/d/song.mp3"},
                      // 16 characters with the terminator do not fit 16.
                      SaveCase{"too_long", true, true, L"/e/abcdefghij.mp", 0, L"/d/song.mp3"},
                      SaveCase{"exactly_fits", true, true, L"/e/abcdefghi.mp", 1, L"/e/abcdefghi.mp"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
