// Every custom window message of the program (WM_USER + 100 and up), each number defined here once and
// grouped by the window that receives it; senders and receivers include this header and no other.
#pragma once

#include "WinMessages.h"

// To the main window. None carries a heap pointer: work that needs data reaches the main window as a
// function posted with runOnThread.
enum MainWindowMessage : UINT {
    kMsgTrayNotify = WM_USER + 100,               // 1124
    kMsgPlayListFocusLost = WM_USER + 109,        // 1133
    kMsgNavigationChanged = WM_USER + 111,        // 1135, a page started or stopped loading
    kMsgUserSet = WM_USER + 115,                  // 1139
    kMsgFavoriteSongsChanged = WM_USER + 116,     // 1140
    kMsgCreatedCollectsChanged = WM_USER + 117,   // 1141
    kMsgFavoriteCollectsChanged = WM_USER + 119,  // 1143
    kMsgUserCleared = WM_USER + 120,              // 1144
    kMsgPlayFavorites = WM_USER + 121,            // 1145
    kMsgHotSearchWords = WM_USER + 123,           // 1147
    kMsgEffectFocusLost = WM_USER + 125,          // 1149
    kMsgRemoveAllDownloads = WM_USER + 127,       // 1151, the confirm frame's answer
    kMsgMoreFocusLost = WM_USER + 128,            // 1152
    kMsgCloseFromFullPlay = WM_USER + 131,        // 1155
    kMsgCloseFullPlay = WM_USER + 132,            // 1156
};

// To the sign-in window and the feedback window, from the account calls' handler, and to the settings
// page. None carries a heap pointer: a reply with data reaches its window as a function posted with
// runOnThread and dropped once the window has gone (AccountReplies).
enum LoginMessage : UINT {
    kMsgQrScanned = WM_USER + 102,        // 1126
    kMsgQrInvalid = WM_USER + 104,        // 1128
    kMsgSmsSent = WM_USER + 106,          // 1130
    kMsgMobileValidated = WM_USER + 107,  // 1131 wParam 1 registered, 0 not
    kMsgSmsVerified = WM_USER + 108,      // 1132
    kMsgFeedbackSent = WM_USER + 112,     // 1136
    kMsgHotKeyInputDone = WM_USER + 133,  // 1157 to the settings page: wParam 1 stored, 0 not stored
};

// To the search drop-down, which numbers its own messages from the same base as the main window.
enum SearchDropDownMessage : UINT {
    kMsgShowHistory = WM_USER + 100,  // 1124
    kMsgSuggestions = WM_USER + 101,  // 1125
};

// To the play-queue window, which numbers its own messages from the same base as the main window.
enum PlayListWindowMessage : UINT {
    kMsgUpdatePlayingMark = WM_USER + 110,  // 1134, sent by the adapter
    kMsgPopListFocusLost = WM_USER + 128,   // 1152, a pop list of this window lost the focus
};

// Posted by a window to itself once a picture it fetched is on disk: a closed window never sees it.
enum PictureReadyMessage : UINT {
    kMsgApplyQrImage = WM_USER + 300,  // the sign-in window's QR code
    kMsgApplyPicture = WM_USER + 301,  // the purchase window's picture
};
