// The play bar's shared access to its window, controls, player and lists, and the steps its parts share.
#include "PlayBarContext.h"

#include "CVThreadPool.h"
#include "CVTracker.h"
#include "PlaybackCommands.h"
#include "audio/AudioPlayer.h"
#include "playlist/CVMusicPlaylistManager.h"

using namespace DuiLib;

PlayBarContext::PlayBarContext(HWND mainWindow, CControlUI* playPanel, AudioPlayer* player,
                               CVMusicPlaylistManager* manager)
    : m_mainWindow(mainWindow),
      m_playPanel(playPanel),
      m_player(player != nullptr ? player : AudioPlayer::GetInstance()),
      m_manager(manager) {}

CControlUI* PlayBarContext::find(const wchar_t* name) const {
    // Also null when the panel has no paint manager yet. PlayBarModes looks its buttons up once,
    // in its constructor, so a panel not attached by then leaves those pointers null for good.
    if (m_playPanel == nullptr || m_playPanel->GetManager() == nullptr) return nullptr;
    return m_playPanel->GetManager()->FindSubControlByName(m_playPanel, name);
}

CVMusicPlaylistManager* PlayBarContext::lists() const {
    return m_manager != nullptr ? m_manager : CVMusicPlaylistManager::shared();
}

CVMusic* PlayBarContext::currentMusic() const {
    CVMusicPlaylistManager* manager = lists();
    return manager != nullptr ? manager->getCurrentMusic() : nullptr;
}

// The answer comes from the playback commands, not from lists(), so the manager given to the
// constructor is not asked here.
bool PlayBarContext::musicListEmpty() const { return !playbackCommands().hasSongs(); }

void PlayBarContext::report(const std::string& page, const std::string& control,
                            std::map<std::string, std::string> props) const {
    CVTracker::getInstance()->trackButtonClick(page, control, std::move(props));
}

POINT PlayBarContext::anchorOf(CControlUI* control) const {
    const RECT r = control->GetPos();
    // Still in the main window's client coordinates: a control from 100 to 141 with its top at 20
    // gives (120, 20), halves dropped. The control must not be null.
    POINT point{(r.left + r.right) / 2, r.top};
    ::ClientToScreen(m_mainWindow, &point);
    return point;
}

bool PlayBarContext::cursorOutside(CControlUI* control) const {
    POINT cursor{};
    ::GetCursorPos(&cursor);
    ::ScreenToClient(m_mainWindow, &cursor);
    const RECT r = control->GetPos();
    // PtInRect counts the left and top edges as inside, the right and bottom ones as outside: for
    // a control from 10 to 50, x = 50 is already outside.
    return ::PtInRect(&r, cursor) == FALSE;
}

void PlayBarContext::post(std::function<void()> work) const {
    // The work holds only a weak reference, so waiting work does not keep the lifeline alive. The
    // check is made when the work runs, not when it is posted; work posted after endLifeline() is
    // dropped as well.
    runOnThread(mainThreadId(), [work = std::move(work), alive = std::weak_ptr<int>(m_lifeline)] {
        if (!alive.expired()) work();
    });
}

namespace play_bar {

void show(CControlUI* control, bool visible) {
    if (control != nullptr) control->SetVisible(visible);
}

bool named(const TNotifyUI& msg, const wchar_t* name) {
    return msg.pSender != nullptr && msg.pSender->GetName() == name;
}

CButtonUI* asButton(CControlUI* control) {
    // GetInterface returns null for a control that is no button, and setImages relies on that to
    // skip it.
    return control != nullptr ? static_cast<CButtonUI*>(control->GetInterface(L"Button")) : nullptr;
}

void setImages(CControlUI* control, const std::wstring& normal, const std::wstring& hot,
               const std::wstring& pushed) {
    CButtonUI* button = asButton(control);
    if (button == nullptr) return;
    button->SetNormalImage(normal.c_str());
    button->SetHotImage(hot.c_str());
    button->SetPushedImage(pushed.c_str());
}

std::wstring cell(const wchar_t* file, int left, int right) {
    // The right value is an edge, not a width: left 24 and right 48 give source='24,0,48,24', a
    // cell 24 pixels wide.
    return L"file='image\\player\\playpanel\\" + std::wstring(file) + L"' source='" + std::to_wstring(left) +
           L",0," + std::to_wstring(right) + L",24'";
}

}  // namespace play_bar
