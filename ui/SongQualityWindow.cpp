// The quality list: its rows, the choice run after the notification, and the quality change's handler.
#include "SongQualityWindow.h"

#include <atomic>
#include <cwchar>
#include <memory>

#include "CVMusic.h"
#include "CVSettingsCache.h"
#include "CVThreadPool.h"
#include "CVTracker.h"
#include "PurchasePrompts.h"
#include "QualityListItem.h"
#include "SettingSaveWatch.h"
#include "SettingsPageQuality.h"
#include "playlist/CVMusicPlaylistManager.h"

using namespace DuiLib;

namespace {

std::atomic<int> s_liveHandlers{0};

QualityPlayback defaultPlayback() {
    QualityPlayback p;
    p.currentSongId = []() -> std::optional<std::string> {
        CVMusicPlaylistManager* manager = CVMusicPlaylistManager::shared();
        CVMusic* song = manager != nullptr ? manager->getCurrentMusic() : nullptr;
        if (song == nullptr) return std::nullopt;
        return song->songId;
    };
    p.changeCurrentQuality = [](const std::string& quality, CVMusicOperationHandler* handler) {
        if (CVMusicPlaylistManager* manager = CVMusicPlaylistManager::shared())
            manager->changeCurrentQuality(quality, handler);
    };
    p.trackButtonClick = [](const std::string& page, const std::string& control,
                            const std::map<std::string, std::string>& properties) {
        CVTracker::getInstance()->trackButtonClick(page, control, properties);
    };
    return p;
}

QualityPlayback& playback() {
    static QualityPlayback p = defaultPlayback();
    return p;
}

void runChoice(const QualityChoice& choice) {
    const std::optional<std::string> songId = playback().currentSongId();
    if (!songId) return;
    const std::string quality = qualityCodeOf(choice.rowName);
    playback().trackButtonClick("popWindow", "changeQuality",
                                {{"from", CVSettingsCache::getVoiceQuality()}, {"to", quality}});
    auto* handler = new QualityChangeHandler(quality, *songId);
    // The list may have closed itself meanwhile: only a window still shown is closed.
    if (::IsWindow(choice.window) && ::IsWindowVisible(choice.window))
        ::PostMessageW(choice.window, WM_CLOSE, 1, 0);
    playback().changeCurrentQuality(quality, handler);
}

}  // namespace

void setQualityPlayback(QualityPlayback p) {
    QualityPlayback d = defaultPlayback();
    playback().currentSongId = p.currentSongId ? std::move(p.currentSongId) : std::move(d.currentSongId);
    playback().changeCurrentQuality =
        p.changeCurrentQuality ? std::move(p.changeCurrentQuality) : std::move(d.changeCurrentQuality);
    playback().trackButtonClick =
        p.trackButtonClick ? std::move(p.trackButtonClick) : std::move(d.trackButtonClick);
}

CControlUI* SongQualityWindow::CreateControl(const wchar_t* className) {
    if (wcscasecmp(className, L"QualityListItem") == 0) return new QualityListItem;
    return PopListWithSubMenuWindow::CreateControl(className);
}

void SongQualityWindow::OnItemClick(TNotifyUI& msg) {
    if (msg.pSender == nullptr) return;
    // Handled after the notification has returned; the window may close itself meanwhile, so the choice
    // holds its handle, not the object.
    // A refused post drops the record with the function object.
    auto choice = std::make_shared<QualityChoice>(QualityChoice{m_hWnd, msg.pSender->GetName().GetData()});
    runOnThread(mainThreadId(), [choice] { runChoice(*choice); });
}

std::string qualityCodeOf(const std::wstring& rowName) {
    if (rowName == L"NORMAL_QUALITY") return "l";
    if (rowName == L"HIGH_QUALITY") return "h";
    if (rowName == L"LOSSLESS_QUALITY") return "s";
    return std::string();
}

void onQualityChosen(QualityChoice* choice) {
    std::unique_ptr<QualityChoice> owned(choice);
    if (owned) runChoice(*owned);
}

int QualityChangeHandler::liveCount() { return s_liveHandlers.load(); }

QualityChangeHandler::QualityChangeHandler(std::string quality, std::string songId)
    : m_quality(std::move(quality)), m_songId(std::move(songId)) {
    ++s_liveHandlers;
}

QualityChangeHandler::~QualityChangeHandler() { --s_liveHandlers; }

void QualityChangeHandler::onResult(intptr_t, int, std::map<std::string, int>*) {
    {
        // The quality the user chose is kept for the next start: one that is not is told.
        SettingSaveWatch watch;
        CVSettingsCache::setVoiceQuality(m_quality);
    }
    settings_page::runQualityScript(m_quality);
    // The reporting side never deletes its handler: one answer ends this one.
    delete this;
}

void QualityChangeHandler::onError(intptr_t, int, int type) {
    const std::string songId = m_songId;
    delete this;
    if (type == CVMusicOperationHandler::kNoRightRole3)
        purchasePrompts().showPurchaseVip(PurchasePrompts::kMembersOnly);
    else if (type == CVMusicOperationHandler::kNoRightRole4)
        purchasePrompts().showPurchaseSong(songId);
}

AbstractPopListWindow* showSongQualityWindow(const std::vector<QualityItemInfo*>& rows, int x, int y,
                                             HWND owner) {
    std::vector<PopListItemInfo*> items(rows.begin(), rows.end());
    return showPopList(L"SongQualityWindow", items, x, y, 0, owner, false, 0);
}
