// The gateway library's exported transport front: synchronous and pooled HTTP sends, resumable downloads on
// a pool of their own, and withdrawal of queued or running work by key.
#include "NetworkManager.h"

#include <atomic>
#include <map>
#include <mutex>
#include <string>

#include "transport/DownloadClient.h"
#include "transport/HttpClient.h"
#include "transport/ThreadPoolExecutor.h"

struct NetworkManager::Shared {
    std::map<std::string, DownloadClient*> downloads;  // running downloads by key; guarded by managerMutex()
    std::shared_ptr<HttpClient> httpClient;
    std::atomic<long> downloadStallTimeout{CurlTransfer::kDefaultStallTimeout};
    std::atomic<int64_t> downloadMaxFileSize{DownloadClient::kDefaultMaxFileSize};
};

namespace {

// The manager mutex: guards the instance's creation, the download map, download queueing and every cancel.
// Always taken before a pool's or a download client's mutex. Never destroyed, as running tasks may still
// take it while the process ends.
std::mutex& managerMutex() {
    static auto* mutex = new std::mutex();
    return *mutex;
}

std::atomic<NetworkManager*> g_instance{nullptr};

}  // namespace

NetworkManager* NetworkManager::GetInstance() {
    NetworkManager* current = g_instance.load(std::memory_order_acquire);
    if (current) return current;
    std::lock_guard<std::mutex> lock(managerMutex());
    current = g_instance.load(std::memory_order_relaxed);
    if (!current) {
        try {
            current = new NetworkManager();
        } catch (...) {
            return nullptr;  // no exception leaves the library
        }
        g_instance.store(current, std::memory_order_release);
    }
    return current;
}

void NetworkManager::DestroyInstance() {
    NetworkManager* current = nullptr;
    {
        std::lock_guard<std::mutex> lock(managerMutex());
        current = g_instance.exchange(nullptr);
    }
    delete current;
}

NetworkManager::NetworkManager() : shared(std::make_shared<Shared>()) {
    shared->httpClient = HttpClient::sharedInstance();
    httpExecutor = new ThreadPoolExecutor(httpMaxConcurrentCount, httpMaxConcurrentCount);
    // The pool holds the shared part until its last task ended, so an HTTP task needs only its address:
    // two pointers, which the task keeps in itself rather than in storage of its own.
    httpExecutor->keepWhileRunning(shared);
    downloadExecutor = new ThreadPoolExecutor(downloadMaxConcurrentCount, downloadMaxConcurrentCount);
}

NetworkManager::~NetworkManager() {
    {
        std::lock_guard<std::mutex> lock(managerMutex());
        if (g_instance.load() == this) g_instance.store(nullptr);
        // The pools release themselves once their running tasks end; those tasks keep the shared part.
        httpExecutor->shutdownAndRelease();
        downloadExecutor->shutdownAndRelease();
        httpExecutor = nullptr;
        downloadExecutor = nullptr;
        for (auto& entry : shared->downloads) entry.second->cancel();
        shared->downloads.clear();
    }
    // The client goes when the last running task lets it go.
    HttpClient::releaseInstance();
}

void NetworkManager::SetHttpMaxConcurrentCount(int count) { httpMaxConcurrentCount = count; }

void NetworkManager::SetDownloadMaxConcurrentCount(int count) { downloadMaxConcurrentCount = count; }

// Out-of-range values never reach libcurl, which would refuse every later transfer: a negative limit is
// dropped, one beyond the longest libcurl takes is cut to it.
void NetworkManager::SetHttpTimeout(int seconds) {
    if (seconds >= 0)
        shared->httpClient->connectTimeout = static_cast<int32_t>(CurlTransfer::boundedLimit(seconds));
}

void NetworkManager::SetHttpMaxReplySize(int64_t bytes) {
    if (bytes > 0) shared->httpClient->maxReplySize = bytes;
}

void NetworkManager::SetDownloadStallTimeout(int seconds) {
    if (seconds >= 0) shared->downloadStallTimeout = seconds;
}

void NetworkManager::SetDownloadMaxFileSize(int64_t bytes) {
    if (bytes > 0) shared->downloadMaxFileSize = bytes;
}

