// What the network layer's sign-in asks of the program above it: the login window, the mini player's
// window (owner of a login asked for from mini mode), the daily sign-in receiver and the crash
// reporter's prefix. The account windows implement it and the program registers them at start-up; until
// then a headless stand-in answers: there is no window and nobody hears the daily sign-in.
#pragma once

#include <memory>
#include <string>

#include "WinBase.h"

class CVGatuCallBack;

// The object a caller of LoginManager::showLogin hands to the login window, to be told how the sign-in
// ended. The window calls it once, when it knows.
class LoginCallerContext {
public:
    virtual ~LoginCallerContext() = default;
    virtual void onLoginFinished(bool success) = 0;
};

// The modal login window as the login manager drives it (the account windows implement it). The
// manager owns the object and deletes it once its modal loop has ended; every call is on the main thread.
class LoginWindow {
public:
    virtual ~LoginWindow() = default;
    // The context (may be null, not owned) the window reports its result to.
    virtual void setLoginContext(LoginCallerContext* context) = 0;
    // Creates the native window under the owner at the default position and size; false when it fails.
    virtual bool createWindow(HWND owner, const std::wstring& title, DWORD style, DWORD exStyle) = 0;
    virtual void centerWindow() = 0;
    // Shows the window and runs its modal loop until the window closes.
    virtual void showModal() = 0;
    // The native window exists and is visible.
    virtual bool isWindowVisible() = 0;
    // After the modal loop: the user signed in.
    virtual bool loginSucceeded() = 0;
    // Closes the native window, ending the modal loop with the result.
    virtual void closeWindow(int result) = 0;
    // The native window's life, for the manager's HeldWindow: expired before the window is made and
    // once it ended, however it ended (closed by the window manager, its X window gone).
    virtual std::weak_ptr<const void> WindowLife() const = 0;
    // The native window; null before it is made.
    virtual HWND GetHWND() const = 0;
};

class SignInHost {
public:
    virtual ~SignInHost() = default;

    // The gateway receiver of the daily sign-in request, reporting to the owner window; it deletes itself
    // after its one reply. Null: nobody hears the reply.
    virtual CVGatuCallBack* newDailySignInHandler(HWND owner, const std::wstring& label) = 0;
    // Puts the signed-in user's id into the crash reporter's dump-folder prefix.
    virtual void updateDumpDirPrefix(const std::string& userId) = 0;
    // The mini player's native window; null when none.
    virtual HWND miniModeWindow() = 0;
    // A new, not yet created login window; null when there is none to show.
    virtual std::unique_ptr<LoginWindow> newLoginWindow() = 0;
};

// The registered host, or the headless stand-in. Any thread may ask.
SignInHost& signInHost();
// Registers the host (null restores the stand-in). The caller keeps ownership and keeps it alive until
// it unregisters.
void setSignInHost(SignInHost* host);
