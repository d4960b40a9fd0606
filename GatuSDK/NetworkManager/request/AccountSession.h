// An account's session id and user id read together, under one hold of the configuration's lock, for
// the code that stamps every request with both.
#pragma once

#include <string>

struct AccountSession {
    std::string sid;  // empty when none is recorded
    std::string uid;
};

// The session recorded for the account ("" and "Default" are the same account).
AccountSession sessionOf(const std::string& account);
