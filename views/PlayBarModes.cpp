// The play bar's mode button and the roam list's buttons.
#include "PlayBarModes.h"

#include <optional>

#include "IniStore.h"
#include "PlayBarContext.h"
#include "PlayBarTransport.h"
#include "playlist/CVMusicPlaylistManager.h"

using namespace DuiLib;
using play_bar::kMisspeltPage;
using play_bar::kPlayBarPage;
using play_bar::show;

namespace {

const char kPlayModeKey[] = "PLAY_MODE";  // "1" single, "2" cycle, "3" random

}  // namespace

const std::vector<PopItem>& playModeMenuEntries() {
    // Built on the first call and kept until the process ends, so the returned reference stays
    // valid.
    static const std::vector<PopItem> entries = {
        {L"RANDOM_MODE", L"随机播放", false},
        {L"ORDER_MODE", L"顺序播放", false},
        {L"ONESONG_MODE", L"单曲循环", false},
        {L"LIST_MODE", L"列表循环", false},
    };
    return entries;
}

PlayBarModes::PlayBarModes(PlayBarContext& context, PlayBarTransport& transport)
    : m_context(context),
      m_transport(transport),
      m_playListButton(context.find(L"PlayPanel_PlayList")),
      m_wanderDislike(context.find(L"wander_dislike")),
      m_wanderCancel(context.find(L"wander_cancel")),
      m_modeCycle(context.find(L"PlayPanel_PlayMode_Cycle")),
      m_modeSingle(context.find(L"PlayPanel_PlayMode_Single")),
      m_modeRandom(context.find(L"PlayPanel_PlayMode_Random")) {}

void PlayBarModes::applyStartPlayMode() {
    CVMusicPlaylistManager* lists = m_context.lists();
    const std::wstring currentList = lists != nullptr ? lists->getCurrentListName() : std::wstring();
    // With nothing stored the default "1" means single. A stored text that stands for no mode ends
    // the start-up step here, with the buttons and the list's order left as they were.
    std::optional<PlayMode> mode = fromStoredMode(IniStore::getInfoString(kPlayModeKey, "1"));
    if (!mode) return;
    // The roam list has no random mode, and no button that could show it.
    if (*mode == PlayMode::Random && currentList == CVMusicPlaylistManager::kRoamList) mode = PlayMode::Cycle;
    // With "3" stored and the roam list current, the mode is Cycle by now: the cycle button shows
    // and the other two hide.
    show(m_modeCycle, *mode == PlayMode::Cycle);
    show(m_modeSingle, *mode == PlayMode::Single);
    show(m_modeRandom, *mode == PlayMode::Random);
    // Restoring what was stored, not a user's command: the stored mode stays as it is (random stays
    // stored while the roam list plays in order).
    if (lists != nullptr) lists->setPlayMode(toListOrder(*mode));
}

void PlayBarModes::postListChange(const std::wstring& listName) {
    // The name is copied because the work runs after the caller has returned. The bare this is
    // covered only by the context's lifeline, which therefore has to end before this object is
    // destroyed.
    m_context.post([this, listName] { applyListChange(listName); });
}

void PlayBarModes::postListSwitch(const std::wstring& listName) {
    m_context.post([this, listName] { applyListSwitch(listName); });
}

void PlayBarModes::applyListChange(const std::wstring& name) {
    m_transport.refreshPlayState();
    // Set before refreshModeButtons(), which picks the buttons by this name.
    m_listName = name;
    refreshModeButtons();
}

void PlayBarModes::showRoamButtons(bool roam) {
    // The queue button and the two roam buttons exclude each other, so they are switched together
    // here.
    show(m_playListButton, !roam);
    show(m_wanderDislike, roam);
    show(m_wanderCancel, roam);
}

