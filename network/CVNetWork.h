// The process-wide network hub: gives every request cell an id, keeps registered cells alive, starts
// gateway cells one after another on its own worker thread, and lets owners pause, resume or cancel a
// request by id.
#pragma once

#include <rapidjson/document.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "CVBatchFavoriteCallBack.h"
#include "CVDownloadCallBack.h"
#include "CVGatuCallBack.h"
#include "CVGatuCell.h"
#include "CVLock.h"
#include "CVNetWorkCell.h"
#include "CVRequestParam.h"
#include "CVTaskQueen.h"

// How the hub makes the music library's two gateway cells, which live above it. Filled once at
// start-up by the library; an empty function makes a plain CVGatuCell instead (a favourite sync then
// has no API name and fails at once).
struct CVGatuCellFactory {
    std::function<std::shared_ptr<CVGatuCell>()> makeSongsGetter;
    std::function<std::shared_ptr<CVGatuCell>()> makeFavoriteGetter;
};

// Every entry point may be called from any thread; each returns the id of the cell it made (1 or more,
// never reused in a run). Replies reach the delegates on the main thread.
class CVNetWork {
public:
    // Made on first use (once, also when two threads ask) and never destroyed. Making it configures the
    // gateway library (initGatuConfig) before any request can be sent.
    static CVNetWork* getInstance();

    // The API whose requests the songs getter carries (compared exactly, case included).
    static const std::string kSongsApi;

    // The model is an object of the map's texts. withDeviceInfo adds the device identity to the header
    // (only the sign-in and registration calls ask for it).
    int32_t requestGatu(const std::string& api, const GatuParams& params, CVGatuCallBack* delegate,
                        bool withDeviceInfo = false);
    // As requestGatu, a list value becoming a JSON array of its texts; never with device information.
    int32_t requestGatuParams(const std::string& api, const GatuTypedParams& params,
                              CVGatuCallBack* delegate);
    // For models with nested values. The model is copied into the document, so it may belong to another
    // document; the document is rebuilt as the request's inner object. An empty appVersion sends the
    // client's numeric version.
    int32_t requestGatuJson(const std::string& api, rapidjson::Document& document,
                            const rapidjson::Value& model, CVGatuCallBack* delegate,
                            const std::string& appVersion);
    // Makes, registers and queues the gateway cell; the entry points above end here.
    int32_t startGatuCell(const std::string& api, const std::string& data, const std::string& modelText,
                          CVGatuCallBack* delegate);
    // A favourite-song sync of the user, reported to the delegate.
    int32_t syncFavorites(const std::string& userId, CVBatchFavoriteCallBack* delegate);

    // A GET of the URL into the file by a download cell, registered and started on the calling thread;
    // the delegate (may be null) hears on the main thread. The cell stays registered until cancelled.
    // validatedResume: see CVDownloadCell. maxBodySize bounds the body (see CVDownloadCell); below 1,
    // the ceiling of a song file for a cell with validatedResume, else the plain reply limit
    // (ReplyLimits).
    int32_t download(const std::string& url, const std::wstring& targetPath, CVDownloadCallBack* delegate,
                     bool validatedResume = false, int64_t maxBodySize = 0);
    // A fire-and-forget GET whose cell only logs whether the call succeeded; it stays registered.
    int32_t requestUrl(const std::string& url);

    // Unknown ids (never given, finished, cancelled) do nothing. Cancel stops the cell, forgets its
    // delegate and unregisters it; a reply that arrives later is dropped.
    void cancelRequest(int32_t id);
    void pauseRequest(int32_t id);
    void resumeRequest(int32_t id);

    std::shared_ptr<CVNetWorkCell> findCell(int32_t id);
    void removeCell(int32_t id);
    // Registers a new cell under the next id and answers the id.
    int32_t addCell(const std::shared_ptr<CVNetWorkCell>& cell);

    // Would tell the gateway observers that a cell failed; nothing registers one, so it does nothing.
    void broadcastFailure(CVGatuCell* cell, const std::string& code, const std::string& message);

    // Writes the gateway library's configuration: environment, host family, application key, channel
    // and device tag, and the request signer (bound to the security library once). Run once by the hub's
    // constructor; tests call it again after changing settings.
    static void initGatuConfig();

    void setCellFactory(CVGatuCellFactory factory);

    // Test hook: no cell registered, the counter back to 0, no factory.
    static void resetForTests();
    // Test hook: true once the request queue has started every cell queued before the call (so each has
    // been handed to the gateway library); false when that takes longer than the time given.
    bool awaitQueuedCellsForTests(std::chrono::milliseconds timeout);
    // Test hook: the gateway cells still registered (sent and not yet answered on the main thread).
    size_t gatuCellsInFlightForTests();

private:
    CVNetWork();
    std::shared_ptr<CVGatuCell> makeCell(const std::string& api);
    void queue(const std::shared_ptr<CVNetWorkCell>& cell);

    int32_t counter_ = 0;                                      // guarded by lock_
    std::map<int32_t, std::shared_ptr<CVNetWorkCell>> cells_;  // guarded by lock_
    CVTaskQueen queue_;
    CVLock lock_;
    CVGatuCellFactory factory_;  // guarded by lock_
};
