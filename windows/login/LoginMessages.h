// The record of a failed account call, as the sign-in and feedback windows receive it; the messages
// themselves are defined with the program's others in WindowMessages.h.
#pragma once

#include "WindowMessages.h"

// The failed call: its API name and the gateway's message (UTF-8).
using LoginFailure = GatuFailureRecord;

// The country list is a pop list: its choice is the pop-list choice.
constexpr UINT kMsgCountryChosen = kMsgPopListChoice;
