// Messages of the settings page; the feedback window's answers are the account calls' (LoginMessages.h:
// kMsgFeedbackSent 1136, kMsgLoginFailure 1129).
#pragma once

#include "LoginMessages.h"

constexpr UINT kMsgPopListChoice = kMsgCountryChosen;  // 1138: wParam an owned std::wstring, the chosen row
constexpr UINT kMsgHotKeyInputDone = WM_USER + 133;    // 1157: wParam 1 stored, 0 not stored
