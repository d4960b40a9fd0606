// What keeps a pop-up between shows learns of its window's end however it came: Escape in it, the window
// manager's close, its owner's end. A drop-down the holder keeps (the common pop window) and a pop list
// that deletes itself alike: the holder answers as empty, never reaching a window or an object that is
// gone, and the next opening makes a new window.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "AbstractPopListWindow.h"
#include "CVThreadPool.h"
#include "CommonPopWindow.h"
#include "HeldWindow.h"
#include "PopListItemInfo.h"
#include "ShellUiTesting.h"

namespace dt = dui::testing;

namespace {

enum class End { Escape, WindowManager, OwnerGone };

// Ends the window as the user or the desktop would.
void endWindow(HWND window, HWND owner, End end) {
    switch (end) {
        case End::Escape:
            ::SetFocus(window);
            dt::key(window, VK_ESCAPE);
            break;
        case End::WindowManager:
            // What the presenter sends for the window manager's close request.
            ::SendMessageW(window, WM_CLOSE, 0, 0);
            break;
        case End::OwnerGone:
            ::DestroyWindow(owner);
            break;
    }
    dt::pump();
}

class HeldWindows : public ::testing::TestWithParam<End> {
protected:
    void SetUp() override {
        shell_test::useShellResources();
        CVThreadPool::GetInstance()->initMainThread(nullptr);
        ASSERT_NE(owner.open(), nullptr);
    }
    void TearDown() override {
        if (::IsWindow(owner.GetHWND())) ::DestroyWindow(owner.GetHWND());
        dt::pump();
    }
    AbstractPopListWindow* popList() {
        PopListItemInfo row(L"row0", L"Row", L"", "", nullptr);
        return showPopList(L"PopListWithSubMenuWindow", {&row}, 200, 200, 3, owner.GetHWND(), false, 0);
    }

    shell_test::OwnerWindow owner;
};

TEST_P(HeldWindows, AKeptDropDownIsLetGoOnceItsWindowEnded) {
    HeldWindow<CommonPopWindow> held;
    EXPECT_FALSE(held) << "empty before anything is held";
    held.hold(CommonPopWindow::create(owner.GetHWND(), {}));
    ASSERT_TRUE(held);
    held->setItems({L"播放", L"删除"}, -1, L"", 65);
    held->popupAt({300, 200}, owner.GetHWND(), 65);
    const HWND first = held.window();
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(held.shown());

    endWindow(first, owner.GetHWND(), GetParam());
    EXPECT_FALSE(::IsWindow(first));
    EXPECT_FALSE(held);
    EXPECT_EQ(held.get(), nullptr);
    EXPECT_EQ(held.window(), nullptr);
    EXPECT_FALSE(held.shown());

    // The next opening makes a new window.
    if (!::IsWindow(owner.GetHWND())) {
        ASSERT_NE(owner.open(), nullptr);
    }
    held.hold(CommonPopWindow::create(owner.GetHWND(), {}));
    ASSERT_TRUE(held);
    EXPECT_NE(held.window(), first);
    held.reset();
    EXPECT_FALSE(held);
}

TEST_P(HeldWindows, ASelfDeletingPopListIsForgottenOnceItsWindowEnded) {
    HeldWindow<AbstractPopListWindow> held;
    AbstractPopListWindow* list = popList();
    ASSERT_NE(list, nullptr);
    held.watch(list);
    const HWND first = held.window();
    ASSERT_EQ(first, list->GetHWND());

    // The list deletes itself with its window: the holder must not reach it afterwards (the sanitizer
    // would tell).
    endWindow(first, owner.GetHWND(), GetParam());
    EXPECT_FALSE(::IsWindow(first));
    EXPECT_FALSE(held);
    EXPECT_EQ(held.get(), nullptr);
    EXPECT_EQ(held.window(), nullptr);
    held.reset();  // nothing left to destroy
    EXPECT_FALSE(held);
}

INSTANTIATE_TEST_SUITE_P(Ends, HeldWindows,
                         ::testing::Values(End::Escape, End::WindowManager, End::OwnerGone),
                         [](const ::testing::TestParamInfo<End>& info) {
                             switch (info.param) {
                                 case End::Escape:
                                     return std::string("Escape");
                                 case End::WindowManager:
                                     return std::string("WindowManager");
                                 case End::OwnerGone:
                                     return std::string("OwnerGone");
                             }
                             return std::string();
                         });

// A window's life as its holders see it: made with the window, expired once the window is gone.
TEST(WindowLife, ExpiresWithTheWindow) {
    shell_test::useShellResources();
    shell_test::OwnerWindow window;
    EXPECT_TRUE(window.WindowLife().expired()) << "no window yet";
    ASSERT_NE(window.open(), nullptr);
    const std::weak_ptr<const void> life = window.WindowLife();
    EXPECT_FALSE(life.expired());
    ::DestroyWindow(window.GetHWND());
    EXPECT_TRUE(life.expired());
    EXPECT_TRUE(window.WindowLife().expired());
}

}  // namespace
