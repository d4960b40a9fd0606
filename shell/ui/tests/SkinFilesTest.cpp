// Every skin of the shell builds and holds every control its window looks up by name.
#include <gtest/gtest.h>

#include <cwchar>
#include <memory>
#include <string>
#include <vector>

#include "ShellUiTesting.h"

using namespace DuiLib;

namespace {

// Each entry in the table below runs as its own test, so a control missing from one skin fails
// that skin alone.
struct SkinCase {
    // Returned unchanged as the test's name suffix, so it must be unique and hold only letters,
    // digits and underscores.
    const char* label;
    const wchar_t* file;
    std::vector<const wchar_t*> names;
};

// Stands in for the play bar's progress slider, which the views will bring.
class SliderFactory : public IDialogBuilderCallback {
public:
    // Class names are matched without regard to case. Stock controls are enough, since the tests
    // only ask whether a name is found, not how the control behaves.
    CControlUI* CreateControl(LPCTSTR className) override {
        if (wcscasecmp(className, L"MyPlaySlider") == 0) return new CSliderUI;
        // A row class has to be a container, so that the elements nested in the skin have a parent
        // to be added to and can be found by name.
        if (wcscasecmp(className, L"PopupListItemLCE") == 0) return new CListContainerElementUI;
        if (wcscasecmp(className, L"MenuListItemLCE") == 0) return new CListContainerElementUI;
        return nullptr;
    }
};

const SkinCase kSkins[] = {
    {"main",
     L"xml\\main.xml",
     {L"titlePanel",
      L"goBack",
      L"goForward",
      L"search",
      L"clearSearch",
      L"searchBtn",
      L"search_horizon",
      L"avatar",
      L"avatar_hold",
      L"userName",
      L"loginBtn",
      L"loginBtn_hold",
      L"minimode",
      L"refresh",
      L"settings",
      L"minbtn",
      L"maxbtn",
      L"restorebtn",
      L"closebtn",
      L"menu_list",
      L"Main_Body",
      L"playpanel",
      L"PlayPanel_PlaySong",
      L"PlayPanel_PauseSong",
      L"PlayPanel_SongPicture",
      L"PlayPanel_SongPicture_Shadow",
      L"PlayPanel_Title",
      L"PlayPanel_SubTitle",
      L"PlayPanel_SongQuality",
      L"myslider11",
      L"PlayPanel_Voice",
      L"PlayPanel_NoVoice",
      L"voice_panel",
      L"novoice_panel",
      L"voiceSlide",
      L"PlayPanel_Body",
      L"title_layout",
      L"PlayPanel_FavSong",
      L"PlayPanel_PlayList",
      L"PlayPanel_Lyric",
      L"wander_dislike",
      L"wander_cancel",
      L"PlayPanel_PlayMode_Cycle",
      L"PlayPanel_PlayMode_Single",
      L"PlayPanel_PlayMode_Random",
      L"PlayPanel_PlayEffects",
      L"PlayPanel_More",
      L"playbar_line",
      L"PlayPanel_PreSong",
      L"PlayPanel_NextSong"}},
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

// gtest finds this by argument-dependent lookup, so it must stay in the namespace of SkinCase;
// without it a failure would print the struct's raw bytes.
void PrintTo(const SkinCase& skin, std::ostream* os) { *os << skin.label; }

class SkinFiles : public ::testing::TestWithParam<SkinCase> {
protected:
    // The skins are named by paths relative to the resource folder, so that has to be set before a
    // test body builds one.
    void SetUp() override { shell_test::useShellResources(); }
};

}  // namespace

TEST_P(SkinFiles, BuildAndHoldEveryNamedControl) {
    const SkinCase& skin = GetParam();
    CPaintManagerUI manager;
    SliderFactory factory;
    CDialogBuilder builder;
    // Declared after the manager and the factory, so the tree is deleted first, while the manager
    // it was built with still exists.
    std::unique_ptr<CControlUI> root(builder.Create(skin.file, nullptr, &factory, &manager));
    ASSERT_NE(root, nullptr);
    // The search starts from the root in hand, as no window is attached to the manager. EXPECT
    // lets one run list every missing name; the message narrows each name character by character,
    // which suits ASCII names only.
    for (const wchar_t* name : skin.names)
        EXPECT_NE(manager.FindSubControlByName(root.get(), name), nullptr)
            << std::string(name, name + std::wcslen(name));
}

INSTANTIATE_TEST_SUITE_P(Shell, SkinFiles, ::testing::ValuesIn(kSkins),
                         [](const ::testing::TestParamInfo<SkinCase>& info) {
                             return std::string(info.param.label);
                         });

// The builder stores the window's attributes in the manager while it parses, so they can be read
// without creating a window. With no fixture here, the test sets the resource folder itself.
TEST(SkinWindows, MainSkinAsksForItsSizeFontsAndCaption) {
    shell_test::useShellResources();
    CPaintManagerUI manager;
    CDialogBuilder builder;
    std::unique_ptr<CControlUI> root(builder.Create(L"xml\\main.xml", nullptr, nullptr, &manager));
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(manager.GetInitSize().cx, 944);
    EXPECT_EQ(manager.GetInitSize().cy, 672);
    EXPECT_EQ(manager.GetCaptionRect().bottom, 80);
    EXPECT_GT(manager.GetSizeBox().left, 0);
    // GetFontInfo falls back to the default font for an id it does not know, so getting the
    // default's pointer means the skin does not define that id.
    for (int font : {1, 66, 67, 88, 111})
        EXPECT_NE(manager.GetFontInfo(font), manager.GetDefaultFontInfo()) << font;
}
