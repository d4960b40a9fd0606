// The owner of the signed-in state: automatic sign-in at start-up from the saved token and user id, the
// modal login window for callers that need a signed-in user, the follow-up requests of a sign-in (daily
// sign-in, user information, favourite songs and collects, created collects), and sign-out.
//
// A user is signed in exactly while the user centre's user id is not empty; the user centre is reached
// through the user session, the login window and the daily sign-in handler through the sign-in host
// (both registered at start-up), and the favourite-song sync through the hook the music library
// installs (setFavoritesSync).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "HeldWindow.h"
#include "SignInHost.h"

class CVBatchFavoriteCallBack;

class LoginManager {
public:
    // The favourites service's syncFavorites (user id, waiter): the music library installs it at
    // start-up. The service calls the waiter's sync-result operation once and keeps no reference; the
    // waiter deletes itself there.
    using FavoritesSync = std::function<void(const std::string& userId, CVBatchFavoriteCallBack* waiter)>;
    // Empty: no favourite-song sync follows a sign-in.
    static void setFavoritesSync(FavoritesSync sync);

    // One object for the whole process.
    static LoginManager* getInstance();

    // Any thread: the user centre's user id is not empty.
    bool isLogin();
    // Main thread, once at start-up: with the computer online and a saved token and user id, restores
    // the account record from them and runs LoginSuccessed; answers whether it did.
    bool autoLogin();
    // Main thread: the follow-up of a successful sign-in for the user id (also called by the login
    // window). The five requests run in parallel; their replies reach the user centre on the main thread.
    void LoginSuccessed(const std::string& userId);
    // Main thread: when signed in, forgets the saved token and user id and clears the user centre.
    void logout();
    // Main thread: unless signed in or a login window is shown, shows the modal login window (owned by
    // the mini player's window or the main window) with the context, and returns once it has closed.
    void showLogin(LoginCallerContext* context, bool fromMiniMode);
    // Any thread: unless signed in, shows the login window on the main thread; when it closes, the
    // receiver registered for the id gets the address of a std::map<std::string, bool> whose "success"
    // says whether the user signed in (valid for the call only). Without any login window to show it
    // gets "success" false at once; while another caller's login window is shown it hears nothing.
    void postShowLogin(int32_t callbackId);
    // The main-thread half of postShowLogin.
    void showLoginForCallback(int32_t callbackId);
    // Main thread: closes the login window (result 1) when it is shown.
    void closeLoginWindow();
    // Asks for the current user's favourite collects (type "5"); the user centre receives them.
    void fetchFavorites();

    std::string readSavedAuthToken();
    std::string readSavedUserId();

    // The login window while its native window lives; its object is owned here.
    HeldWindow<LoginWindow> loginWindow;

private:
    LoginManager() = default;

    enum class Prepared { Ready, AlreadyShown, NoWindow };
    // Replaces a hidden window by a new one holding the context, unless one is shown.
    Prepared prepareWindow(LoginCallerContext* context);
    // Creates, centres and runs the window modally; answers its success flag and deletes it.
    bool runWindow(HWND owner);

    // The window made for the next run, before its native window exists.
    std::shared_ptr<LoginWindow> prepared_;
    bool modalRunning_ = false;  // main thread only
};
