// Fetches the songs the service finds similar to one song (the roam list's supply).
#pragma once

#include <string>

#include "CVMusicFetcher.h"

class CVSimilarMusicFetcher : public CVMusicFetcher {
public:
    CVSimilarMusicFetcher(CVMusicLibrary* library, CVMusicFecthCallback* callback, std::string songId);
    void start() override;

private:
    const std::string songId_;
};
