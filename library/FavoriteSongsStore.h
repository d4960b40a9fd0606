// The user's favourite song ids as the sync keeps them: the process-wide state that one sync at a time
// works on, the lock shared with the favourites service, and the stored form in the user-information
// ini file ("<usn>;<id>,<id>,..." under the user id in section "corvo").
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "CVLock.h"

namespace favorites {

// Guards the state below and every field of FavoritesService. Re-entrant; never held while a gateway
// request is cancelled or a waiter is answered.
CVLock& syncLock();

struct SyncState {
    std::string syncedUserId;                  // whose favourites favoriteSongIds holds
    int64_t favoriteUsn = 0;                   // synchronised up to this update sequence number
    std::vector<std::string> favoriteSongIds;  // decimal ids, most recently added first, each once
};
// Guarded by syncLock().
SyncState& syncState();
// Empties the state (no user, usn 0, no ids); takes the lock.
void resetSyncState();

// The user's stored list: true with the usn and ids when the stored text splits at ";" into exactly two
// parts whose ids hold no duplicate (an unreadable usn reads as 0). False, with usn 0 and no ids, when
// nothing usable is stored: the sync then starts from usn 0 with an empty list.
bool readStored(const std::string& userId, int64_t& usn, std::vector<std::string>& ids);
// Stores the usn and ids under the user id.
void store(const std::string& userId, int64_t usn, const std::vector<std::string>& ids);

}  // namespace favorites
