// On a real X display (Xvfb): the login manager shows the sign-in window over its owner, XTest clicks
// and keys sign in, the modal loop ends and the owner takes input again.
#include <gtk/gtk.h>

#include "FakeMainWindow.h"
#include "LoginWindowTesting.h"
#include "gtk/GtkPresenter.h"

// X11 last: its macros (None, Bool, Status) would break the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>

namespace login_test {
namespace {

// GDK's own connection is reused, so the fake input needs no second one to open and close.
Display* xdisplay() { return gdk_x11_display_get_xdisplay(gdk_display_get_default()); }

// Takes the control's centre from client to screen coordinates, then moves the pointer before
// pressing, since a button event carries no position. The -1 means the screen the pointer is on.
void xclick(HWND window, const wchar_t* name) {
    POINT p = dui::testing::centerOf(dui::testing::findControl(window, name));
    ClientToScreen(window, &p);
    XTestFakeMotionEvent(xdisplay(), -1, p.x, p.y, CurrentTime);
    XTestFakeButtonEvent(xdisplay(), 1, True, CurrentTime);
    XTestFakeButtonEvent(xdisplay(), 1, False, CurrentTime);
    XFlush(xdisplay());
}

// Presses each key without modifiers, so it suits only characters on a key's plain level, such as
// "tester" and "123456". For these the character code is also the keysym.
void xtype(const std::string& text) {
    for (char c : text) {
        const KeyCode code = XKeysymToKeycode(xdisplay(), static_cast<KeySym>(c));
        XTestFakeKeyEvent(xdisplay(), code, True, CurrentTime);
        XTestFakeKeyEvent(xdisplay(), code, False, CurrentTime);
    }
    XFlush(xdisplay());
}

void xreturn() {
    const KeyCode code = XKeysymToKeycode(xdisplay(), XK_Return);
    XTestFakeKeyEvent(xdisplay(), code, True, CurrentTime);
    XTestFakeKeyEvent(xdisplay(), code, False, CurrentTime);
    XFlush(xdisplay());
}

// The skin is given as XML text instead of a file name, so the owner needs no resource file.
class Owner : public DuiLib::WindowImplBase {
protected:
    const wchar_t* GetWindowClassName() const override { return L"LoginDisplayOwner"; }
    DuiLib::CDuiString GetSkinFolder() override { return L""; }
    DuiLib::CDuiString GetSkinFile() override {
        return L"<Window size=\"600,500\"><VerticalLayout bkcolor=\"#FFFFFFFF\"/></Window>";
    }
};

// Filled by the timer callback and read by the test afterwards, which clears it first.
std::vector<std::string> g_steps;

// The user, from inside the modal loop: once the window is on screen, sign in with the keyboard.
void userSignsIn(HWND, UINT, UINT_PTR timer, DWORD) {
    HWND login = dui::testing::findWindow(L"LoginWindow");
    // Returning before the timer is killed means trying again at the next tick, here and while the
    // window is not yet mapped.
    if (login == nullptr) return;
    GtkWidget* top = dui::gtk::toplevelOf(login);
    if (top == nullptr || !gtk_widget_get_mapped(top)) return;
    ::KillTimer(nullptr, timer);
    // The timer is already stopped: pumpUntil serves messages, and a live timer could start these
    // steps again from within.
    g_steps.push_back("shown");
    dui::testing::render(login);
    xclick(login, L"change_login_way");
    if (!dui::testing::pumpUntil([&] { return dui::testing::findControl(login, L"username")->IsVisible(); }))
        return;
    g_steps.push_back("manual page");
    dui::testing::render(login);
    xclick(login, L"username");
    // X input arrives later than it is sent, so typing waits for the focus; earlier keys could
    // land in another control.
    dui::testing::pumpUntil([&] {
        return DuiLib::CPaintManagerUI::FindManager(login)->GetFocus() ==
               dui::testing::findControl(login, L"username");
    });
    xtype("tester");
    // The whole name must be in before the next click moves the focus away.
    dui::testing::pumpUntil(
        [&] { return dui::testing::findControl(login, L"username")->GetText() == L"tester"; });
    xclick(login, L"userpassword");
    dui::testing::pumpUntil([&] {
        return DuiLib::CPaintManagerUI::FindManager(login)->GetFocus() ==
               dui::testing::findControl(login, L"userpassword");
    });
    xtype("123456");
    dui::testing::pumpUntil(
        [&] { return dui::testing::findControl(login, L"userpassword")->GetText() == L"123456"; });
    // Noted before Return, which may end the modal loop.
    g_steps.push_back("typed");
    xreturn();
}

TEST_F(LoginWindowTest, OnTheDisplayTheManagersModalWindowSignsInByKeyboardAndFreesItsOwner) {
    Owner owner;
    fakes::FakeMainWindow home;
    HWND ownerWindow = owner.Create(nullptr, L"Owner", DuiLib::UI_WNDSTYLE_FRAME, 0, 100, 100, 600, 500);
    ASSERT_NE(ownerWindow, nullptr);
    ASSERT_TRUE(dui::gtk::presenterInstalled());
    ::ShowWindow(ownerWindow, SW_SHOW);
    home.window = ownerWindow;
    setMainWindowControl(&home);
    signIn.makeWindow = [] { return std::make_unique<UserLoginWindow>(); };
    g_steps.clear();
    ::SetTimer(nullptr, 0, 50, &userSignsIn);
    // Blocks until the sign-in window closes, so the timer set above is what lets userSignsIn act
    // meanwhile.
    LoginManager::getInstance()->showLogin(&context, false);
    // Unhooked here because home is a local of this test.
    setMainWindowControl(nullptr);
    EXPECT_EQ(g_steps, (std::vector<std::string>{"shown", "manual page", "typed"}));
    EXPECT_EQ(context.results, std::vector<bool>{true});
    EXPECT_TRUE(LoginManager::getInstance()->isLogin());
    EXPECT_EQ(IniStore::getInfoString(USER_AUTH_TOKEN, ""), "at-login-3b8d20");
    EXPECT_TRUE(::IsWindowEnabled(ownerWindow)) << "the owner takes input again";
    // Fatal, since the next line indexes the first call.
    ASSERT_EQ(callsOf(kLoginApi).size(), 1u);
    // The request carries this text and not the digits that were typed.
    EXPECT_EQ(callsOf(kLoginApi)[0].modelText("password"), "e14fcd72fc01736928c70c08a0328de5");
    ::DestroyWindow(ownerWindow);
    drainMainThread();
}

}  // namespace
}  // namespace login_test
