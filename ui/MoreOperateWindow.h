// The pop list of song and list operations, in four forms told apart by a kind: 0 the play bar's current
// song, 1 the play-list window's whole list, 2 a row of the play-list window, 3 the tray icon's menu. Rows
// reach the caller's click handler by their ids ("playSong", "roamSong", "donwloadSong", ...).
#pragma once

#include "ClickHandler.h"
#include "PopListWithSubMenuWindow.h"

class MoreOperateWindow : public PopListWithSubMenuWindow {
public:
    void InitWindow() override;
    void OnClick(DuiLib::TNotifyUI& msg) override;
    void OnItemClick(DuiLib::TNotifyUI& msg) override;
};

// The row ids of each form, top to bottom. signedInWithLists: a user is signed in and created at least
// one list; localOnly: a local file without a service id (kind 2).
std::vector<std::wstring> moreOperateRowIds(int kind, bool signedInWithLists, bool localOnly);

// Builds the rows for the kind, the sign-in state and the song's local state and opens the list with the
// point (x, y) at its anchor, as every pop list is placed: 0 the centre of its bottom edge, 1 the centre of
// its top edge, 3 its top-left corner, 4 its bottom-left corner. Makes clickHandler the pop lists' click
// handler and returns the window for the caller to close later. Kind 3 is kept inside the work area and
// takes the focus.
AbstractPopListWindow* showMoreOperateWindow(int kind, int x, int y, int anchor, HWND owner,
                                             ItemClickCallback* clickHandler, bool isLocal, bool isLocalOnly);
