// The confirm dialog (its faces, Enter and the buttons by type, the progress labels) and toasts (size
// from the text, centred over the owner, a new toast restarting the time).
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "CVToastManager.h"
#include "ConfirmFrame.h"
#include "ShellUiTesting.h"

using namespace DuiLib;
namespace dt = dui::testing;

namespace {

// Opens the confirm dialog and toasts over a real owner window and checks what they show, when
// they close and what the owner is told. The dialog reports a confirmed removal by posting this
// message to the owner, whose `posted` list the tests count; the import window reports through a
// callback instead. A toast's time runs on a timer of the owner, so the toast fixture answers that
// timer and tells the manager to hide. Both fixtures pump messages after closing windows, since
// closing and posting finish only there.
constexpr UINT kConfirmed = 1151;

// One ConfirmFrame serves the whole test, and its window is created anew by each open(). A window
// has to be gone before the next open(), which is why the loops below destroy it or wait for its
// end.
class ConfirmDialog : public ::testing::Test {
protected:
    void SetUp() override {
        shell_test::useShellResources();
        ASSERT_NE(owner.open(), nullptr);
    }
    void TearDown() override {
        // Many tests end with the dialog already closed, so the handle is checked before it is
        // destroyed.
        if (::IsWindow(frame.GetHWND())) ::DestroyWindow(frame.GetHWND());
        ::DestroyWindow(owner.GetHWND());
        dt::pump();
    }
    // The type is set once the window exists and before it is centred and shown, so the dialog
    // appears with its final face.
    HWND open(int type) {
        HWND window = frame.Create(owner.GetHWND(), L"ConfirmFrame", 0x10CF0000, 0x100);
        frame.setType(owner.GetHWND(), type);
        frame.CenterWindow();
        frame.ShowWindow(true, true);
        return window;
    }
    bool visible(const wchar_t* name) { return dt::findControl(frame.GetHWND(), name)->IsVisible(); }
    shell_test::OwnerWindow owner;
    ConfirmFrame frame;
};

}  // namespace

TEST_F(ConfirmDialog, EachTypeShowsItsOwnPanel) {
    struct Case {
        // Exactly one of the three panels is visible for each type, so a panel left over from
        // another type fails the case.
        int type;
        bool confirm, downloadTip, importTip;
    };
    for (const Case& c :
         {Case{0, true, false, false}, Case{1, false, true, false}, Case{2, false, false, true}}) {
        const HWND window = open(c.type);
        EXPECT_EQ(visible(L"music_confirm"), c.confirm) << c.type;
        EXPECT_EQ(visible(L"download_tip"), c.downloadTip) << c.type;
        EXPECT_EQ(visible(L"import_tip"), c.importTip) << c.type;
        ::DestroyWindow(window);
        dt::pump();
    }
}

TEST_F(ConfirmDialog, EnterAndTheButtonsConfirmOnlyTheRemovalAndOnlyOnce) {
    enum class Act { Enter, EnterTwice, Ok, CannotOk, Cancel, Close };
    struct Case {
        const char* label;
        int type;
        Act act;
        size_t posted;
    };
    const Case cases[] = {
        {"Enter on the removal", 0, Act::Enter, 1}, {"Enter twice on the removal", 0, Act::EnterTwice, 1},
        {"OK on the removal", 0, Act::Ok, 1},       {"cancel on the removal", 0, Act::Cancel, 0},
        {"close on the removal", 0, Act::Close, 0}, {"Enter on the import", 2, Act::Enter, 0},
        {"close on the import", 2, Act::Close, 0},  {"OK on the download tip", 1, Act::CannotOk, 0},
    };
    for (const Case& c : cases) {
        // The owner outlives the cases, so posts from an earlier one would be counted again
        // without this.
        owner.posted.clear();
        const HWND window = open(c.type);
        dt::pump();
        auto clickOn = [&](const wchar_t* name) {
            CControlUI* button = dt::findControl(window, name);
            // A failed ASSERT leaves only this lambda. The case goes on without a click, and the
            // wait for the window to close then fails as well.
            ASSERT_NE(button, nullptr) << c.label;
            // The button can sit hidden in the current face. It is shown and rendered first so
            // that it has a place to be clicked.
            button->SetVisible(true);
            dt::render(window);
            dt::click(window, dt::centerOf(button));
        };
        switch (c.act) {
            case Act::Enter:
                dt::key(window, VK_RETURN);
                break;
            case Act::EnterTwice:
                dt::key(window, VK_RETURN);
                // The dialog is already closing when the second Enter arrives, and the removal
                // must still be posted once, not twice.
                dt::key(window, VK_RETURN);
                break;
            case Act::Ok:
                clickOn(L"donwnload_ok_btn");
                break;
            case Act::CannotOk:
                clickOn(L"cannot_download_ok_btn");
                break;
            case Act::Cancel:
                clickOn(L"download_cancel_btn");
                break;
            case Act::Close:
                clickOn(L"confirm_close_btn");
                break;
        }
        EXPECT_TRUE(dt::pumpUntil([&] { return !::IsWindow(window); })) << c.label;
        // The window may be gone before its post has been handled, so the queue is emptied before
        // counting.
        dt::pump();
        EXPECT_EQ(owner.count(kConfirmed), c.posted) << c.label;
    }
}

