// A gateway reply's result: the code and message of its first "ret" entry, split at "::".
#pragma once

#include <string>

struct RetInfo {
    std::string code;
    std::string message;
};
