// Fetches song records from the service for one library request, stores them in the library and
// answers the request's receiver.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "CVGatuCallBack.h"
#include "CVLock.h"
#include "CVMusicRequireItem.h"

class CVMusic;
class CVMusicFecthCallback;
class CVMusicLibrary;

// Held through std::shared_ptr by the library's request map, which keeps it alive while its gateway
// request can still call it. Answers at most once, on the main thread, under its own lock.
class CVMusicFetcher : public CVGatuCallBack, public std::enable_shared_from_this<CVMusicFetcher> {
public:
    // callback may be null (a refresh nobody waits for); items may be empty (then the answer carries the
    // fetched songs themselves); index is the caller's, -1 when none.
    CVMusicFetcher(CVMusicLibrary* library, CVMusicFecthCallback* callback, std::vector<std::string> songIds,
                   std::vector<CVMusicRequireItem> items, int index);
    // Cancels the gateway request.
    ~CVMusicFetcher() override;

    void onGatuSuccess(int32_t cellId, CVGatuCell* cell, const rapidjson::Value* data) override;
    void onGatuFailure(int32_t cellId, CVGatuCell* cell, std::string code, std::string message) override;
    // Sends the request (cancelling one sent before).
    virtual void start();

    // The receiver hears nothing more; waits for an answer being delivered on another thread.
    void cancel();
    // Later results are stored marked expired.
    void markStale();

    void setRequestId(int requestId) { requestId_ = requestId; }
    int requestId() const { return requestId_; }
    int gatewayRequestId() const { return gatewayRequestId_.load(); }

protected:
    CVMusicLibrary* library() const { return library_; }
    // The gateway request's id, kept so that it can be cancelled.
    void setGatewayRequestId(int id) { gatewayRequestId_.store(id); }
    const std::vector<std::string>& songIds() const { return songIds_; }

private:
    CVMusicLibrary* const library_;
    const std::vector<std::string> songIds_;
    const std::vector<CVMusicRequireItem> items_;
    int requestId_ = 0;
    std::atomic<int> gatewayRequestId_{0};
    CVLock lock_;
    CVMusicFecthCallback* callback_;  // guarded by lock_
    int index_;                       // guarded by lock_
    bool stale_ = false;              // guarded by lock_
};
