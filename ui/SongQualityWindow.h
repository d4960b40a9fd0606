// The quality list over the play bar's quality button: one row per quality the current song offers.
// Choosing a row switches the current song to that quality after the list's notification returned;
// a refusal that needs a membership or a purchase opens the purchase prompts.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "CVMusicOperationHandler.h"
#include "PopListWithSubMenuWindow.h"

class SongQualityWindow : public PopListWithSubMenuWindow {
public:
    const wchar_t* GetItemSkinFile() override { return L"xml\\quality_list_item.xml"; }
    // "QualityListItem" (any case) makes a QualityListItem; other names go to the base.
    DuiLib::CControlUI* CreateControl(const wchar_t* className) override;
    // Posts the choice (this window's handle and the row's name) to the main thread's queue.
    void OnItemClick(DuiLib::TNotifyUI& msg) override;
};

// The one answer to one quality change; it deletes itself after that answer.
class QualityChangeHandler : public CVMusicOperationHandler {
public:
    QualityChangeHandler(std::string quality, std::string songId);
    // Stores the quality as the play-quality setting and tells the settings page.
    void onResult(intptr_t context, int operation, std::map<std::string, int>* info) override;
    // Type 2: the members-only prompt; type 3: the purchase of the song; others nothing.
    void onError(intptr_t context, int operation, int type) override;

    const std::string& quality() const { return m_quality; }
    const std::string& songId() const { return m_songId; }
    // Live handlers (tests see that each is freed once).
    static int liveCount();

private:
    ~QualityChangeHandler() override;
    std::string m_quality;
    std::string m_songId;
};

// The choice posted by the list: its window (which may be gone by the time it runs) and the row's name.
struct QualityChoice {
    HWND window = nullptr;
    std::wstring rowName;
};
// Main thread: runs the choice (nothing without a current song) and frees it.
void onQualityChosen(QualityChoice* choice);
// "NORMAL_QUALITY" "l", "HIGH_QUALITY" "h", "LOSSLESS_QUALITY" "s"; others empty.
std::string qualityCodeOf(const std::wstring& rowName);

// Opens the list of rows centred above (x, y), owned by owner.
AbstractPopListWindow* showSongQualityWindow(const std::vector<QualityItemInfo*>& rows, int x, int y,
                                             HWND owner);

// What the choice reaches of the player and the analytics; by default the play-list manager and the
// tracker. Tests record.
struct QualityPlayback {
    // The current song's id; nothing when no song is current.
    std::function<std::optional<std::string>()> currentSongId;
    std::function<void(const std::string& quality, CVMusicOperationHandler* handler)> changeCurrentQuality;
    std::function<void(const std::string& page, const std::string& control,
                       const std::map<std::string, std::string>& properties)>
        trackButtonClick;
};
// Empty members keep their defaults; {} restores all of them.
void setQualityPlayback(QualityPlayback playback);
