// The more-operations list: the rows of each form by sign-in, created lists and the song's local state,
// the download row's picture, the options each form sets, and the tray form kept inside the work area.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MoreOperateWindow.h"
#include "PopListItem.h"
#include "PopListTestSupport.h"
#include "ShellUiTesting.h"

using namespace DuiLib;
namespace dt = dui::testing;
using namespace pop_test;

namespace {

// Every test here starts signed in as user 1 with an open owner window. The session and the click
// handler are process-wide slots holding plain pointers, and the tests point them at members of
// this fixture. A test may therefore change the account after SetUp and the next list sees it, but
// both slots must be emptied before the fixture goes.
class MoreOperations : public ::testing::Test {
protected:
    void SetUp() override {
        shell_test::useShellResources();
        account.setUserId("1");
        setUserSession(&account);
        ASSERT_NE(owner.open(), nullptr);
    }
    void TearDown() override {
        // Emptied first, so that nothing run by the destroys below can reach the recorder or the
        // account.
        setPopListClickHandler(nullptr);
        setUserSession(nullptr);
        // The search starts afresh after each destroy, so no handle from before a destroy is used
        // again and lists left by a failed test go too.
        for (HWND w = dt::findWindow(L"PopListWindow"); w != nullptr; w = dt::findWindow(L"PopListWindow"))
            ::DestroyWindow(w);
        ::DestroyWindow(owner.GetHWND());
        // Work posted by the destroys runs here, while the fixture's members still exist.
        dt::pump();
    }
    fakes::FakeUserSession account;  // signed in
    shell_test::OwnerWindow owner;
    RecordingClicks clicks;
};

// Compared as whole strings, so the spacing counts: the downloaded picture has spaces around the
// second equals sign and this one has none.
const wchar_t* const kDownload = L"file='image\\popwindow\\popwindow_download_normal.png' source='0,0,24,24'";
const wchar_t* const kDownloaded =
    L"file='image\\popwindow\\popwindow_download_ok_normal.png' source = '0,0,24,24'";

}  // namespace

// Rows are compared by name and in order. Signing in and having lists are both needed for the add
// row: "bar, signed out" has a list and still lacks it. Local only cuts a list row down to playing
// and deleting, and the tray form ignores every flag.
TEST_F(MoreOperations, EachFormShowsItsRows) {
    using Rows = std::vector<std::wstring>;
    const struct {
        const char* label;
        int kind;
        bool signedIn;
        bool lists;
        bool local;
        bool localOnly;
        Rows rows;
    } cases[] = {
        {"bar, lists",
         0,
         true,
         true,
         false,
         false,
         {L"roamSong", L"donwloadSong", L"AddSongToUserCollect", L"commentSong"}},
        {"bar, signed in, no lists",
         0,
         true,
         false,
         false,
         false,
         {L"roamSong", L"donwloadSong", L"commentSong"}},
        {"bar, signed out", 0, false, true, false, false, {L"roamSong", L"donwloadSong", L"commentSong"}},
        {"whole list", 1, true, true, false, false, {L"clear_playlist", L"donwloadAllSong"}},
        {"row, local only", 2, true, true, true, true, {L"playSong", L"deleteFromList"}},
        {"row, lists, local",
         2,
         true,
         true,
         true,
         false,
         {L"playSong", L"roamSong", L"donwloadSong", L"deleteFromList", L"AddSongToUserCollect",
          L"commentSong"}},
        {"row, signed out",
         2,
         false,
         false,
         false,
         false,
         {L"playSong", L"roamSong", L"donwloadSong", L"deleteFromList", L"commentSong"}},
        {"tray", 3, false, false, false, false, {L"showMainWindow", L"exitCrvoClient"}},
        {"tray, signed in", 3, true, true, true, true, {L"showMainWindow", L"exitCrvoClient"}},
    };
    for (const auto& c : cases) {
        // An empty id stands for signed out. The account is shared by all cases, so each one sets
        // the id and the lists anew.
        account.setUserId(c.signedIn ? "1" : "");
        account.createdCollects.clear();
        if (c.lists) account.createdCollects = {{"7", "Road trip"}};
        AbstractPopListWindow* list =
            showMoreOperateWindow(c.kind, 600, 600, 3, owner.GetHWND(), &clicks, c.local, c.localOnly);
        ASSERT_NE(list, nullptr) << c.label;
        EXPECT_EQ(rowNames(list->list()), c.rows) << c.label;
        // The handler passed to the call becomes the process-wide one.
        EXPECT_EQ(popListClickHandler(), &clicks);
        for (int i = 0; i < list->list()->GetCount(); ++i) {
            auto* row = static_cast<PopListItem*>(list->list()->GetItemAt(i));
            EXPECT_TRUE(row->logo()->IsVisible()) << c.label;
            // Only the row that adds to a user's list may open a sub-menu.
            EXPECT_EQ(row->hasSubMenu, row->GetName() == L"AddSongToUserCollect") << c.label;
            if (row->GetName() == L"donwloadSong") {
                // The picture depends on the song's local flag, not on the form: "row, lists,
                // local" expects the downloaded one.
                EXPECT_EQ(std::wstring(row->logo()->GetBkImage()), c.local ? kDownloaded : kDownload)
                    << c.label;
            }
        }
        // Kinds 1 and 2 keep their owner as companion; 0, 1 and 2 are passive and hide after a click.
        EXPECT_EQ(list->isPassive(), c.kind != 3) << c.label;
        EXPECT_FALSE(list->closesOnClick());
        EXPECT_EQ(list->companionWindow(), c.kind == 1 || c.kind == 2 ? owner.GetHWND() : nullptr) << c.label;
        ::DestroyWindow(list->GetHWND());
        // Whatever the closed list posted is done before the next case opens its own.
        dt::pump();
    }
}

