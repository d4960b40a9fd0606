// Every skin of the shell builds and holds every control its window looks up by name.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cwchar>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "ShellUiTesting.h"
#include "testing/PlayBarControls.h"
#include "testing/SkinTesting.h"

using namespace DuiLib;

namespace {

// Builds each listed skin and fails when a control its window looks up by name is absent. A table
// of cases feeds one parameterized test: the label names the generated test, while the file and
// names drive the build and the lookup. Classes the toolkit does not supply come from a factory
// passed to the build. A separate test builds the main skin without that factory and reads the
// window settings the skin leaves on its paint manager. Both set up the shell's resources first,
// because the skin paths are relative.
struct SkinCase {
    const char* label;
    const wchar_t* file;
    std::vector<const wchar_t*> names;
};

// Stands in for the play bar's progress slider, which the views will bring.
class SliderFactory : public IDialogBuilderCallback {
public:
    // Names are compared without regard to case. Each match returns a new control that is not kept
    // here, so it passes to the caller.
    CControlUI* CreateControl(LPCTSTR className) override {
        if (wcscasecmp(className, L"MyPlaySlider") == 0) return new CSliderUI;
        if (wcscasecmp(className, L"PopupListItemLCE") == 0) return new CListContainerElementUI;
        if (wcscasecmp(className, L"MenuListItemLCE") == 0) return new CListContainerElementUI;
        return nullptr;
    }
};

// The main skin's own names, then the play bar's.
std::vector<const wchar_t*> withPlayBar(std::vector<const wchar_t*> names) {
    // The parameter is a copy, so the caller's list stays as it was.
    names.insert(names.end(), std::begin(shell_test::kPlayBarControls),
                 std::end(shell_test::kPlayBarControls));
    return names;
}

// Labels become test name suffixes, so they must be unique and use letters, digits and
// underscores.
const SkinCase kSkins[] = {
    {"main", L"xml\\main.xml",
     withPlayBar({L"titlePanel", L"goBack",         L"goForward",  L"search",      L"clearSearch",
                  L"searchBtn",  L"search_horizon", L"avatar",     L"avatar_hold", L"userName",
                  L"loginBtn",   L"loginBtn_hold",  L"minimode",   L"refresh",     L"settings",
                  L"minbtn",     L"maxbtn",         L"restorebtn", L"closebtn",    L"menu_list",
                  L"Main_Body",  L"playpanel"})},
    {"confirm_frame",
     L"xml\\confirm_frame.xml",
     {L"music_confirm", L"download_tip", L"import_tip", L"confirm_text_num", L"confirm_text_path",
      L"confirm_close_btn", L"donwnload_ok_btn", L"cannot_download_ok_btn", L"download_cancel_btn",
      L"cannot_download_cancel_btn"}},
    {"toast", L"xml\\toast.xml", {L"toast_window", L"tip_text"}},
    {"popup_wnd", L"xml\\popup_wnd.xml", {L"popList"}},
    {"popup_list_item", L"xml\\popup_list_item.xml", {L"beforeImg", L"itemText", L"afterImg"}},
    {"slider_time_block", L"xml\\slider_time_block.xml", {L"sliderblock"}},
    {"default_list_item",
     L"xml\\default_list_item.xml",
     {L"itemText", L"itemIcon", L"local_music_num", L"local_music_num_control", L"itemTail1", L"itemTail2",
      L"gifStatus"}},
};

// GoogleTest finds this by argument lookup, so it must stay in the namespace of SkinCase; without
// it a failure prints raw bytes.
void PrintTo(const SkinCase& skin, std::ostream* os) { *os << skin.label; }

class SkinFiles : public ::testing::TestWithParam<SkinCase> {
protected:
    void SetUp() override { shell_test::useShellResources(); }
};

}  // namespace

TEST_P(SkinFiles, BuildAndHoldEveryNamedControl) {
    const SkinCase& skin = GetParam();
    // Declared before root, so the controls are destroyed while their manager still exists.
    CPaintManagerUI manager;
    SliderFactory factory;
    std::unique_ptr<CControlUI> root = dui::testing::buildSkin(skin.file, manager, &factory);
    ASSERT_NE(root, nullptr);
    // The matcher prints the missing names when it fails.
    EXPECT_THAT(dui::testing::missingControls(manager, root.get(), skin.names), ::testing::IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Shell, SkinFiles, ::testing::ValuesIn(kSkins),
                         [](const ::testing::TestParamInfo<SkinCase>& info) {
                             return std::string(info.param.label);
                         });

TEST(SkinWindows, MainSkinAsksForItsSizeFontsAndCaption) {
    shell_test::useShellResources();
    CPaintManagerUI manager;
    std::unique_ptr<CControlUI> root = dui::testing::buildSkin(L"xml\\main.xml", manager);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(manager.GetInitSize().cx, 944);
    EXPECT_EQ(manager.GetInitSize().cy, 672);
    EXPECT_EQ(manager.GetCaptionRect().bottom, 80);
    EXPECT_GT(manager.GetSizeBox().left, 0);
    // An unknown id falls back to the default font's info, so a different pointer shows that the
    // skin registered this id itself.
    for (int font : {1, 66, 67, 88, 111})
        EXPECT_NE(manager.GetFontInfo(font), manager.GetDefaultFontInfo()) << font;
}
