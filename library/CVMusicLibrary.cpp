// CVMusicLibrary: the two caches, the merge of fetched records, lookups and the local observers.
#include "CVMusicLibrary.h"

#include <algorithm>
#include <mutex>
#include <unordered_set>

#include "CVMusic.h"
#include "CVMusicLocalDelegate.h"

// The requests go first: each fetcher holds a plain pointer to this library and could still add
// records while the caches are being emptied.
CVMusicLibrary::~CVMusicLibrary() {
    {
        std::lock_guard guard(requestLock_);
        requests_.clear();
    }
    std::vector<CVMusic*> records;
    std::lock_guard guard(cacheLock_);
    records = localMusics_.records();
    records.reserve(remoteMusics_.size() + localMusics_.size() + retired_.size());
    for (const auto& [id, music] : remoteMusics_) records.push_back(music);
    records.insert(records.end(), retired_.begin(), retired_.end());
    retired_.clear();
    remoteMusics_.clear();
    localMusics_.clear();
    // One record may sit in both caches or among the retired ones. Sorting brings equal pointers
    // together so that unique can drop the repeats; otherwise such a record would be deleted
    // twice.
    std::sort(records.begin(), records.end());
    records.erase(std::unique(records.begin(), records.end()), records.end());
    for (CVMusic* music : records) delete music;
}

// Call with cacheLock_ held and with a record that is still alive, as its ids are read. The
// comparison is by address: a different record cached under the same songId does not count. A
// record whose songId or autoId changed after caching is looked up under the new value.
bool CVMusicLibrary::isHeld(const CVMusic* music) const {
    if (retired_.count(const_cast<CVMusic*>(music))) return true;
    const auto remote = remoteMusics_.find(music->songId);
    if (remote != remoteMusics_.end() && remote->second == music) return true;
    return localMusics_.find(music->autoId) == music;
}

// Unresolved items are left out, so the answer can be shorter than the request and the index is
// moved to match. For items A, B, C with B unresolved, index 2 becomes 1, which is still C. If the
// only item up to index 0 is unresolved, the index ends at -1.
std::vector<CVMusic*> CVMusicLibrary::lookupMusics(const std::vector<CVMusicRequireItem>& items, int* index) {
    std::vector<CVMusic*> found;
    found.reserve(items.size());
    // Positions are compared with the index as the caller gave it: lowering it while walking would
    // let a later unresolved item escape the count and leave the index past the answer's end.
    const int given = index ? *index : -1;
    std::lock_guard guard(cacheLock_);
    for (size_t position = 0; position < items.size(); ++position) {
        const CVMusicRequireItem& item = items[position];
        CVMusic* music = nullptr;
        if (item.kind == CVMusicRequireItem::kSong) {
            const auto it = remoteMusics_.find(item.id);
            if (it != remoteMusics_.end()) music = it->second;
        } else if (item.kind == CVMusicRequireItem::kLocal) {
            music = localMusics_.find(item.id);
        }
        if (music)
            found.push_back(music);
        else if (index && static_cast<int>(position) <= given)
            --*index;
    }
    return found;
}

// Takes ownership of the records, so callers must not use their pointers afterwards: a record
// merged into a cached one is freed before this returns. To reach the surviving record, look it up
// again by id, as CVMusicFetcher does.
void CVMusicLibrary::addRemoteMusics(std::vector<CVMusic*> musics, bool save,
                                     std::function<void(bool stored)> stored) {
    std::vector<CVMusic*> dropped;
    {
        std::lock_guard guard(cacheLock_);
        remoteMusics_.reserve(remoteMusics_.size() + musics.size());
        // The given records are stored as they are: their rows are taken first, and the database's
        // worker writes them while the cache takes the records in.
        if (save) saveRemoteMusic(musics, std::move(stored));
        for (CVMusic* music : musics) {
            if (!music) continue;
            // No service song is ever cached or stored without an id.
            if (!music->isValid()) {
                dropped.push_back(music);
                continue;
            }
            // The first record for an id stays, also within one batch, so pointers handed out
            // earlier remain good; later ones only lend it their data. The name stored here hides
            // the callback parameter, which was already moved from if save was set.
            const auto [it, stored] = remoteMusics_.emplace(music->songId, music);
            // A record that is itself the cached one must not reach the dropped list or be copied
            // onto itself.
            if (stored || it->second == music) continue;
            // An expired record would overwrite good listen files and permissions and clear the
            // flag on the cached one, so it is dropped without merging.
            if (!music->expired) it->second->copyRemoteInfo(*music);
            dropped.push_back(music);
        }
    }
    // Dropped means not taken into this cache; releaseRecords still spares a record that the local
    // cache or the retired set holds.
    releaseRecords(dropped);
}

std::vector<CVMusic*> CVMusicLibrary::addToLocalCache(const std::vector<CVMusic*>& musics) {
    return addToLocalCache(musics, nullptr);
}

