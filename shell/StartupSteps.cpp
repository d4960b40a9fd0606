// Start-up steps shared with the tests: playback services, account services and the main window.
#include "StartupSteps.h"

#include "ConfirmFrame.h"
#include "CorvoHome.h"
#include "LibraryNetworkHooks.h"
#include "PlaybackCommands.h"
#include "PlayerViewsInstall.h"
#include "UserInfoWindow.h"
#include "WinCoreAudio.h"
#include "audio/AudioPlayer.h"
#include "effect/EffectManager.h"
#include "import/CVImport.h"
#include "playlist/CVMusicPlaylistManager.h"

namespace {

const wchar_t kMainTitle[] = L"鸣鹊音乐";
constexpr DWORD kMainStyle = 0x10CF0000;
constexpr DWORD kMainExStyle = 0x100;

}  // namespace

void installPlaybackServices() {
    installLibraryNetworkHooks();
    // The hub makes the playlist manager, which restores the play queues after the library.
    CVMusicPlaylistManager::install();
    // The main window makes its play bar through the views' factory.
    installPlayerViews();
    // The playback hot keys drive the player's commands, as every other control of playback does.
    routeHotKeysToPlayback();
    // A folder import shows its progress in the confirm dialog's import face.
    CVImport::setProgressViewFactory(&ConfirmFrame::makeImportProgress);
    plat::audio::useBackend(plat::audio::Backend::SystemMixer);
    EffectManager::setProcessEngine([] { return AudioPlayer::GetInstance()->getEngine(); });
}

AccountServices::AccountServices(std::function<void(const std::string& userId)> dumpPrefix)
    : account_(std::move(dumpPrefix)) {
    setUserSession(&session_);
    setSignInHost(&account_);
    UserWindows::connectQualitySync();
    setAccountWindows(&searchWindows_);
    setSearchHost(&searchHost_);
    setPurchasePrompts(&purchaseWindows_);
}

AccountServices::~AccountServices() {
    closeUserInfoPopup();
    UserWindows::disconnectQualitySync();
    setPurchasePrompts(nullptr);
    setSearchHost(nullptr);
    searchWindows_.closeSearchWindow();
    setAccountWindows(nullptr);
    setSignInHost(nullptr);
    setUserSession(nullptr);
}

CorvoHome* openMainWindow(bool inTray) {
    CorvoHome* home = CorvoHome::instance();
    home->Create(nullptr, kMainTitle, kMainStyle, kMainExStyle, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                 CW_USEDEFAULT);
    home->CenterWindow();
    home->ShowWindow(!inTray, true);
    return home;
}
