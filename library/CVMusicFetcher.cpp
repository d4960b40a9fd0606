// CVMusicFetcher: the request for song records, and how their answer reaches the library and the caller.
#include "CVMusicFetcher.h"

#include <mutex>

#include "CVMusic.h"
#include "CVMusicFecthCallback.h"
#include "CVMusicLibrary.h"
#include "CVNetWork.h"
#include "CVTracker.h"

// Sends nothing by itself. requestId_ stays 0 until setRequestId is called, and the answer uses it
// both to address the receiver and to unregister from the library.
CVMusicFetcher::CVMusicFetcher(CVMusicLibrary* library, CVMusicFecthCallback* callback,
                               std::vector<std::string> songIds, std::vector<CVMusicRequireItem> items,
                               int index)
    : library_(library),
      songIds_(std::move(songIds)),
      items_(std::move(items)),
      callback_(callback),
      index_(index) {}

// The network layer was given a plain pointer to this object in start(), so the request has to be
// withdrawn before the members go away.
CVMusicFetcher::~CVMusicFetcher() { cancel(); }

void CVMusicFetcher::start() {
    rapidjson::Document document;
    document.SetObject();
    auto& allocator = document.GetAllocator();
    rapidjson::Value ids(rapidjson::kArrayType);
    // Passing the allocator makes RapidJSON copy each id's text into the document, so the request
    // body does not point into songIds_.
    for (const std::string& id : songIds_)
        ids.PushBack(rapidjson::Value(id.c_str(), static_cast<rapidjson::SizeType>(id.size()), allocator),
                     allocator);
    rapidjson::Value model(rapidjson::kObjectType);
    model.AddMember("songIds", ids, allocator);
    CVNetWork* network = CVNetWork::getInstance();
    // The exchange takes the old id out in one step, so two threads cancelling at the same time
    // cannot both act on it; 0 stands for no request.
    network->cancelRequest(gatewayRequestId_.exchange(0));
    CVTracker::getInstance()->trackCustomEvent("music", "cvmusicfetcher.getsongs", {});
    gatewayRequestId_.store(network->requestGatuJson(CVNetWork::kSongsApi, document, model, this, ""));
}

void CVMusicFetcher::cancel() {
    // Once the hub has forgotten this receiver no answer can start; one under way has ended.
    CVNetWork::getInstance()->cancelRequest(gatewayRequestId_.exchange(0));
    // Taken only after the cancel: an answer under way needs this same lock, and waiting for its
    // end with the lock held would never finish.
    std::lock_guard guard(lock_);
    callback_ = nullptr;
}

// Takes effect if it gets the lock before the answer does. Songs new to the cache then enter it
// expired, while records already cached keep their current data, because addRemoteMusics does not
// merge an expired one.
void CVMusicFetcher::markStale() {
    std::lock_guard guard(lock_);
    stale_ = true;
}

void CVMusicFetcher::onGatuSuccess(int32_t, CVGatuCell*, const rapidjson::Value* data) {
    // The library may drop its hold on this fetcher from inside the answer.
    const std::shared_ptr<CVMusicFetcher> self = shared_from_this();
    gatewayRequestId_.store(0);
    std::vector<CVMusic*> fetched;
    if (data && data->IsObject()) {
        const auto songs = data->FindMember("songs");
        if (songs != data->MemberEnd() && songs->value.IsArray())
            for (const rapidjson::Value& song : songs->value.GetArray()) fetched.push_back(new CVMusic(song));
    }
    {
        std::lock_guard guard(lock_);
        // Must be worked out before the records are moved into the library below, which leaves
        // fetched without dependable content.
        const bool ok = !fetched.empty();
        if (stale_)
            for (CVMusic* music : fetched) music->expired = true;
        // The library owns the records from here on and frees the copies it merged; the answer names
        // the records it keeps.
        std::vector<std::string> replyIds;
        replyIds.reserve(fetched.size());
        for (const CVMusic* music : fetched) replyIds.push_back(music->songId);
        library_->addRemoteMusics(std::move(fetched), true);
        if (callback_) {
            if (!items_.empty()) {
                // Looked up after the store, so songs that just arrived resolve too. index_ is
                // lowered in place and passed on with the list it fits.
                const std::vector<CVMusic*> musics = library_->lookupMusics(items_, &index_);
                callback_->onMusicsFetchedAt(requestId_, musics, index_, ok);
            } else {
                std::vector<CVMusic*> musics;
                // A song repeated in the reply gives the same cached record twice. A song without
                // an id was never cached and is left out, so ok can be true with an empty list.
                for (const std::string& id : replyIds)
                    if (CVMusic* music = library_->findRemoteMusic(id)) musics.push_back(music);
                callback_->onMusicsFetched(requestId_, musics, ok);
            }
        }
    }
    // Called with lock_ released, since the library may let go of this fetcher here; self keeps
    // the object alive until the method returns.
    library_->unregisterRequest(requestId_);
}

// Leaves the cache untouched. The request is unregistered even when nobody is listening, so a
// failed fetcher does not linger in the library's map.
void CVMusicFetcher::onGatuFailure(int32_t, CVGatuCell*, std::string, std::string) {
    const std::shared_ptr<CVMusicFetcher> self = shared_from_this();
    gatewayRequestId_.store(0);
    {
        std::lock_guard guard(lock_);
        if (callback_) callback_->onFetchFailed();
    }
    library_->unregisterRequest(requestId_);
}
