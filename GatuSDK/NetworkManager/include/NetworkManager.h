// The gateway library's exported transport front: synchronous and pooled HTTP sends, resumable downloads on
// a pool of their own, and withdrawal of queued or running work by key.
#pragma once

#include <cstdint>
#include <memory>

#include "DownloadTypes.h"
#include "GatuExport.h"
#include "HttpRequest.h"
#include "HttpResponse.h"

class ThreadPoolExecutor;

class GATU_API NetworkManager {
public:
    static NetworkManager* GetInstance();
    // Destroys the manager: queued work is dropped (a dropped request stays its sender's, as after a
    // cancel), running downloads are cancelled, running transfers finish and call back. The next
    // GetInstance makes a fresh manager.
    static void DestroyInstance();

    // Stored only: the pools are sized when the manager is built.
    void SetHttpMaxConcurrentCount(int count);
    void SetDownloadMaxConcurrentCount(int count);
    // Connect limit in seconds of HTTP transfers started afterwards (the whole-transfer limit stays). A
    // negative value is refused and changes nothing; one above 2,147,483 s (the longest the transport
    // takes) is cut to that.
    void SetHttpTimeout(int seconds);
    // Largest reply body, in bytes after decoding, of HTTP transfers started afterwards; a larger reply
    // fails with an error. 64 MiB unless set; a value below 1 is refused and changes nothing.
    void SetHttpMaxReplySize(int64_t bytes);
    // Seconds a download started afterwards may go without receiving a byte before it fails (its partial
    // file stays for a resume). 30 unless set; 0 removes the limit; a negative value is refused.
    void SetDownloadStallTimeout(int seconds);
    // Largest file, in bytes, a download started afterwards writes (the part kept from an earlier attempt
    // included); a reply announcing a larger one, or bringing more, fails with an error and its file is
    // deleted. 2 GiB less one byte unless set; a value below 1 is refused and changes nothing.
    void SetDownloadMaxFileSize(int64_t bytes);

    // Runs the exchange on the calling thread; the caller owns the response and through it the request.
    // Null for a null request.
    HttpResponse* SendSyncHttpRequest(HttpRequest* request);
    // Queues the request on the HTTP pool under its requestId; its callback gets the response on a pool
    // thread and owns it. -6 (nothing queued, nothing taken) for a null request or one without callback.
    int SendAsyncHttpRequest(HttpRequest* request);
    // Queues a download under the key; its reports arrive on a download-pool thread. -6 (nothing queued)
    // when a text or the status callback is null, else 0.
    int SendDownloadRequest(const char* key, const char* filePath, const char* url, const char* caFile,
                            DownloadStatusCallback statusCallback, void* statusUserData,
                            DownloadProgressCallback progressCallback, void* progressUserData,
                            DownloadType type);

    // Withdraw the first queued HTTP task with the request's id; a transfer already running completes and
    // calls back. A withdrawn request stays its canceller's.
    void CancelHttpRequest(HttpRequest* request);
    void CancelHttpRequest(const char* requestId);
    // As CancelHttpRequest, and tells whether the request was withdrawn (it then stays the caller's) or
    // was not queued (a running transfer still calls back). Used inside the library only.
    __attribute__((visibility("hidden"))) bool WithdrawHttpRequest(HttpRequest* request);
    void CancelAllHttpRequest();
    // Cancels the running download with the key and withdraws a queued one.
    void CancelDownloadRequest(const char* key);
    void CancelAllDownloadRequest();
    void CancelAllRequest();

    virtual ~NetworkManager();
    NetworkManager(const NetworkManager&) = delete;
    NetworkManager& operator=(const NetworkManager&) = delete;

private:
    NetworkManager();

    // What running tasks need of the manager (its download map and its HTTP client); they share it, so a
    // task that outlives the manager still finds it.
    struct Shared;

    static void runHttpRequest(Shared& shared, HttpRequest* request);
    static void runDownload(const std::shared_ptr<Shared>& shared, const std::string& key,
                            const std::string& filePath, const std::string& url, const std::string& caFile,
                            DownloadStatusCallback statusCallback, void* statusUserData,
                            DownloadProgressCallback progressCallback, void* progressUserData,
                            DownloadType type);

    std::shared_ptr<Shared> shared;
    int32_t httpMaxConcurrentCount = 5;
    int32_t downloadMaxConcurrentCount = 5;
    ThreadPoolExecutor* httpExecutor = nullptr;
    ThreadPoolExecutor* downloadExecutor = nullptr;
};
