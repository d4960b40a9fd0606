// The host's record of a signed-in session; the library reads the session id and the user id.
#pragma once

#include <string>

struct LoginContext {
    std::string sid;
    std::string uid;
};
