// The library's requests: answers from the caches, fetchers for what is missing or expired, and
// cancelling them.
#include <mutex>

#include "CVMusic.h"
#include "CVMusicFecthCallback.h"
#include "CVMusicFetcher.h"
#include "CVMusicLibrary.h"
#include "CVSimilarMusicFetcher.h"
#include "DecimalText.h"
#include "WinUtf.h"

namespace {

// Null options or an absent key mean no. Otherwise the text is read as a decimal number and
// anything but 0 means yes.
bool requiresRemote(const CVMusicLibrary::Options* options) {
    if (!options) return false;
    const auto it = options->find(L"requireRemote");
    return it != options->end() && parseDecimal64(plat::wideToUtf8(it->second)) != 0;
}

}  // namespace

int CVMusicLibrary::requireMusics(std::vector<CVMusicRequireItem> items, CVMusicFecthCallback* callback,
                                  int tag, const Options* options, int index) {
    std::vector<CVMusic*> found;
    std::vector<std::string> missing;
    std::vector<std::string> expired;
    {
        // One hold of the lock sorts all items and ends before a fetcher is registered, since
        // registerRequest takes the request lock. With A fresh, B expired and C not cached, found
        // is A and B, missing is C, expired is B; C alone is fetched, or C and B together with
        // "requireRemote".
        std::lock_guard guard(cacheLock_);
        for (const CVMusicRequireItem& item : items) {
            if (item.kind == CVMusicRequireItem::kSong) {
                const auto it = remoteMusics_.find(item.id);
                if (it == remoteMusics_.end()) {
                    missing.push_back(item.id);
                    continue;
                }
                found.push_back(it->second);
                if (it->second->expired) expired.push_back(item.id);
            } else if (item.kind == CVMusicRequireItem::kLocal) {
                // A local id that is not cached is skipped; it never enters missing, so it causes
                // no fetch.
                if (CVMusic* music = localMusics_.find(item.id)) found.push_back(music);
            }
        }
    }
    const bool remote = requiresRemote(options);
    if (!missing.empty()) {
        // The answer waits for the fetch and then covers every item.
        if (remote) missing.insert(missing.end(), expired.begin(), expired.end());
        auto fetcher =
            std::make_shared<CVMusicFetcher>(this, callback, std::move(missing), std::move(items), index);
        // Registered before start, so the fetcher has its request id and can be cancelled by the
        // time it runs.
        const int requestId = registerRequest(fetcher);
        fetcher->start();
        return requestId;
    }
    if (!expired.empty()) {
        // Expired songs are refreshed; only with "requireRemote" does the answer wait for that.
        auto fetcher = std::make_shared<CVMusicFetcher>(this, remote ? callback : nullptr, std::move(expired),
                                                        items, -1);
        const int requestId = registerRequest(fetcher);
        fetcher->start();
        // Otherwise control falls through: the caller gets the expired records and 0 now, while
        // the refresh runs without a callback.
        if (remote) return requestId;
    }
    if (callback) {
        callback->onMusicsFetched(tag, found, true);
        saveRemoteMusic(found);
    }
    return 0;
}

int CVMusicLibrary::requireSongs(const std::vector<std::string>& songIds, CVMusicFecthCallback* callback,
                                 int tag, const Options* options) {
    std::vector<CVMusicRequireItem> items;
    items.reserve(songIds.size());
    for (const std::string& id : songIds) items.push_back({CVMusicRequireItem::kSong, id});
    return requireMusics(std::move(items), callback, tag, options, -1);
}

// The caches are not consulted here, so the result is a request id, not 0.
int CVMusicLibrary::requireSimilarSongs(const std::string& songId, CVMusicFecthCallback* callback) {
    auto fetcher = std::make_shared<CVSimilarMusicFetcher>(this, callback, songId);
    const int requestId = registerRequest(fetcher);
    fetcher->start();
    return requestId;
}

int CVMusicLibrary::registerRequest(const std::shared_ptr<CVMusicFetcher>& fetcher) {
    std::lock_guard guard(requestLock_);
    // Incremented first, so ids begin at 1 and 0 stays free for requireMusics to return.
    const int requestId = ++requestCounter_;
    fetcher->setRequestId(requestId);
    requests_[requestId] = fetcher;
    return requestId;
}

void CVMusicLibrary::unregisterRequest(int requestId) {
    std::shared_ptr<CVMusicFetcher> leaving;  // released after the lock
    std::lock_guard guard(requestLock_);
    const auto it = requests_.find(requestId);
    if (it == requests_.end()) return;
    // Moved out before the erase: leaving is declared ahead of guard and so destroyed after it,
    // which keeps a fetcher's destructor from running under the request lock.
    leaving = std::move(it->second);
    requests_.erase(it);
}

size_t CVMusicLibrary::requestCount() {
    std::lock_guard guard(requestLock_);
    return requests_.size();
}

void CVMusicLibrary::cancelRequire(int requestId) {
    std::shared_ptr<CVMusicFetcher> fetcher;
    {
        std::lock_guard guard(requestLock_);
        const auto it = requests_.find(requestId);
        if (it == requests_.end()) return;
        // This copy keeps the fetcher alive through cancel, which runs with the request lock
        // released.
        fetcher = it->second;
    }
    fetcher->cancel();
    unregisterRequest(requestId);
}

void CVMusicLibrary::cancelAllRequires() {
    std::map<int, std::shared_ptr<CVMusicFetcher>> fetchers;
    {
        std::lock_guard guard(requestLock_);
        fetchers = requests_;
    }
    // Stale marks come before the cache pass: a result stored in between is then already expired,
    // whereas the reverse order could leave it fresh. The requests stay registered.
    for (auto& [id, fetcher] : fetchers) fetcher->markStale();
    std::lock_guard guard(cacheLock_);
    for (auto& [id, music] : remoteMusics_) music->expired = true;
}
