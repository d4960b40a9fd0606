// A play-queue row's controls, cover, playing look and pointer handling.
#include "PlayListItemLCE.h"

#include <algorithm>
#include <cwchar>

#include "CVMusicManager.h"
#include "CVTaskQueen.h"
#include "ControlLookup.h"
#include "PlayListQueues.h"
#include "PlayListWindow.h"
#include "PlaybackCommands.h"
#include "TempTask.h"
#include "UpdateUITask.h"
#include "UserActionHelper.h"
#include "audio/AudioPlayer.h"

using namespace DuiLib;

namespace {

// These are ARGB values, and the leading FF makes each colour opaque.
constexpr DWORD kAccent = 0xFFFF410F;
constexpr DWORD kTitleGrey = 0xFF4A4A4A;
constexpr DWORD kSubGrey = 0xFF999999;
// The widest a playing title grows, so that the indicator behind it stays inside the row.
constexpr int kMaxTitleWidth = 170;

// collect.png is cut into 24-pixel cells: 0 to 24 for the normal look, 24 to 48 for the pointer
// over it, 48 to 72 for a favourite.
const wchar_t* const kCollectFavorite = L"file='image\\player\\playpanel\\collect.png' source='48,0,72,24'";
const wchar_t* const kCollectNormal = L"file='image\\player\\playpanel\\collect.png' source='0,0,24,24'";
const wchar_t* const kCollectHot = L"file='image\\player\\playpanel\\collect.png' source='24,0,48,24'";
// The playing row has its own normal and hot cells, but a favourite on it still takes the third
// cell of collect.png.
const wchar_t* const kPlayingFavoriteNormal =
    L"file='image\\playlist\\playing_favorite.png' source='0,0,24,24'";
const wchar_t* const kPlayingFavoriteHot =
    L"file='image\\playlist\\playing_favorite.png' source='24,0,48,24'";
const wchar_t* const kPlayingMoreNormal = L"file='image\\playlist\\playing_more.png' source='0,0,24,24'";
const wchar_t* const kPlayingMoreHot = L"file='image\\playlist\\playing_more.png' source='24,0,48,24'";
const wchar_t* const kMoreNormal = L"file='image\\player\\playpanel\\more.png' source='0,0,24,24'";
const wchar_t* const kMoreHot = L"file='image\\player\\playpanel\\more.png' source='24,0,48,24'";

// Gives null both when no control has the name and when it is of another class, so the row's
// methods test their pointers before use.
template <typename T>
T* findAs(CControlUI* root, const wchar_t* name) {
    return dynamic_cast<T*>(findSubControl(root, name));
}

}  // namespace

// A new row has no controls yet. Until bindSong has looked them up, the setters skip the drawing
// and just keep their values.
PlayListItemLCE::PlayListItemLCE(PlayListWindow* window) : m_window(window) {}

// Both tasks were given this row's bare pointer, so they are cancelled before the row goes.
PlayListItemLCE::~PlayListItemLCE() { cancelTasks(); }

// Cancelling comes before the reset: the queue may hold its own reference, and dropping this one
// alone would not stop the task.
void PlayListItemLCE::cancelTasks() {
    if (m_coverTask) m_coverTask->cancel();
    m_coverTask.reset();
    if (m_updateTask) m_updateTask->cancel();
    m_updateTask.reset();
}

LPCTSTR PlayListItemLCE::GetClass() const { return L"PlayListItemLCE"; }

// PlayListWindow::Notify walks up from a clicked more button until a control answers to this name;
// that control is the row the button belongs to.
LPVOID PlayListItemLCE::GetInterface(LPCTSTR name) {
    if (std::wcscmp(name, L"PlayListItemLCE") == 0) return this;
    return CListContainerElementUI::GetInterface(name);
}

// The row's child controls must exist by now, as the names are looked up once here and the
// pointers are kept.
void PlayListItemLCE::bindControls() {
    m_picture = findAs<CButtonUI>(this, L"item_listItemPic");
    m_coverMask = findSubControl(this, L"item_listItemPic_mask");
    m_title = findAs<CLabelUI>(this, L"item_title");
    m_subTitle = findAs<CLabelUI>(this, L"item_subTitle");
    m_gif = findAs<CGifAnimUI>(this, L"item_gifStatus");
    m_length = findAs<CLabelUI>(this, L"item_songTime");
    m_collect = findAs<CButtonUI>(this, L"item_collect");
    m_more = findAs<CButtonUI>(this, L"item_moreOp");
    m_leaveLayout = findSubControl(this, L"mouseLeaveLayout");
    m_enterLayout = findSubControl(this, L"mouseEnterLayout");
    m_bottomLine = findSubControl(this, L"line_bottom");
}

