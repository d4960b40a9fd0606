// What the sign-in code of the network layer asks of the windows and the user centre above it: the
// current user, the user centre's setters, the login window, the daily sign-in handler, the crash
// reporter's prefix and the mini player's window. The shell implements AccountDelegate at start-up and
// registers it with setAccountDelegate, as it registers the main window with setCorvoHome; until then a
// headless stand-in answers: nobody is signed in, and there is no window.
#pragma once

#include <rapidjson/document.h>

#include <memory>
#include <string>
#include <vector>

#include "UserCenterDelegate.h"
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
};

// A song list the signed-in user created (or favourited): its id (ANSI), its name (UTF-8) and its
// picture's address.
struct CreatedCollect {
    std::string id;
    std::string name;
    std::string logoUrl = {};
};

class AccountDelegate {
public:
    virtual ~AccountDelegate() = default;

    // The user centre's copy of the current user id, taken under its lock: any thread may ask. Empty
    // while nobody is signed in.
    virtual std::string getUserIdOrEmpty() = 0;
    // Signs the user centre's user out (id, information, favourites, collects) and tells its listeners.
    virtual void clear() = 0;
    // The "getuserinfobyuserid" reply's data object; the user centre builds its user record from it.
    virtual void setUserInfo(const rapidjson::Value& userInfo) = 0;
    // JSON arrays of collect objects: the collects the user favourited, and those the user created.
    virtual void setCollectedCollects(const rapidjson::Value& collects) = 0;
    virtual void setCreatedCollects(const rapidjson::Value& collects) = 0;
    virtual void setFavoriteSongs(std::shared_ptr<std::vector<std::string>> songIds) = 0;

    // The gateway receiver of the daily sign-in request, reporting to the owner window; it deletes itself
    // after its one reply. Null: nobody hears the reply.
    virtual CVGatuCallBack* newDailySignInHandler(HWND owner, const std::wstring& label) = 0;
    // Puts the signed-in user's id into the crash reporter's dump-folder prefix.
    virtual void updateDumpDirPrefix(const std::string& userId) = 0;
    // The mini player's native window (owner of a login asked for from the mini player); null when none.
    virtual HWND miniModeWindow() = 0;
    // A new, not yet created login window; null when there is none to show.
    virtual std::unique_ptr<LoginWindow> newLoginWindow() = 0;

    // What the shell's windows read of the user centre; nobody signed in answers empty lists. Main
    // thread.
    virtual std::vector<CreatedCollect> getCreatedCollects() { return {}; }
    virtual std::vector<CreatedCollect> getCollectedCollects() { return {}; }
    // The signed-in user's round avatar picture at the size, and nick name (UTF-8); empty when unknown.
    virtual std::string getCircleAvatarUrl(int width, int height) {
        (void)width, (void)height;
        return std::string();
    }
    virtual std::string getNickName() { return std::string(); }
    // The address of a created or favourited collect's logo; empty when unknown.
    virtual std::string getCollectLogo(const std::string& collectId) {
        (void)collectId;
        return std::string();
    }
    virtual std::vector<std::string> getFavoriteSongIds() { return {}; }
    // Makes the window a receiver of the user-change messages (1139 to 1144).
    virtual void addWindow(HWND) {}
    // The user's favourite songs and collects, as the song and collect actions change them (main
    // thread). Each change tells the user centre's listeners. By default nobody is signed in: no song is
    // a favourite and nothing changes.
    virtual bool isFavoriteSong(const std::string& songId) {
        (void)songId;
        return false;
    }
    virtual void addFavoriteSong(const std::string& songId) { (void)songId; }
    virtual void removeFavoriteSong(const std::string& songId) { (void)songId; }
    virtual void removeCreatedCollect(const std::string& collectId) { (void)collectId; }
    virtual void removeFavoriteCollect(const std::string& collectId) { (void)collectId; }
    // The user centre's observers: each delegate at most once. Once removeDelegate has returned, no call
    // of that delegate runs or will start (a pass under way on another thread finishes first). Without a
    // user centre nobody signs in, so the defaults keep no one and tell nothing.
    virtual void addDelegate(UserCenterDelegate* delegate) { (void)delegate; }
    virtual void removeDelegate(UserCenterDelegate* delegate) { (void)delegate; }
    // The current user's record as JSON text; empty while nobody is signed in.
    virtual std::string getUserInfoJson() { return std::string(); }
    // What the pages change on the server, mirrored in the user centre (main thread). Each tells the
    // user centre's listeners with its change (1 added, 2 removed, 3 updated) and the id. By default
    // nobody is signed in and nothing changes.
    virtual void addFavoriteCollect(const std::string& collectId) { (void)collectId; }
    virtual void addCreatedCollect(const std::string& collectId, const std::string& title,
                                   const std::string& logo) {
        (void)collectId;
        (void)title;
        (void)logo;
    }
    virtual void updateCreatedCollect(const std::string& collectId, const std::string& title,
                                      const std::string& logo) {
        (void)collectId;
        (void)title;
        (void)logo;
    }
    virtual void addFavoriteAlbum(const std::string& albumId) { (void)albumId; }
    virtual void removeFavoriteAlbum(const std::string& albumId) { (void)albumId; }
    // The user centre's user id, set by a completed sign-in (main thread). The headless stand-in keeps
    // it, so that a sign-in without a user centre still counts as signed in.
    virtual void setUserId(const std::string& userId) { (void)userId; }
};

// The registered delegate, or the headless stand-in. Any thread may ask.
AccountDelegate& accountDelegate();
// Registers the delegate (null restores the stand-in). The caller keeps ownership and keeps it alive
// until it unregisters.
void setAccountDelegate(AccountDelegate* delegate);