TEST_F(ConfirmDialog, ProgressShowsDoneOfTotalAndCutsALongPathTo430) {
    // Every character is 10 pixels wide here, which makes the widths below exact: "3/10" is 4
    // characters and 40 pixels, 60 letters are 600 and are cut to 430, and "short" is 50.
    dt::FixedAdvanceText text(10);
    open(2);
    frame.setProgress(10, 3, std::wstring(60, L'p'));
    auto* num = static_cast<CLabelUI*>(dt::findControl(frame.GetHWND(), L"confirm_text_num"));
    auto* path = static_cast<CLabelUI*>(dt::findControl(frame.GetHWND(), L"confirm_text_path"));
    EXPECT_EQ(num->GetText(), L"3/10");
    EXPECT_EQ(num->GetFixedWidth(), 40);
    EXPECT_EQ(path->GetFixedWidth(), 430) << "a 600-pixel path";
    frame.setProgress(10, 4, L"short");
    EXPECT_EQ(path->GetFixedWidth(), 50) << "the width follows the text down again";
}

TEST_F(ConfirmDialog, WithoutAnOwnerTheTypeIsNotTaken) {
    frame.Create(owner.GetHWND(), L"ConfirmFrame", 0x10CF0000, 0x100);
    // With a null owner the call is ignored as a whole: the type stays 0 and the removal panel
    // stays up, although type 2 was asked for.
    frame.setType(nullptr, 2);
    EXPECT_EQ(frame.type(), 0);
    EXPECT_TRUE(visible(L"music_confirm"));
}

