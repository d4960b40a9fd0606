// The messages the account calls post to the login window (and, for the daily sign-in, to the main
// window), and the record of a failed call. Every heap payload is posted with plat::messages::postOwned
// and belongs to the receiving procedure, which frees it whatever it does with the message.
#pragma once

#include <string>

#include "MainWindowMessages.h"
#include "WinMessages.h"

enum LoginMessage : UINT {
    kMsgQrScanned = WM_USER + 102,  // 1126
    kMsgLoginSuccess =
        WM_USER + 103,  // 1127 wParam: rapidjson::Document* user; lParam 1 password, 2 SMS, 0 other
    kMsgQrInvalid = WM_USER + 104,        // 1128
    kMsgLoginFailure = WM_USER + 105,     // 1129 wParam: LoginFailure*
    kMsgSmsSent = WM_USER + 106,          // 1130
    kMsgMobileValidated = WM_USER + 107,  // 1131 wParam 1 registered, 0 not
    kMsgSmsVerified = WM_USER + 108,      // 1132
    kMsgFeedbackSent = WM_USER + 112,     // 1136
    kMsgCountryCodes = WM_USER + 113,     // 1137 wParam: rapidjson::Document*
    kMsgCountryChosen = WM_USER + 114,    // 1138 wParam: std::wstring*
    kMsgQrPicture = WM_USER + 122,        // 1146 wParam: std::string* URL, lParam: std::string* token
    kMsgQrStatus = WM_USER + 126,         // 1150 wParam: int*
};
// The main window's two (MainWindowMessages.h): kMsgSignInToast 1153, kMsgUploadCredentials 1154.

// The failed call: its API name and the gateway's message (UTF-8). The main window reads the same record
// for a failed daily sign-in, so both receivers share one type.
using LoginFailure = GatuFailureRecord;
