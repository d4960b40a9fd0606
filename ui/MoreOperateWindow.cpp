// The more-operations pop list: which rows each kind shows, and keeping the list on screen.
#include "MoreOperateWindow.h"

#include <memory>
#include <string>
#include <vector>

#include "LoginManager.h"
#include "UserSession.h"

using namespace DuiLib;

namespace {

// Turns a kind and the song's state into an open pop list. moreOperateRowIds picks the ids in
// display order, rowKind finds the table entry for each, and showMoreOperateWindow makes records
// of them for showPopList. The ids tie these steps together, so an id added to a form needs an
// entry in kRows as well. Once open, the window is adjusted by kind: options for 0, 1 and 2,
// position and focus for 3. A null subMenu marks a row that opens no further list.
struct RowKind {
    const wchar_t* id;
    const wchar_t* text;
    const wchar_t* image;
    const wchar_t* subMenu;
};

// The order here has no effect on the display, which follows moreOperateRowIds. Ids are compared
// exactly, so their spelling must be the same in both places.
const RowKind kRows[] = {
    {L"playSong", L"播放", L"file='image\\popwindow\\popwindow_play_normal.png' source='0,0,24,24'", nullptr},
    {L"roamSong", L"漫游相似歌曲", L"file='image\\popwindow\\popwindow_roam_normal.png' source='0,0,24,24'",
     nullptr},
    {L"donwloadSong", L"下载", L"file='image\\popwindow\\popwindow_download_normal.png' source='0,0,24,24'",
     nullptr},
    {L"deleteFromList", L"从列表中删除",
     L"file='image\\popwindow\\popwindow_remove_normal.png' source='0,0,24,24'", nullptr},
    {L"AddSongToUserCollect", L"添加到歌单",
     L"file='image\\popwindow\\popwindow_addto_collect_normal.png' source='0,0,24,24'", L"MoreOperateWindow"},
    {L"commentSong", L"评论", L"file='image\\popwindow\\popwindow_comment_normal.png' source='0,0,24,24'",
     nullptr},
    {L"clear_playlist", L"清空列表", L"file='image\\popwindow\\popwindow_clear_all.png' source='0,0,24,24'",
     nullptr},
    {L"donwloadAllSong", L"下载全部",
     L"file='image\\popwindow\\popwindow_download_normal.png' source='0,0,24,24'", nullptr},
    {L"showMainWindow", L"显示主窗口", L"file='image\\desktoplyric\\showMainWindow.png' source='0,0,24,24'",
     nullptr},
    {L"exitCrvoClient", L"退出鸣鹊", L"file='image\\desktoplyric\\showExit.png' source='0,0,24,24'", nullptr},
};

constexpr const wchar_t* kDownloadedImage =
    L"file='image\\popwindow\\popwindow_download_ok_normal.png' source = '0,0,24,24'";

// The result points into the static table and stays valid. An unknown id gives null, and
// showMoreOperateWindow relies on each id it asks for being present.
const RowKind* rowKind(const std::wstring& id) {
    for (const RowKind& row : kRows)
        if (id == row.id) return &row;
    return nullptr;
}

// The list's window kept inside the work area of its monitor: an edge past the work area moves to the
// point (right before left, bottom before top).
void keepInsideWorkArea(HWND window, int x, int y) {
    RECT r{};
    ::GetWindowRect(window, &r);
    MONITORINFO info{};
    // GetMonitorInfoW requires the size to be filled in before the call.
    info.cbSize = sizeof(info);
    ::GetMonitorInfoW(::MonitorFromWindow(window, MONITOR_DEFAULTTOPRIMARY), &info);
    const RECT& work = info.rcWork;
    const int width = r.right - r.left;
    const int height = r.bottom - r.top;
    // Starts from the present position, so a direction that already fits is left alone.
    int left = r.left;
    int top = r.top;
    bool moved = false;
    // For example, with the work area ending at 1920, a list 200 wide opened at x 1900 would reach
    // 2100. Its left edge becomes 1700, so that it ends at the point.
    if (r.right > work.right) {
        left = x - width;
        moved = true;
    } else if (r.left < work.left) {
        left = x;
        moved = true;
    }
    // Handled apart from the horizontal direction, so a list in a corner can be moved both ways.
    if (r.bottom > work.bottom) {
        top = y - height;
        moved = true;
    } else if (r.top < work.top) {
        top = y;
        moved = true;
    }
    if (moved) ::SetWindowPos(window, nullptr, left, top, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
}

}  // namespace

void MoreOperateWindow::InitWindow() { PopListWithSubMenuWindow::InitWindow(); }

// The empty body keeps the base class's click handling from running; row choices come through
// OnItemClick.
void MoreOperateWindow::OnClick(TNotifyUI&) {}

void MoreOperateWindow::OnItemClick(TNotifyUI& msg) { PopListWithSubMenuWindow::OnItemClick(msg); }

// The sign-in state matters only for kinds 0 and 2, localOnly only for kind 2.
std::vector<std::wstring> moreOperateRowIds(int kind, bool signedInWithLists, bool localOnly) {
    switch (kind) {
        case 0:
            if (signedInWithLists)
                return {L"roamSong", L"donwloadSong", L"AddSongToUserCollect", L"commentSong"};
            return {L"roamSong", L"donwloadSong", L"commentSong"};
        case 1:
            return {L"clear_playlist", L"donwloadAllSong"};
        case 2:
            // Tested before the sign-in state, so a local-only song gets these two rows whether or
            // not a user is signed in.
            if (localOnly) return {L"playSong", L"deleteFromList"};
            if (signedInWithLists)
                return {
                    L"playSong",   L"roamSong", L"donwloadSong", L"deleteFromList", L"AddSongToUserCollect",
                    L"commentSong"};
            return {L"playSong", L"roamSong", L"donwloadSong", L"deleteFromList", L"commentSong"};
        case 3:
            return {L"showMainWindow", L"exitCrvoClient"};
        // An unknown kind yields no rows, and the list is then asked for with no items.
        default:
            return {};
    }
}

AbstractPopListWindow* showMoreOperateWindow(int kind, int x, int y, int anchor, HWND owner,
                                             ItemClickCallback* clickHandler, bool isLocal,
                                             bool isLocalOnly) {
    // Set before the list opens, so that the handler is in place for the first click.
    setPopListClickHandler(clickHandler);
    bool withLists = false;
    // Only these kinds have the "AddSongToUserCollect" row, so the others skip the session. The
    // lists are read only after isLogin has answered true.
    if (kind == 0 || kind == 2)
        withLists = LoginManager::getInstance()->isLogin() && !userSession().getCreatedCollects().empty();
    // records owns the items and items borrows them. Each record has its own allocation, so the
    // borrowed pointers stay valid while the vector grows.
    std::vector<std::unique_ptr<PopListItemInfo>> records;
    std::vector<PopListItemInfo*> items;
    for (const std::wstring& id : moreOperateRowIds(kind, withLists, isLocalOnly)) {
        const RowKind* row = rowKind(id);
        // Only the picture of the "donwloadSong" row changes for a local song; its id and text
        // stay, and "donwloadAllSong" keeps its usual picture.
        const wchar_t* image = id == L"donwloadSong" && isLocal ? kDownloadedImage : row->image;
        records.push_back(std::make_unique<PopListItemInfo>(row->id, row->text, image, "", row->subMenu));
        items.push_back(records.back().get());
    }
    AbstractPopListWindow* window =
        showPopList(L"MoreOperateWindow", items, x, y, anchor, owner, false, kind);
    if (window == nullptr) return nullptr;
    // Kind 0 passes null where kinds 1 and 2 pass the owner. Kind 3 leaves the options as
    // showPopList set them.
    if (kind == 0 || kind == 1 || kind == 2) window->setOptions(kind == 0 ? nullptr : owner, true, false);
    // The tray icon can be clicked while another program is in front, so this list has to come to
    // the foreground itself to receive the keyboard. It is moved into place first.
    if (kind == 3) {
        keepInsideWorkArea(window->GetHWND(), x, y);
        ::SetFocus(window->GetHWND());
        ::SetForegroundWindow(window->GetHWND());
    }
    // The list copied what it shows; the records go with this call.
    return window;
}
