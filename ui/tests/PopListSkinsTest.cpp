// The pop lists' skins build, hold every control their code looks up by name, and give rows the sizes
// the lists are measured by.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cwchar>
#include <memory>
#include <string>
#include <vector>

#include "ShellUiTesting.h"
#include "testing/SkinTesting.h"

using namespace DuiLib;

namespace {

struct PopSkin {
    const char* label;
    const wchar_t* file;
    const wchar_t* rootClass;  // the row class a row skin's root is made as; null for a window skin
    std::vector<const wchar_t*> names;
    int rowHeight;  // rows: their fixed height
};

// Rows of the pop lists are custom controls: plain list rows stand in for them here.
class RowFactory : public IDialogBuilderCallback {
public:
    CControlUI* CreateControl(LPCTSTR className) override {
        for (const wchar_t* row : {L"PopListItem", L"QualityListItem", L"CommonPopItem"})
            if (wcscasecmp(className, row) == 0) {
                made = className;
                return new CListContainerElementUI;
            }
        return nullptr;
    }
    std::wstring made;
};

const PopSkin kPopSkins[] = {
    {"pop_list_window", L"xml\\pop_list_with_sub_menu_window.xml", nullptr, {L"list"}, 0},
    {"pop_list_item", L"xml\\pop_list_item.xml", L"PopListItem", {L"itemText", L"logo", L"tailLogo"}, 40},
    {"quality_list_item",
     L"xml\\quality_list_item.xml",
     L"QualityListItem",
     {L"qualityText", L"qualityVip", L"qualitySel"},
     30},
    {"country_code_window", L"xml\\country_code_window.xml", nullptr, {L"country_code_list"}, 0},
    {"common_pop_item", L"xml\\common_pop_item.xml", L"CommonPopItem", {L"itemText", L"tailLogo"}, 30},
};

void PrintTo(const PopSkin& skin, std::ostream* os) { *os << skin.label; }

class PopListSkins : public ::testing::TestWithParam<PopSkin> {
protected:
    void SetUp() override { shell_test::useShellResources(); }
};

}  // namespace

TEST_P(PopListSkins, BuildAndHoldEveryNamedControl) {
    const PopSkin& skin = GetParam();
    CPaintManagerUI manager;
    RowFactory factory;
    std::unique_ptr<CControlUI> root = dui::testing::buildSkin(skin.file, manager, &factory);
    ASSERT_NE(root, nullptr);
    EXPECT_THAT(dui::testing::missingControls(manager, root.get(), skin.names), ::testing::IsEmpty());
    if (skin.rootClass != nullptr) {
        EXPECT_EQ(factory.made, skin.rootClass);
        EXPECT_EQ(root->GetFixedHeight(), skin.rowHeight);
    }
}

INSTANTIATE_TEST_SUITE_P(Shell, PopListSkins, ::testing::ValuesIn(kPopSkins),
                         [](const ::testing::TestParamInfo<PopSkin>& info) {
                             return std::string(info.param.label);
                         });

TEST(PopListSkinFonts, TheCommonListHasItsRowFont) {
    shell_test::useShellResources();
    CPaintManagerUI manager;
    std::unique_ptr<CControlUI> root = dui::testing::buildSkin(L"xml\\country_code_window.xml", manager);
    ASSERT_NE(root, nullptr);
    EXPECT_NE(manager.GetFontInfo(1), manager.GetDefaultFontInfo());
}
