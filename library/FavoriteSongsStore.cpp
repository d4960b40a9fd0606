// The stored form of a user's favourite songs and the process-wide sync state.
#include "FavoriteSongsStore.h"

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <set>

#include "IniStore.h"
#include "TextUtils.h"

namespace favorites {

CVLock& syncLock() {
    static CVLock* lock = new CVLock();  // never freed: getters may still finish while the process ends
    return *lock;
}

SyncState& syncState() {
    static SyncState* state = new SyncState();
    return *state;
}

void resetSyncState() {
    std::lock_guard hold(syncLock());
    syncState() = SyncState{};
}

namespace {

int64_t readUsn(const std::string& text) {
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    if (errno == ERANGE || end == text.c_str()) return 0;
    return static_cast<int64_t>(value);
}

}  // namespace

bool readStored(const std::string& userId, int64_t& usn, std::vector<std::string>& ids) {
    usn = 0;
    ids.clear();
    const std::string text = IniStore::getInfoString(userId, "");
    if (text.empty()) return false;
    // "5;" (a user without favourites) is one part, not two, so such a user syncs from usn 0 again.
    const std::vector<std::string> parts = splitString(text, ';');
    if (parts.size() != 2) return false;
    std::vector<std::string> stored = splitString(parts[1], ',');
    std::set<std::string> seen;
    for (const std::string& id : stored)
        if (!seen.insert(id).second) return false;
    usn = readUsn(parts[0]);
    ids = std::move(stored);
    return true;
}

void store(const std::string& userId, int64_t usn, const std::vector<std::string>& ids) {
    IniStore::setInfoString(userId, std::to_string(usn) + ";" + joinStrings(ids, ','));
}

}  // namespace favorites
