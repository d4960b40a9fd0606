// The settings page's messages: the feedback window's answers are the account calls' (kMsgFeedbackSent,
// kMsgLoginFailure), a pop list's chosen row is kMsgPopListChoice, and the hot-key field's input ends
// with kMsgHotKeyInputDone; all are defined in WindowMessages.h.
#pragma once

#include "LoginMessages.h"
