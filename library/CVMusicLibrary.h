// The process-wide store of song records: a cache of service songs by song id and a cache of local
// audio by local id over the database, requests that answer from the caches or fetch what is missing,
// and the observers of the local library.
#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "CVLock.h"
#include "CVMusicRequireItem.h"
#include "LocalRecordIndex.h"

class CVDataBase;
class CVMusic;
class CVMusicFecthCallback;
class CVMusicFetcher;
class CVMusicLocalDelegate;

// Every operation may be called from any thread. Records belong to the library once handed to it:
// callers get the cached pointers and never free them; a handed-over record that the library does not
// keep is freed by it. One record stands in both caches for a downloaded song.
// Lock order: a fetcher's lock may be held while the cache lock is taken; the request lock and the
// cache lock are never held together; observers and callbacks run with no library lock held, except a
// fetcher's own lock while it answers.
class CVMusicLibrary {
public:
    using Options = std::map<std::wstring, std::wstring>;

    CVMusicLibrary() = default;
    // Only tests destroy a library: it frees every record it holds.
    virtual ~CVMusicLibrary();

    CVMusicLibrary(const CVMusicLibrary&) = delete;
    CVMusicLibrary& operator=(const CVMusicLibrary&) = delete;

    // Answers at once from the caches (returns 0, callback on this thread with the tag), or fetches
    // the missing songs (and, with the option "requireRemote", the expired ones) and returns the
    // request id whose answer comes later on the main thread. callback and options may be null.
    int requireMusics(std::vector<CVMusicRequireItem> items, CVMusicFecthCallback* callback, int tag,
                      const Options* options, int index);
    int requireSongs(const std::vector<std::string>& songIds, CVMusicFecthCallback* callback, int tag,
                     const Options* options);
    int requireSimilarSongs(const std::string& songId, CVMusicFecthCallback* callback);
    // The request's callback will not be called.
    void cancelRequire(int requestId);
    // Results of fetches under way are stored expired, and every cached service song is marked expired.
    void cancelAllRequires();
    // The cached record of each item in item order; items without one are left out and lower *index
    // when they stand at or before it.
    std::vector<CVMusic*> lookupMusics(const std::vector<CVMusicRequireItem>& items, int* index);

    // Caches records by song id: a new id is stored, a cached one takes the fresh server-side data
    // unless the new record is expired. With save every given record is written to song_info; stored,
    // when given, then hears on the database's worker whether every row was written.
    void addRemoteMusics(std::vector<CVMusic*> musics, bool save,
                         std::function<void(bool stored)> stored = nullptr);
    // Stores new local records in audio_info and caches them with the ids the database gave; records
    // that already have an id are only cached. A record whose path is already cached is dropped.
    // Runs on the database's worker thread and reports the added songs there. done, when given, then
    // hears there whether every record is in the library now (stored, or its path listed already): false
    // when the database could not store one (a full or read-only data folder, a file it cannot use).
    void addLocalMusics(std::vector<CVMusic*>& musics, std::function<void(bool listed)> done = nullptr);
    // Removes local records by decimal local id, deletes their files and their audio_info rows. Rows the
    // database does not delete are deleted with the next deletion, and kept beside the database (see
    // KeptLists) so that no later start lists them; load deletes them.
    void deleteLocalMusic(std::vector<std::string> localIds);

    std::vector<CVMusic*> getLocalMusics();
    std::vector<CVMusic*> getLocalMusicsByIds(const std::vector<std::string>& localIds);
    CVMusic* findLocalMusicByPath(const std::string& path);
    // A service song's cached record, or null.
    CVMusic* findRemoteMusic(const std::string& songId);
    size_t getRemoteMusicCount();

    void addDelegate(CVMusicLocalDelegate* delegate);
    // Once it returns, no call of the delegate runs or will start: a call under way on another thread
    // finishes first. A delegate may remove itself from inside its own call.
    void removeDelegate(CVMusicLocalDelegate* delegate);
    // Fills both caches from the database, leaving out the rows an earlier run could not delete (and
    // deleting them now); called once at start-up.
    void load();

    // Internal steps, shared with the fetchers and the storage batches.
    int registerRequest(const std::shared_ptr<CVMusicFetcher>& fetcher);
    // The fetcher leaves the request map; the caller holds it alive until its own call has returned.
    void unregisterRequest(int requestId);
    size_t requestCount();
    // Caches each record under its local id (a key already present keeps its record); frees what it
    // does not keep. Answers the records now cached.
    std::vector<CVMusic*> addToLocalCache(const std::vector<CVMusic*>& musics);
    void notifyDelegates(int operation, const std::vector<CVMusic*>& musics);
    // Frees the records that neither cache holds.
    void releaseRecords(const std::vector<CVMusic*>& musics);
    CVLock& cacheLock() { return cacheLock_; }

protected:
    void saveRemoteMusic(std::vector<CVMusic*> musics, std::function<void(bool stored)> stored = nullptr);

private:
    // Each reads its table in a transaction of its own, or in the caller's when inTransaction.
    void loadRemoteMusics(bool inTransaction);
    void loadLocalMusics(bool inTransaction, const std::unordered_set<std::string>& deleted);
    // Deletes the audio_info rows (and those an earlier deletion left) on the database's worker; asked:
    // the user removed the songs now, and hears when their rows stay.
    void deleteRows(std::vector<std::string> localIds, bool asked);
    // addToLocalCache with the records' path hashes where known (LocalRecordIndex::add).
    std::vector<CVMusic*> addToLocalCache(const std::vector<CVMusic*>& musics,
                                          const std::vector<size_t>* pathHashes);
    // Cache lock held: true when the library keeps this very record (in a cache, or retired).
    bool isHeld(const CVMusic* music) const;

    // Looked up by id only, never walked in order: hashed.
    std::unordered_map<std::string, CVMusic*> remoteMusics_;  // guarded by cacheLock_
    // By autoId, in the text order of the ids ("10" before "9"), with the ids cached under each path.
    LocalRecordIndex localMusics_;  // guarded by cacheLock_
    // Local records deleted from the library; a holder may still point at them.
    std::unordered_set<CVMusic*> retired_;  // guarded by cacheLock_
    // Local ids whose rows the database did not delete: deleted with the next deletion.
    std::vector<std::string> undeletedRows_;                   // guarded by cacheLock_
    std::map<int, std::shared_ptr<CVMusicFetcher>> requests_;  // guarded by requestLock_
    int requestCounter_ = 0;                                   // guarded by requestLock_
    std::set<CVMusicLocalDelegate*> delegates_;                // guarded by delegateMutex_
    // The delegate calls under way, with their threads; guarded by delegateMutex_.
    std::multimap<CVMusicLocalDelegate*, std::thread::id> delegateCalls_;
    CVLock cacheLock_;
    CVLock requestLock_;
    // Plain (not re-entrant): removeDelegate waits on it for the calls under way.
    std::mutex delegateMutex_;
    std::condition_variable delegateCallEnded_;
};
