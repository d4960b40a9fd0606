// One streaming URL of a song in one quality, with its expiry and the permissions of that quality.
#pragma once

#include <cstdint>
#include <string>

#include "CVPurview.h"

class CVListenFile {
public:
    std::string listenFile;  // URL
    std::string format;
    std::string quality;
    int64_t expire = 0;  // ms since 1970 UTC after which the URL is no longer valid; 0 when none given
    CVPurviewRole purviewRole;

    // The upgrade role of the first operation for the purpose; 0 (permitted) when there is none.
    int32_t getUpgradeRole(int32_t purpose) const;
};