// Work on with the returned records, not the ones passed in: those the cache turned down may have
// been deleted by the time this returns.
std::vector<CVMusic*> CVMusicLibrary::addToLocalCache(const std::vector<CVMusic*>& musics,
                                                      const std::vector<size_t>* pathHashes) {
    std::vector<CVMusic*> cached;
    std::vector<CVMusic*> dropped;
    {
        std::lock_guard guard(cacheLock_);
        cached = localMusics_.add(musics, &dropped, pathHashes);
    }
    releaseRecords(dropped);
    return cached;
}

// The set makes a pointer listed twice be deleted once. Only the two caches and the retired set
// count as holders, so a pointer kept anywhere else does not protect a record. The pointers must
// still be valid on entry, because isHeld reads through them.
void CVMusicLibrary::releaseRecords(const std::vector<CVMusic*>& musics) {
    std::unordered_set<CVMusic*> dropped;
    {
        std::lock_guard guard(cacheLock_);
        for (CVMusic* music : musics)
            if (music && !isHeld(music)) dropped.insert(music);
    }
    for (CVMusic* music : dropped) delete music;
}

// Answers a copy of the list, so later cache changes do not disturb the caller's walk; the records
// themselves are shared and stay the library's.
std::vector<CVMusic*> CVMusicLibrary::getLocalMusics() {
    std::lock_guard guard(cacheLock_);
    return localMusics_.records();
}

// Unknown ids are skipped, so positions in the answer need not match those in localIds.
std::vector<CVMusic*> CVMusicLibrary::getLocalMusicsByIds(const std::vector<std::string>& localIds) {
    std::vector<CVMusic*> musics;
    std::lock_guard guard(cacheLock_);
    for (const std::string& id : localIds)
        if (CVMusic* music = localMusics_.find(id)) musics.push_back(music);
    return musics;
}

CVMusic* CVMusicLibrary::findLocalMusicByPath(const std::string& path) {
    std::lock_guard guard(cacheLock_);
    return localMusics_.findByPath(path);
}

// The lock covers the lookup only. The record stays owned by the library, and reading or changing
// it afterwards is for the caller to order.
CVMusic* CVMusicLibrary::findRemoteMusic(const std::string& songId) {
    std::lock_guard guard(cacheLock_);
    const auto it = remoteMusics_.find(songId);
    return it == remoteMusics_.end() ? nullptr : it->second;
}

size_t CVMusicLibrary::getRemoteMusicCount() {
    std::lock_guard guard(cacheLock_);
    return remoteMusics_.size();
}

void CVMusicLibrary::addDelegate(CVMusicLocalDelegate* delegate) {
    if (!delegate) return;
    std::lock_guard guard(delegateMutex_);
    delegates_.insert(delegate);
}

// After this returns no other thread is inside the delegate, so its owner may destroy it. The
// caller must not hold a lock that the delegate's callback needs, or the wait cannot end.
void CVMusicLibrary::removeDelegate(CVMusicLocalDelegate* delegate) {
    std::unique_lock lock(delegateMutex_);
    delegates_.erase(delegate);
    const std::thread::id self = std::this_thread::get_id();
    // Waiting releases delegateMutex_, which lets the notifying thread take its call off the list.
    // Calls by this very thread are ignored: a delegate removing itself from inside its callback
    // would otherwise wait for itself forever.
    delegateCallEnded_.wait(lock, [&] {
        const auto [first, last] = delegateCalls_.equal_range(delegate);
        for (auto it = first; it != last; ++it)
            if (it->second != self) return false;
        return true;
    });
}

// Walks a snapshot, so delegates may be added or removed during the pass; one added meanwhile is
// not told of this change.
void CVMusicLibrary::notifyDelegates(int operation, const std::vector<CVMusic*>& musics) {
    std::vector<CVMusicLocalDelegate*> delegates;
    {
        std::lock_guard guard(delegateMutex_);
        delegates.assign(delegates_.begin(), delegates_.end());
    }
    // Delegates are called with no library lock held; each call is registered first, so a removal made
    // meanwhile either keeps it from starting or waits for it to end.
    const std::thread::id self = std::this_thread::get_id();
    for (CVMusicLocalDelegate* delegate : delegates) {
        std::multimap<CVMusicLocalDelegate*, std::thread::id>::iterator call;
        {
            std::lock_guard guard(delegateMutex_);
            if (!delegates_.count(delegate)) continue;
            // A multimap, since several threads can be calling the same delegate at once. The
            // iterator stays valid while other calls are added and erased, so each pass removes
            // exactly its own entry.
            call = delegateCalls_.emplace(delegate, self);
        }
        delegate->onLocalMusicsChanged(operation, musics);
        {
            std::lock_guard guard(delegateMutex_);
            // Uses only the iterator: the delegate may have removed itself during the call and
            // already be gone.
            delegateCalls_.erase(call);
        }
        // Wakes all waiters, because removals of different delegates share this condition and each
        // has to test its own calls again.
        delegateCallEnded_.notify_all();
    }
}
