// The gateway cell that runs one incremental sync of a user's favourite songs: it asks for the changes
// after the last update sequence number it knows, page by page, applies them to the process-wide list
// and stores the list with the new number in the user-information ini file.
#pragma once

#include <rapidjson/document.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "CVGatuCallBack.h"
#include "CVGatuCell.h"
#include "CVLock.h"

// Made by CVNetWork::syncFavorites (through the factory the library installs), which keeps the user id
// in modelText and the CVBatchFavoriteCallBack in the delegate. The cell part runs the sync; the callback
// part is the delegate of its page requests, which hold a plain pointer to it: every path that lets the
// getter go cancels the page still outstanding. One sync at a time works on the shared state
// (favorites::syncState): the favourites service cancels a running getter before it starts the next.
class CVFavoriteGetter : public CVGatuCell, public CVGatuCallBack {
public:
    static constexpr const char* kSyncApi = "gatu.ruvarira.fav.songfavoriteservice.syncsongs";

    CVFavoriteGetter() = default;
    ~CVFavoriteGetter() override;

    // On the hub's request-queue thread: loads the user's stored list when the shared state holds
    // another user's, then asks for the first page. An empty user id is answered with an empty list on
    // the main thread, without a request.
    int32_t start() override;
    // Forgets the delegate, resets the shared state (the next sync reloads the stored list) and cancels
    // the page outstanding. Also run when the hub cancels the getter.
    void removeDelegate() override;
    // Sends one page request for the changes after the usn; answers its cell id.
    int32_t requestPage(const std::string& userId, int64_t usn);

    // A page's reply and failure, on the main thread. A failed page, or a reply without a "list" array,
    // ends the sync as a failure: nothing is stored and the delegate hears onGatuFailure.
    void onGatuSuccess(int32_t cellId, CVGatuCell* cell, const rapidjson::Value* data) override;
    void onGatuFailure(int32_t cellId, CVGatuCell* cell, std::string code, std::string message) override;

private:
    enum class Page { Ignored, Failed, Requested, Finished };
    // Applies a page under the sync lock: on Requested the next page starts after nextUsn; on Finished
    // the list is stored and ids holds it.
    Page applyPage(int32_t cellId, const rapidjson::Value* data, std::vector<std::string>& ids,
                   int64_t& nextUsn);
    // Records a page sent with no lock held; cancels it instead when the getter was cancelled meanwhile.
    void recordPage(int32_t pageId);
    void fail(const std::string& code, const std::string& message);
    void finish(const std::vector<std::string>& ids);
    // The delegate, forgotten as it is taken: each outcome reaches it at most once.
    CVGatuCallBack* takeDelegate();
    std::vector<int32_t> takePendingPages();
    static void cancelAll(const std::vector<int32_t>& ids);

    CVLock answerLock_;
    std::map<int32_t, bool> pendingPages_;  // guarded by favorites::syncLock()
    bool cancelled_ = false;                // guarded by favorites::syncLock(); also set once finished
};