// Fills the row from one song. It comes before setIndex and setPlaying, which work on the controls
// found here and, for setIndex, on the subtitle kept here.
void PlayListItemLCE::bindSong(const std::string& coverUrl, const std::wstring& title,
                               const std::wstring& subTitle, const std::wstring& length,
                               const std::string& songId) {
    bindControls();
    if (m_picture != nullptr && !coverUrl.empty()) {
        // On a second binding the earlier song's cover task is stopped, so that its picture does
        // not replace the new one.
        if (m_coverTask) m_coverTask->cancel();
        m_coverTask = std::make_shared<playlist_cover::TempTask>(coverUrl, this);
        coverLoadQueue().addTask(m_coverTask, CVTaskQueen::kAppend);
    }
    if (m_collect != nullptr) m_collect->OnNotify += MakeDelegate(this, &PlayListItemLCE::onCollectNotify);
    m_songId = songId;
    // Kept apart from the label, because setIndex may show the row number there and must be able
    // to put the text back.
    m_subTitleText = subTitle;
    if (m_title != nullptr) m_title->SetText(title.c_str());
    if (m_subTitle != nullptr) m_subTitle->SetText(subTitle.c_str());
    if (m_length != nullptr) m_length->SetText(length.c_str());
}

// The index is the song's place in the whole queue, not in the list of at most 100 rows. Playing,
// dragging and the menus all go by it. With the window's debug flag on, it takes the place of the
// subtitle.
void PlayListItemLCE::setIndex(int index) {
    m_index = index;
    if (m_subTitle == nullptr) return;
    if (m_window != nullptr && m_window->debugFlag())
        m_subTitle->SetText(std::to_wstring(index).c_str());
    else
        m_subTitle->SetText(m_subTitleText.c_str());
}

void PlayListItemLCE::setPlaying(bool playing) {
    const DWORD text = playing ? kAccent : kSubGrey;
    if (m_title != nullptr) {
        m_title->SetTextColor(playing ? kAccent : kTitleGrey);
        // A fixed width of 0 leaves the title's width to the layout, which suits a row without the
        // indicator.
        int width = 0;
        if (playing) {
            // The indicator sits right behind the title.
            const SIZE size = CRenderEngine::GetTextSize(nullptr, m_pManager, m_title->GetText().GetData(),
                                                         m_title->GetFont(), m_title->GetTextStyle());
            // One pixel is added to the measured text: 90 gives 91, and 400 is cut to 170. The
            // lower bound of 1 keeps the width from becoming 0, which would hand it back to the
            // layout.
            width = std::clamp(static_cast<int>(size.cx) + 1, 1, kMaxTitleWidth);
        }
        m_title->SetFixedWidth(width);
    }
    if (m_subTitle != nullptr) m_subTitle->SetTextColor(text);
    if (m_length != nullptr) m_length->SetTextColor(text);
    if (m_gif != nullptr) m_gif->SetVisible(playing);
    if (m_coverMask != nullptr) m_coverMask->SetVisible(playing);
    // Set before setFavoriteIcon below, which picks the icons by this field.
    m_playing = playing;
    // The mark and its movement are separate: a paused song keeps its accent colour and indicator,
    // but the animation stands still.
    if (m_gif != nullptr) {
        AudioPlayer* player = PlayListWindow::audioPlayer();
        if (player != nullptr && player->isPlaying())
            m_gif->PlayGif();
        else
            m_gif->PauseGif();
    }
    setFavoriteIcon(m_favorite);
}

void PlayListItemLCE::showDropLine(bool show, bool below) {
    if (m_bottomLine == nullptr) return;
    if (show)
        m_bottomLine->SetFixedXY(SIZE{0, below ? GetFixedHeight() - m_bottomLine->GetFixedHeight() : 0});
    m_bottomLine->SetVisible(show);
}

// Draws the given state but does not store it; callers set m_favorite themselves. The more button
// is redrawn too, because its icons also depend on m_playing.
void PlayListItemLCE::setFavoriteIcon(bool favorite) {
    if (m_collect != nullptr) {
        // A favourite has the same picture in all three button states, whether or not the row is
        // playing.
        if (favorite) {
            m_collect->SetNormalImage(kCollectFavorite);
            m_collect->SetHotImage(kCollectFavorite);
            m_collect->SetPushedImage(kCollectFavorite);
            m_collect->SetToolTip(L"取消收藏");
        } else {
            const wchar_t* normal = m_playing ? kPlayingFavoriteNormal : kCollectNormal;
            const wchar_t* hot = m_playing ? kPlayingFavoriteHot : kCollectHot;
            m_collect->SetNormalImage(normal);
            m_collect->SetHotImage(hot);
            m_collect->SetPushedImage(hot);
            m_collect->SetToolTip(L"收藏");
        }
    }
    if (m_more != nullptr) {
        m_more->SetNormalImage(m_playing ? kPlayingMoreNormal : kMoreNormal);
        m_more->SetHotImage(m_playing ? kPlayingMoreHot : kMoreHot);
        m_more->SetPushedImage(m_playing ? kPlayingMoreHot : kMoreHot);
    }
}

