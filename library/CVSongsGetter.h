// The gateway cell of every song-record request: more than 100 ids go out as batches of 100 (the
// service's limit), whose songs are merged and answered to the delegate once, as for a single request.
#pragma once

#include <rapidjson/document.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "CVGatuCallBack.h"
#include "CVGatuCell.h"
#include "CVLock.h"

// Made by the network hub (through the factory the library installs) for the songs API. The cell part
// carries the request; the callback part is the delegate of its own batches, which hold a plain pointer
// to it: every path that lets the getter go (its answer, a failure, a cancel, its destruction) first
// cancels the batches still outstanding.
class CVSongsGetter : public CVGatuCell, public CVGatuCallBack {
public:
    static constexpr size_t kBatchSize = 100;

    CVSongsGetter() = default;
    ~CVSongsGetter() override;

    // On the hub's request-queue thread. Up to 100 ids (or a request whose ids cannot be read) go out
    // unchanged as a plain gateway request; more go out as batches, unless the getter was cancelled.
    int32_t start() override;
    // Forgets the delegate, drops what was merged and cancels the outstanding batches.
    void removeDelegate() override;

    // A batch's reply and failure, on the main thread.
    void onGatuSuccess(int32_t cellId, CVGatuCell* cell, const rapidjson::Value* data) override;
    void onGatuFailure(int32_t cellId, CVGatuCell* cell, std::string code, std::string message) override;

    // The ids of the request's "requestStr" → "model" → "songIds", each as text (strings unchanged,
    // integers in decimal, anything else empty); false when the request holds no such array.
    static bool readSongIds(const std::string& requestData, std::vector<std::string>& ids);

private:
    int32_t requestBatch(const std::vector<std::string>& ids);
    // Answers the delegate at most once, under answerLock_, so that a cancel from another thread waits
    // until an answer under way has returned.
    template <typename Call>
    void answer(Call&& call);
    // The batches still outstanding, taken out of the map (they are cancelled by the caller, with no
    // lock of the getter held: a batch being delivered holds its own lock while it calls the getter).
    std::vector<int32_t> takePendingPages();
    static void cancelAll(const std::vector<int32_t>& ids);

    CVLock answerLock_;
    CVLock lock_;
    std::map<int32_t, bool> pendingPages_;  // guarded by lock_
    rapidjson::Document mergedSongs_;       // guarded by lock_; an array once the first batch answered
    bool cancelled_ = false;                // guarded by lock_
};
