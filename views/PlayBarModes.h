// The play bar's play mode and queue: the mode button (cycle, single, random; the roam list has no
// random), the play-queue button or, while the roam list plays, its dislike and leave buttons, and the
// list's changes that reach the bar from any thread. Main thread only, except postListChange and
// postListSwitch.
#pragma once

#include <string>
#include <vector>

#include "DuiLib.h"
#include "PlaybackCommands.h"
#include "PopItem.h"

class PlayBarContext;
class PlayBarTransport;

// The play-mode menu's four entries, in order.
const std::vector<PopItem>& playModeMenuEntries();

class PlayBarModes {
public:
    PlayBarModes(PlayBarContext& context, PlayBarTransport& transport);

    // The stored mode at start-up, shown and given to the list without storing it again.
    void applyStartPlayMode();
    // The list changed or another list plays: shown on the main thread soon.
    void postListChange(const std::wstring& listName);
    void postListSwitch(const std::wstring& listName);
    void applyListChange(const std::wstring& name);
    void applyListSwitch(const std::wstring& name);
    // Shown from the mode given, at once: the list may not have told the bar its name yet.
    void onPlayModeChanged(PlayMode mode);
    // A click on the mode button showing `from`.
    void stepPlayMode(PlayMode from);
    void dislikeClicked();
    void leaveRoamClicked();

    const std::wstring& listName() const { return m_listName; }
    static PlayMode nextPlayMode(PlayMode mode, const std::wstring& listName);
    static std::string playModeName(PlayMode mode);

private:
    void refreshModeButtons();
    void showRoamButtons(bool roam);

    PlayBarContext& m_context;
    PlayBarTransport& m_transport;
    DuiLib::CControlUI* m_playListButton = nullptr;
    DuiLib::CControlUI* m_wanderDislike = nullptr;
    DuiLib::CControlUI* m_wanderCancel = nullptr;
    DuiLib::CControlUI* m_modeCycle = nullptr;
    DuiLib::CControlUI* m_modeSingle = nullptr;
    DuiLib::CControlUI* m_modeRandom = nullptr;
    std::wstring m_listName;
};