void PlayBarModes::applyListSwitch(const std::wstring& name) {
    // A name that is neither the roam nor the main list is remembered too, though no button
    // changes for it. From then on nextPlayMode() steps through all three modes, as for the main
    // list.
    m_listName = name;
    refreshModeButtons();
    if (name == CVMusicPlaylistManager::kRoamList) {
        showRoamButtons(true);
    } else if (name == CVMusicPlaylistManager::kMainList) {
        showRoamButtons(false);
        // Only a switch to the main list reads the play state and position again; a switch to the
        // roam list leaves both as shown.
        m_transport.refreshPlayState();
        m_transport.refreshPosition();
    }
}

void PlayBarModes::refreshModeButtons() {
    const PlayMode mode = playbackCommands().mode();
    if (m_listName == CVMusicPlaylistManager::kRoamList) {
        showRoamButtons(true);
        show(m_modeRandom, false);
    } else if (m_listName == CVMusicPlaylistManager::kMainList) {
        showRoamButtons(false);
        show(m_modeRandom, mode == PlayMode::Random);
    } else {
        // Any other list, or no name yet, leaves the buttons and the stored mode untouched.
        return;
    }
    show(m_modeCycle, mode == PlayMode::Cycle);
    show(m_modeSingle, mode == PlayMode::Single);
    // This runs on list changes and switches, not just on a click, so whatever mode the commands
    // report then replaces the stored one.
    IniStore::setInfoString(kPlayModeKey, toStoredMode(mode));
}

void PlayBarModes::onPlayModeChanged(PlayMode mode) {
    // Nothing is stored here, and the list name is only read. While that name is still empty the
    // bar counts as not roaming, so random can show.
    show(m_modeCycle, mode == PlayMode::Cycle);
    show(m_modeSingle, mode == PlayMode::Single);
    // The roam list has no button that could show random.
    show(m_modeRandom, mode == PlayMode::Random && m_listName != CVMusicPlaylistManager::kRoamList);
}

PlayMode PlayBarModes::nextPlayMode(PlayMode mode, const std::wstring& listName) {
    // On the roam list the step alternates between cycle and single; random, should it be the mode
    // there, leads back to cycle.
    if (listName == CVMusicPlaylistManager::kRoamList)
        return mode == PlayMode::Cycle ? PlayMode::Single : PlayMode::Cycle;
    // Elsewhere the round is cycle, single, random and back to cycle, so three clicks return to
    // the start.
    if (mode == PlayMode::Cycle) return PlayMode::Single;
    if (mode == PlayMode::Single) return PlayMode::Random;
    return PlayMode::Cycle;
}

std::string PlayBarModes::playModeName(PlayMode mode) {
    switch (mode) {
        case PlayMode::Cycle:
            return "cycleMode";
        case PlayMode::Single:
            return "singleMode";
        case PlayMode::Random:
            return "randomMode";
    }
    // Reached only by a value outside the three modes.
    return std::string();
}

void PlayBarModes::stepPlayMode(PlayMode from) {
    // The step starts from the mode the clicked button showed, not from the one the commands hold.
    // On the main list a click on the single button sets random and reports singleMode to
    // randomMode.
    const PlayMode to = nextPlayMode(from, m_listName);
    // The commands store the mode and tell the bar, which shows it.
    playbackCommands().setMode(to);
    m_context.report(kPlayBarPage, "playModeBtn", {{"from", playModeName(from)}, {"to", playModeName(to)}});
}

void PlayBarModes::dislikeClicked() {
    if (CVMusicPlaylistManager* lists = m_context.lists()) lists->unlikeCurrentSong();
}

void PlayBarModes::leaveRoamClicked() {
    // The buttons are not changed here; they follow once the list's switch reaches
    // applyListSwitch(). The report below is sent even when there is no list manager to leave the
    // roam list.
    if (CVMusicPlaylistManager* lists = m_context.lists()) lists->exitRoam();
    m_context.report(kMisspeltPage, "songRoamingBtn", {{"status", "close"}});
}
