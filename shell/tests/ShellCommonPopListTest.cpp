// The sign-in window's country list on the shell's common pop window: rows in the order given (not the
// byte order a map would impose), the selected code marked once, shown and hidden on request, a clicked
// row handed to the owner's handler on the main thread, and the factory start-up installs.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "CVThreadPool.h"
#include "CommonPopItem.h"
#include "CommonPopWindow.h"
#include "ShellCommonPopList.h"
#include "ShellUiTesting.h"
#include "testing/DuiTesting.h"

namespace {

TEST(ShellCommonPopList, RowsKeepTheGivenOrderAndTheSelectedCodeIsMarkedOnce) {
    shell_test::useShellResources();
    CVThreadPool::GetInstance()->initMainThread(nullptr);
    shell_test::OwnerWindow owner;
    ASSERT_NE(owner.open(), nullptr);
    {
        std::vector<std::wstring> chosen;
        ShellCommonPopList list;
        list.create(owner.GetHWND(), [&chosen](const std::wstring& row) { chosen.push_back(row); });
        ASSERT_NE(list.window(), nullptr);
        // GB18030 order of the names: not the order of their UTF-8 bytes.
        const std::vector<std::pair<std::string, std::string>> rows = {
            {"阿根廷", "+54"}, {"中国", "+86"}, {"英国", "+44"}, {"中国澳门", "+86"}};
        list.setItemsFromMap(rows, L"+86");
        DuiLib::CListUI* shown = list.window()->list();
        ASSERT_EQ(shown->GetCount(), 4);
        const std::vector<std::wstring> texts = {L"阿根廷+54", L"中国+86", L"英国+44", L"中国澳门+86"};
        const std::vector<bool> marked = {false, true, false, false};
        for (int i = 0; i < 4; ++i) {
            auto* row = static_cast<CommonPopItem*>(shown->GetItemAt(i));
            ASSERT_NE(row->itemText(), nullptr);
            EXPECT_EQ(std::wstring(row->itemText()->GetText().GetData()), texts[i]) << i;
            EXPECT_EQ(row->tailLogo()->IsVisible(), marked[i]) << i;
        }
        list.popupAt({200, 150}, owner.GetHWND(), 160);
        EXPECT_TRUE(list.isVisible());
        list.hide();
        EXPECT_FALSE(list.isVisible());
        list.popupAt({200, 150}, owner.GetHWND(), 160);
        dui::testing::render(list.window()->GetHWND());
        dui::testing::click(list.window()->GetHWND(), dui::testing::centerOf(shown->GetItemAt(2)));
        EXPECT_TRUE(chosen.empty()) << "the choice runs later, from the main thread's queue";
        dui::testing::pump();
        EXPECT_EQ(chosen, std::vector<std::wstring>{L"英国+44"});
        EXPECT_FALSE(list.isVisible());
    }
    ::DestroyWindow(owner.GetHWND());
    dui::testing::pump();
}

// The window's height: its rows' height, cut at the limit the caller gives, or at the list's own 200
// pixels when the caller gives none.
TEST(ShellCommonPopList, TheWindowIsAtMostTheHeightTheCallerAllows) {
    shell_test::useShellResources();
    shell_test::OwnerWindow owner;
    ASSERT_NE(owner.open(), nullptr);
    {
        ShellCommonPopList list;
        list.create(owner.GetHWND(), {});
        ASSERT_NE(list.window(), nullptr);
        struct Case {
            int rows;
            int maxHeight;       // -1: popupAt, no limit given
            int expectedHeight;  // -1: the rows' own height
        };
        const Case cases[] = {
            {30, 100, 100}, {30, 0, 200}, {30, -1, 200}, {30, 400, 400}, {2, 400, -1}, {2, 10, 10},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(c.rows) + " rows, limit " + std::to_string(c.maxHeight));
            std::vector<std::pair<std::string, std::string>> rows;
            for (int i = 0; i < c.rows; ++i) rows.emplace_back("row", std::to_string(i));
            list.setItemsFromMap(rows, L"");
            DuiLib::CListUI* shown = list.window()->list();
            ASSERT_EQ(shown->GetCount(), c.rows);
            const RECT padding = shown->GetPadding();
            const int rowsHeight =
                shown->GetItemAt(0)->GetFixedHeight() * c.rows + padding.top + padding.bottom;
            if (c.maxHeight < 0)
                list.popupAt({200, 150}, owner.GetHWND(), 160);
            else
                list.popupAtMost({200, 150}, owner.GetHWND(), 160, c.maxHeight);
            ASSERT_TRUE(list.isVisible());
            RECT window{};
            ASSERT_TRUE(::GetWindowRect(list.window()->GetHWND(), &window));
            const int expected = c.expectedHeight < 0 ? rowsHeight : c.expectedHeight;
            EXPECT_EQ(window.bottom - window.top, DuiLib::CControlUI::Scale(expected));
            list.hide();
        }
    }
    ::DestroyWindow(owner.GetHWND());
    dui::testing::pump();
}

TEST(ShellCommonPopList, StartUpMakesTheShellsListTheOneTheWindowsGet) {
    installShellCommonPopList();
    EXPECT_NE(dynamic_cast<ShellCommonPopList*>(newCommonPopList().get()), nullptr);
    setCommonPopListFactory({});
    EXPECT_EQ(dynamic_cast<ShellCommonPopList*>(newCommonPopList().get()), nullptr);
}

}  // namespace