// An empty path means no picture came, and the present image stays. Otherwise the path is stored
// first, because the queued task reads it later through applyCover.
void PlayListItemLCE::onCoverLoaded(const std::wstring& path) {
    if (path.empty()) return;
    m_coverPath = path;
    if (m_updateTask) m_updateTask->cancel();
    m_updateTask = std::make_shared<playlist_cover::UpdateUITask>(this);
    rowUpdateQueue().addTask(m_updateTask, CVTaskQueen::kAppend);
}

void PlayListItemLCE::applyCover() {
    if (m_coverPath.empty() || m_picture == nullptr || !m_picture->IsVisible()) return;
    m_picture->SetNormalImage(m_coverPath.c_str());
}

// Returning true in every case lets further handlers of the same notification run. A song without
// an id has nothing to mark, so its click changes nothing.
bool PlayListItemLCE::onCollectNotify(void* param) {
    auto* msg = static_cast<TNotifyUI*>(param);
    if (msg == nullptr || msg->sType != DUI_MSGTYPE_CLICK || m_songId.empty()) return true;
    // The icon flips at once, without waiting for an answer. The next time the pointer enters the
    // row, the state is read afresh.
    if (m_favorite) {
        (new UserActionHelper())->unFavoriteSong(m_songId);
        m_favorite = false;
    } else {
        (new UserActionHelper())->favoriteSong(m_songId, false);
        m_favorite = true;
    }
    setFavoriteIcon(m_favorite);
    return true;
}

// The row's own handling runs first and the base class sees the event afterwards, except where a
// case returns early.
void PlayListItemLCE::DoEvent(TEventUI& event) {
    if (!IsMouseEnabled() && event.Type > UIEVENT__MOUSEBEGIN && event.Type < UIEVENT__MOUSEEND) {
        CListContainerElementUI::DoEvent(event);
        return;
    }
    switch (event.Type) {
        case UIEVENT_MOUSEENTER:
            if (!::PtInRect(&m_rcItem, event.ptMouse)) break;
            if (IsEnabled()) {
                // An open pop list owns the pointer: the rows stay as they are.
                if (m_window != nullptr && m_window->isSubWindowOpen()) return;
                if (m_enterLayout != nullptr) m_enterLayout->SetVisible(true);
                // Read on each entry, since the song may have been marked elsewhere while the row
                // was not hovered.
                m_favorite = UserActionHelper::isFavoriteSong(m_songId, false);
                setFavoriteIcon(m_favorite);
                if (m_leaveLayout != nullptr) m_leaveLayout->SetVisible(false);
                // This may complete a drop and so change the queue. The rows are rebuilt by a
                // posted refresh, so this row still exists for the steps below.
                if (m_window != nullptr) m_window->onRowEntered(m_index);
            }
            // If the button is still held, the next move draws the line again through
            // onRowDragged.
            showDropLine(false);
            if (m_window != nullptr) m_window->resetDropMarker();
            break;
        case UIEVENT_MOUSELEAVE:
            if (::PtInRect(&m_rcItem, event.ptMouse)) {
                // Onto one of its own buttons: still inside.
                if (m_pManager != nullptr) m_pManager->AddMouseLeaveNeeded(this);
                break;
            }
            if (IsEnabled()) {
                if (m_enterLayout != nullptr) m_enterLayout->SetVisible(false);
                if (m_leaveLayout != nullptr) m_leaveLayout->SetVisible(true);
            }
            // Withdraws the request that the branch above may have made while the pointer was on a
            // child button.
            if (m_pManager != nullptr) m_pManager->RemoveMouseLeaveNeeded(this);
            break;
        case UIEVENT_MOUSEMOVE:
            // Sent for every move over the row; the window ignores it unless the button is held.
            if (m_window != nullptr) m_window->onRowDragged(this, event.ptMouse.x, event.ptMouse.y);
            break;
        case UIEVENT_BUTTONDOWN:
            if (m_window != nullptr) m_window->onRowPressed(m_index);
            break;
        case UIEVENT_BUTTONUP:
            if (m_window != nullptr) m_window->onRowReleased(this, event.ptMouse);
            break;
        case UIEVENT_RBUTTONDOWN:
            if (IsEnabled() && m_pManager != nullptr) {
                // The last argument makes this a direct call, so the window has dealt with the
                // click before the row is redrawn. The window takes the row from its hover index,
                // not from the message.
                m_pManager->SendNotify(this, L"rightclick", 0, 0, false);
                Invalidate();
            }
            break;
        case UIEVENT_DBLCLICK:
            playbackCommands().playAt(m_index);
            Select(true, true);
            if (m_window != nullptr && m_window->isSubWindowOpen()) m_window->closeSubWindows();
            break;
        default:
            break;
    }
    CListContainerElementUI::DoEvent(event);
}
