// The main window's custom messages (WM_USER + 100 and up) and the heap payloads some carry; the main
// window frees every payload it receives, and those still queued when it goes.
#pragma once

#include <string>

#include "WinMessages.h"

enum MainWindowMessage : UINT {
    kMsgTrayNotify = 1124,
    kMsgSignInFailed = 1129,  // wParam: GatuFailureRecord*
    kMsgPlayListFocusLost = 1133,
    kMsgNavigationChanged = 1135,
    kMsgCollectAction = 1138,  // wParam: std::wstring*
    kMsgUserSet = 1139,
    kMsgFavoriteSongsChanged = 1140,
    kMsgCreatedCollectsChanged = 1141,
    kMsgFavoriteCollectsChanged = 1143,
    kMsgUserCleared = 1144,
    kMsgPlayFavorites = 1145,
    kMsgHotSearchWords = 1147,
    kMsgEffectFocusLost = 1149,
    kMsgRemoveAllDownloads = 1151,
    kMsgMoreFocusLost = 1152,
    kMsgSignInToast = 1153,        // wParam: std::wstring*
    kMsgUploadCredentials = 1154,  // wParam: rapidjson::Document*, lParam: std::wstring*
    kMsgCloseFromFullPlay = 1155,
    kMsgCloseFullPlay = 1156,
};

// The failed account call a 1129 message reports.
struct GatuFailureRecord {
    std::string api;
    std::string error;
};