// Normally the top is the pointer's y less the height: 600 - 88 = 512 in the middle case. Where
// that leaves the work area the list flips to the other side of the pointer instead of sliding
// along the edge. At x 1590 the right end would be 1740, so the left becomes 1590 - 150 = 1440,
// not the 1450 that sliding would give. At y 40 the top would be -48, so the list hangs down from
// 40.
TEST_F(MoreOperations, TheTrayFormStaysInsideTheWorkAreaAndTakesTheFocus) {
    // The tray form is 150 x 88 and opens with its bottom-left corner on the pointer.
    const struct {
        const char* label;
        RECT work;
        POINT point;
        POINT topLeft;
    } cases[] = {
        {"bottom right", {0, 0, 1600, 1200}, {1590, 1190}, {1440, 1102}},
        {"top left", {0, 0, 1600, 1200}, {5, 5}, {5, 5}},
        {"top right", {0, 0, 1600, 1200}, {1590, 5}, {1440, 5}},
        {"bottom left", {0, 0, 1600, 1200}, {5, 1190}, {5, 1102}},
        {"middle", {0, 0, 1600, 1200}, {800, 600}, {800, 512}},
        {"work area below a top panel", {0, 30, 1600, 1200}, {800, 40}, {800, 40}},
    };
    for (const auto& c : cases) {
        // One monitor, whose work area may be smaller than its bounds; the last case keeps 30
        // pixels at the top free.
        plat::windows::setMonitors({{{0, 0, 1600, 1200}, c.work, true}});
        AbstractPopListWindow* list =
            showMoreOperateWindow(3, c.point.x, c.point.y, 4, nullptr, &clicks, false, false);
        ASSERT_NE(list, nullptr) << c.label;
        const RECT r = rectOf(list->GetHWND());
        EXPECT_EQ(r.left, c.topLeft.x) << c.label;
        EXPECT_EQ(r.top, c.topLeft.y) << c.label;
        EXPECT_EQ(r.right - r.left, 150);
        EXPECT_EQ(r.bottom - r.top, 88);
        EXPECT_TRUE(r.left >= c.work.left && r.right <= c.work.right && r.top >= c.work.top &&
                    r.bottom <= c.work.bottom)
            << c.label;
        // The tray form is opened without an owner here, yet must hold both the focus and the
        // foreground.
        EXPECT_EQ(::GetFocus(), list->GetHWND());
        EXPECT_EQ(::GetForegroundWindow(), list->GetHWND());
        EXPECT_NE(::GetWindowLongW(list->GetHWND(), GWL_EXSTYLE) & WS_EX_TOPMOST, 0);
        ::DestroyWindow(list->GetHWND());
        dt::pump();
    }
}

// The whole-list form has two rows, so index 1 is the download row.
TEST_F(MoreOperations, ARowClickReachesTheCallersHandlerByItsId) {
    AbstractPopListWindow* list =
        showMoreOperateWindow(1, 600, 600, 3, owner.GetHWND(), &clicks, false, false);
    // Kept so that the checks after the click ask about the window and never touch the list
    // object.
    const HWND window = list->GetHWND();
    dt::render(window);
    dt::click(window, dt::centerOf(list->list()->GetItemAt(1)));
    dt::pump();
    EXPECT_EQ(clicks.names, std::vector<std::wstring>{L"donwloadAllSong"});
    EXPECT_FALSE(::IsWindowVisible(window)) << "hidden for its owner";
    EXPECT_TRUE(alive(window));
}
