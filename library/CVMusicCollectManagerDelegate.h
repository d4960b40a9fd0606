// The listener of changes to the songs of a collect.
#pragma once

#include <string>

class CVMusicCollectManagerDelegate {
public:
    virtual ~CVMusicCollectManagerDelegate() = default;
    // The songs of the collect changed. Runs on the notifying thread with the manager's lock held.
    virtual void onCollectChanged(std::string listId) { (void)listId; }
};
