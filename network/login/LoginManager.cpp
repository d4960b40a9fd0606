// The login manager.
#include "LoginManager.h"

#include <map>
#include <mutex>
#include <utility>

#include "CVAccountRecord.h"
#include "CVConstants.h"
#include "CVNotificationCenter.h"
#include "CVThreadPool.h"
#include "FileLogger.h"
#include "GatuCalls.h"
#include "IniStore.h"
#include "LoginFavoritesCallBack.h"
#include "LoginManagerGatuHandler.h"
#include "MainWindowControl.h"
#include "SignInHost.h"
#include "UserSession.h"
#include "WinInternet.h"
#include "WinUtf.h"

namespace {

// Titled with the program's name, as desktops list it.
const std::wstring kLoginWindowTitle = L"鸣鹊音乐";
constexpr DWORD kLoginWindowStyle = 0x96C80000;  // a captioned pop-up with a system menu
constexpr DWORD kLoginWindowExStyle = 0x100;     // WS_EX_WINDOWEDGE
const std::string kFavoriteCollectsType = "5";

std::mutex syncLock;
LoginManager::FavoritesSync& favoritesSync() {
    static auto* sync = new LoginManager::FavoritesSync;  // guarded by syncLock; never freed
    return *sync;
}

}  // namespace

void LoginManager::setFavoritesSync(FavoritesSync sync) {
    std::lock_guard hold(syncLock);
    favoritesSync() = std::move(sync);
}

LoginManager* LoginManager::getInstance() {
    static LoginManager* manager = new LoginManager();
    return manager;
}

bool LoginManager::isLogin() { return !userSession().getUserIdOrEmpty().empty(); }

std::string LoginManager::readSavedAuthToken() { return IniStore::getInfoString(USER_AUTH_TOKEN, ""); }

std::string LoginManager::readSavedUserId() { return IniStore::getInfoString(USER_ID, ""); }

bool LoginManager::autoLogin() {
    DWORD flags = 0;
    if (!InternetGetConnectedState(&flags, 0)) return false;
    const std::string token = readSavedAuthToken();
    const std::string userId = readSavedUserId();
    if (token.empty() || userId.empty()) return false;
    CVAccountRecord::GetInstance().setAuthToken(token);
    CVAccountRecord::GetInstance().setUserId(userId);
    LoginSuccessed(userId);
    return true;
}

void LoginManager::LoginSuccessed(const std::string& userId) {
    SignInHost& host = signInHost();
    if (!userId.empty()) host.updateDumpDirPrefix(userId);
    logWString(L"LoginManager::LoginSuccessed:;userid=" + plat::utf8ToWide(userId));
    gatuCorvoSignIn(host.newDailySignInHandler(mainWindowControl().GetHWND(), L""));
    gatuGetUserInfoByUserId(userId, new LoginManagerGatuHandler);
    FavoritesSync sync;
    {
        std::lock_guard hold(syncLock);
        sync = favoritesSync();
    }
    if (sync) sync(userId, new LoginFavoritesCallBack);
    // The user centre learns the id only from the user-information reply, so the favourite collects are
    // asked for with the id of this sign-in, not the user centre's.
    gatuGetFavorites(userId, kFavoriteCollectsType, new LoginManagerGatuHandler);
    gatuGetCollectByUser(userId, new LoginManagerGatuHandler);
}

void LoginManager::fetchFavorites() {
    gatuGetFavorites(userSession().getUserIdOrEmpty(), kFavoriteCollectsType, new LoginManagerGatuHandler);
}

void LoginManager::logout() {
    if (!isLogin()) return;
    CVAccountRecord::GetInstance().setAuthToken("");
    CVAccountRecord::GetInstance().setUserId("");
    userSession().clear();
}

LoginManager::Prepared LoginManager::prepareWindow(LoginCallerContext* context) {
    if (LoginWindow* window = loginWindow.get(); window != nullptr && window->isWindowVisible())
        return Prepared::AlreadyShown;
    // A window whose modal loop still runs (hidden for a moment) belongs to the call that runs it:
    // deleting it here would pull it from under that loop.
    if (modalRunning_) return Prepared::AlreadyShown;
    loginWindow.reset();
    prepared_ = signInHost().newLoginWindow();
    if (!prepared_) return Prepared::NoWindow;
    prepared_->setLoginContext(context);
    return Prepared::Ready;
}

bool LoginManager::runWindow(HWND owner) {
    // Kept here across the modal loop: the holder answers empty once the window ended, however it ended.
    const std::shared_ptr<LoginWindow> window = std::move(prepared_);
    modalRunning_ = true;
    if (window->createWindow(owner, kLoginWindowTitle, kLoginWindowStyle, kLoginWindowExStyle)) {
        loginWindow.hold(window);
        window->centerWindow();
        window->showModal();
    }
    modalRunning_ = false;
    const bool success = window->loginSucceeded();
    loginWindow.forget();
    return success;
}

void LoginManager::showLogin(LoginCallerContext* context, bool fromMiniMode) {
    if (isLogin()) return;
    if (prepareWindow(context) != Prepared::Ready) return;
    runWindow(fromMiniMode ? signInHost().miniModeWindow() : mainWindowControl().GetHWND());
}

void LoginManager::postShowLogin(int32_t callbackId) {
    if (isLogin()) return;
    runOnThread(mainThreadId(), [this, callbackId] { showLoginForCallback(callbackId); });
}

void LoginManager::showLoginForCallback(int32_t callbackId) {
    const Prepared prepared = prepareWindow(nullptr);
    if (prepared == Prepared::AlreadyShown) return;
    const bool success = prepared == Prepared::Ready && runWindow(mainWindowControl().GetHWND());
    std::map<std::string, bool> result{{"success", success}};
    CVNotificationCenter::GetInstance()->postToCallback(callbackId, reinterpret_cast<intptr_t>(&result));
}

void LoginManager::closeLoginWindow() {
    if (LoginWindow* window = loginWindow.get(); window != nullptr && window->isWindowVisible())
        window->closeWindow(1);
}