HttpResponse* NetworkManager::SendSyncHttpRequest(HttpRequest* request) {
    if (!request) return nullptr;
    try {
        return shared->httpClient->execute(request);
    } catch (...) {
        return nullptr;
    }
}

int NetworkManager::SendAsyncHttpRequest(HttpRequest* request) {
    // Without a callback nobody could ever own the response: refused before anything is taken.
    if (!request || !request->callback) return -6;
    try {
        Shared* state = shared.get();
        httpExecutor->execute([state, request] { runHttpRequest(*state, request); }, request->requestId);
    } catch (...) {
        return -4;
    }
    return 0;
}

void NetworkManager::runHttpRequest(Shared& shared, HttpRequest* request) {
    HttpResponse* response = shared.httpClient->execute(request);
    request->callback(response, request->userData);
}

int NetworkManager::SendDownloadRequest(const char* key, const char* filePath, const char* url,
                                        const char* caFile, DownloadStatusCallback statusCallback,
                                        void* statusUserData, DownloadProgressCallback progressCallback,
                                        void* progressUserData, DownloadType type) {
    if (!key || !filePath || !url || !caFile || !statusCallback) return -6;
    try {
        std::lock_guard<std::mutex> lock(managerMutex());
        std::shared_ptr<Shared> state = shared;
        std::string k(key), path(filePath), link(url), ca(caFile);
        downloadExecutor->execute(
            [=] {
                runDownload(state, k, path, link, ca, statusCallback, statusUserData, progressCallback,
                            progressUserData, type);
            },
            k);
    } catch (...) {
        return -4;
    }
    return 0;
}

void NetworkManager::runDownload(const std::shared_ptr<Shared>& shared, const std::string& key,
                                 const std::string& filePath, const std::string& url,
                                 const std::string& caFile, DownloadStatusCallback statusCallback,
                                 void* statusUserData, DownloadProgressCallback progressCallback,
                                 void* progressUserData, DownloadType type) {
    auto client = std::make_unique<DownloadClient>();
    client->stallTimeout = shared->downloadStallTimeout.load();
    client->maxFileSize = shared->downloadMaxFileSize.load();
    {
        std::lock_guard<std::mutex> lock(managerMutex());
        shared->downloads[key] = client.get();
    }
    client->download(key.c_str(), filePath.c_str(), url.c_str(), caFile.c_str(), statusCallback,
                     statusUserData, progressCallback, progressUserData, type);
    {
        std::lock_guard<std::mutex> lock(managerMutex());
        // A later download under the same key may have taken the entry; that one stays cancellable.
        auto it = shared->downloads.find(key);
        if (it != shared->downloads.end() && it->second == client.get()) shared->downloads.erase(it);
    }
}

void NetworkManager::CancelHttpRequest(HttpRequest* request) { WithdrawHttpRequest(request); }

bool NetworkManager::WithdrawHttpRequest(HttpRequest* request) {
    if (!request) return false;
    std::lock_guard<std::mutex> lock(managerMutex());
    return httpExecutor->remove(request->requestId);
}

void NetworkManager::CancelHttpRequest(const char* requestId) {
    if (!requestId) return;
    std::lock_guard<std::mutex> lock(managerMutex());
    httpExecutor->remove(requestId);
}

void NetworkManager::CancelAllHttpRequest() {
    std::lock_guard<std::mutex> lock(managerMutex());
    httpExecutor->clearPending();
}

void NetworkManager::CancelDownloadRequest(const char* key) {
    if (!key) return;
    std::lock_guard<std::mutex> lock(managerMutex());
    auto it = shared->downloads.find(key);
    if (it != shared->downloads.end()) it->second->cancel();
    downloadExecutor->remove(key);
}

void NetworkManager::CancelAllDownloadRequest() {
    std::lock_guard<std::mutex> lock(managerMutex());
    for (auto& entry : shared->downloads) entry.second->cancel();
    // The clients stay with their tasks, which destroy them when their transfers end.
    shared->downloads.clear();
    downloadExecutor->clearPending();
}

void NetworkManager::CancelAllRequest() {
    CancelAllHttpRequest();
    CancelAllDownloadRequest();
}
