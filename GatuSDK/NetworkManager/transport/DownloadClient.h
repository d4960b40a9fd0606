// Downloads one URL into one file and resumes an interrupted download of the same URL where it stopped,
// guided by a property file beside the target (the target path plus ".d").
#pragma once

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>

#include "DownloadTypes.h"
#include "transport/CurlTransfer.h"

class DownloadClient {
public:
    DownloadClient() = default;
    virtual ~DownloadClient();
    DownloadClient(const DownloadClient&) = delete;
    DownloadClient& operator=(const DownloadClient&) = delete;

    // Runs one download on the calling thread and reports its outcome once through the status callback.
    // Returns 0 when a transfer took place, -6 when the key, path, URL or status callback is missing (no
    // report), -4 when the property file cannot be held in memory, -2 when the target cannot be opened.
    int download(const char* key, const char* filePath, const char* url, const char* caFile,
                 DownloadStatusCallback statusCallback, void* statusUserData,
                 DownloadProgressCallback progressCallback, void* progressUserData, DownloadType type);

    // Any thread: the transfer stops at its next progress report and ends Cancelled; no byte is written
    // after this returns.
    void cancel();

    static std::string propertyPath(const std::string& target) { return target + ".d"; }

    // Seconds: a transfer that receives no byte for this long fails with its own message, and its partial
    // file stays for a resume. 0: no limit. Set before download.
    long stallTimeout = CurlTransfer::kDefaultStallTimeout;

    // The largest file a download writes unless told otherwise: 2 GiB less one byte.
    static constexpr int64_t kDefaultMaxFileSize = (int64_t{2} << 30) - 1;
    // Bytes: the largest target file, the part kept from an earlier attempt included. A reply that
    // announces a larger file fails before its body is written, one that brings more fails as soon as
    // it does; either way the target and its property file are deleted. 0: no limit. Set before
    // download.
    int64_t maxFileSize = kDefaultMaxFileSize;

private:
    static size_t onHeader(char* data, size_t size, size_t count, void* self);
    static size_t onData(char* data, size_t size, size_t count, void* self);
    static int onProgress(void* self, curl_off_t expected, curl_off_t received, curl_off_t, curl_off_t);

    size_t handleHeader(const std::string& line);
    size_t handleData(const char* data, size_t bytes);
    bool acceptStatus(int status);
    bool acceptHead();
    void fail(const std::string& message);
    bool writePropertyFile(const std::string& lastModifiedLine);
    void removePropertyFile();
    void removeTarget();
    void reset();

    std::string filePath;
    std::string url;
    DownloadStatusCallback statusCallback = nullptr;
    DownloadProgressCallback progressCallback = nullptr;
    void* statusUserData = nullptr;
    void* progressUserData = nullptr;
    DownloadType type = DownloadType::Resume;
    bool rangeAccepted = false;
    bool resuming = false;
    std::optional<std::string> lastModified;
    std::FILE* file = nullptr;
    std::atomic<int> cancelCount{0};
    std::mutex mutex;
    std::string key;
    int transferState = 0;  // 0 no body byte yet, 1 receiving the body, 2 failed in a check

    // State of the answer being received: only its status, range and head decide whether bytes are kept.
    int64_t offset = 0;
    int responseStatus = -1;
    std::string contentRange;
    int64_t contentLength = -1;  // of the answer being received; -1 when it announced none
    int64_t fileBytes = 0;       // bytes in the target: kept from before and written since
    bool tooLarge = false;       // the file would pass maxFileSize
    std::string failureMessage;  // the one message of the final Failed report, when a check failed
    std::chrono::steady_clock::time_point lastByteAt;  // of the answer, head or body
    bool stalled = false;
    bool removeTargetOnFailure = false;
};