// The import's progress window: the import face over the parent, progress shown, closed by the importer
// without a notice, closed by the user with one, and destroyed when the importer lets go while it is open.
TEST_F(ConfirmDialog, TheImportProgressWindowTellsOnlyOfTheUsersClose) {
    enum class End { ByImporter, ByCloseButton, ByEnter, ByLettingGo };
    const struct {
        const char* label;
        End end;
        int notices;
    } cases[] = {{"closed by the importer", End::ByImporter, 0},
                 {"closed with the close button", End::ByCloseButton, 1},
                 {"closed with Enter", End::ByEnter, 1},
                 {"let go while open", End::ByLettingGo, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // The callback holds this counter by reference, so the view has to be released inside the
        // same pass of the loop, as it is at the end.
        int notices = 0;
        std::shared_ptr<CVImportProgressView> view =
            ConfirmFrame::makeImportProgress(owner.GetHWND(), [&] { ++notices; });
        ASSERT_NE(view, nullptr);
        // This local hides the fixture's own `frame`, whose window is never created in this test.
        auto* frame = dynamic_cast<ConfirmFrame*>(view.get());
        ASSERT_NE(frame, nullptr);
        const HWND window = frame->GetHWND();
        EXPECT_TRUE(::IsWindowVisible(window));
        wchar_t title[64] = {};
        ::GetWindowTextW(window, title, 64);
        EXPECT_EQ(std::wstring(title), L"CVImport_Confirm");
        EXPECT_EQ(frame->type(), 2);
        EXPECT_TRUE(dt::findControl(window, L"import_tip")->IsVisible());
        view->setProgress(10, 3, L"/music/a.mp3");
        EXPECT_EQ(static_cast<CLabelUI*>(dt::findControl(window, L"confirm_text_num"))->GetText(), L"3/10");
        dt::pump();
        switch (c.end) {
            case End::ByImporter:
                view->close();
                break;
            case End::ByCloseButton: {
                CControlUI* button = dt::findControl(window, L"confirm_close_btn");
                button->SetVisible(true);
                dt::render(window);
                dt::click(window, dt::centerOf(button));
                break;
            }
            case End::ByEnter:
                dt::key(window, VK_RETURN);
                break;
            case End::ByLettingGo:
                view.reset();
                // Checked before any pumping: releasing the last reference destroys the window at
                // once, while the other endings may need the queue.
                EXPECT_FALSE(::IsWindow(window));
                break;
        }
        EXPECT_TRUE(dt::pumpUntil([&] { return !::IsWindow(window); }));
        // The importer may let go only now, after the window has gone.
        view.reset();
        dt::pump();
        EXPECT_EQ(notices, c.notices);
        // Closing the import, even with Enter, is told through the callback and never as a
        // confirmed removal.
        EXPECT_EQ(owner.count(kConfirmed), 0u);
    }
}

namespace {

// Stands in for the main window around a CVToastManager: the owner receives the timer messages and
// the fixture passes the toast's own on. Each test picks the showing time through makeManager, so
// a test about time can use a short one and the others a long one.
class Toasts : public ::testing::Test {
protected:
    void SetUp() override {
        shell_test::useShellResources();
        ASSERT_NE(owner.open(200, 100), nullptr);
    }
    void TearDown() override {
        // The manager works on the owner's window handle, so it goes while that window still
        // exists.
        manager.reset();
        ::DestroyWindow(owner.GetHWND());
        dt::pump();
    }
    void makeManager(UINT showMs) {
        manager = std::make_unique<CVToastManager>(owner.GetHWND(), showMs);
        owner.onTimer = [this](UINT_PTR id) {
            // The owner may get other timers, and only the toast's own may hide it. A window timer
            // repeats until it is killed, so it is stopped before hiding.
            if (id != CVToastManager::kTimerId) return;
            ::KillTimer(owner.GetHWND(), id);
            manager->hide();
        };
    }
    shell_test::OwnerWindow owner;
    std::unique_ptr<CVToastManager> manager;
};

}  // namespace

TEST_F(Toasts, ATextOf100PixelsMakesA160By145ToastCentredOverTheOwner) {
    dt::FixedAdvanceText text(10);
    makeManager(2000);
    manager->show(L"0123456789");
    const HWND toast = manager->toastWindow();
    ASSERT_NE(toast, nullptr);
    RECT r{};
    ::GetWindowRect(toast, &r);
    // Ten characters of 10 pixels make a text of 100, and the toast adds 60 to that. The height of
    // 145 does not come from the text's width.
    EXPECT_EQ(r.right - r.left, 160);
    EXPECT_EQ(r.bottom - r.top, 145);
    RECT o{};
    ::GetWindowRect(owner.GetHWND(), &o);
    EXPECT_EQ(r.left, o.left + (o.right - o.left - 160) / 2);
    EXPECT_EQ(r.top, o.top + (o.bottom - o.top - 145) / 2);
    EXPECT_TRUE(::IsWindowVisible(toast));
    EXPECT_EQ(dt::findControl(toast, L"tip_text")->GetText(), L"0123456789");
}

TEST_F(Toasts, ANewToastReplacesTheTextAndRestartsTheTime) {
    using Clock = std::chrono::steady_clock;
    // With 400 ms per toast and 300 already gone, a timer that was not restarted would hide the
    // second text after about 100 ms.
    makeManager(400);
    manager->show(L"first");
    const HWND toast = manager->toastWindow();
    // Most of the first toast's time passes before the second arrives.
    dt::pumpUntil([] { return false; }, std::chrono::milliseconds(300));
    ASSERT_TRUE(::IsWindowVisible(toast));
    // Read before show(), so the measured time can't come out shorter than the toast's own. The
    // check allows 10 ms for timer and clock differences.
    const auto second = Clock::now();
    manager->show(L"second");
    EXPECT_EQ(manager->toastWindow(), toast) << "one toast window, reused";
    ASSERT_TRUE(dt::pumpUntil([&] { return !::IsWindowVisible(toast); }));
    EXPECT_GE(Clock::now() - second, std::chrono::milliseconds(390));
    EXPECT_EQ(dt::findControl(toast, L"tip_text")->GetText(), L"second");
    EXPECT_TRUE(::IsWindow(toast)) << "kept hidden for the next toast";
}

TEST_F(Toasts, TheToastDrawsWhiteTextOnADarkPanel) {
    makeManager(2000);
    manager->show(L"已添加到我喜欢");
    const dt::Image image = dt::render(manager->toastWindow());
    ASSERT_EQ(image.height, 145);
    // Row 72 is the middle of the 145, and x = 12 lies left of the text. The mask keeps the blue
    // channel, which is low on a dark panel.
    EXPECT_LT(image.rgb(12, 72) & 0xFF, 0x40u) << "dark panel";
    // The sampled panel colour serves as background and 10 pixels are left off at each side, so
    // the toast's edges don't count as text.
    const RECT ink = image.inkBox({10, 10, image.width - 10, image.height - 10}, image.at(12, 72));
    EXPECT_GT(ink.right - ink.left, 40) << "the text";
    EXPECT_GT(ink.top, 40) << "centred vertically";
}
