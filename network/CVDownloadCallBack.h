// Receiver of a download cell's progress and result, on the main thread.
#pragma once

#include <cstdint>

class CVDownloadCallBack {
public:
    virtual ~CVDownloadCallBack() = default;
    // Bytes received so far of the announced length; only for a response that announced one.
    virtual void OnDownloadProgress(int64_t received, int64_t total) = 0;
    // The whole body is in the target file.
    virtual void OnDownloadSuccess() = 0;
    // code -1: the request failed (detail: the HTTP status when the server answered with another status
    // than the one asked for, else 0); -2: the file could not be written (detail: the errno value the
    // system answered, such as ENOSPC for a full disk, 0 when unknown); -3: the body is larger than the
    // cell may keep (detail 0).
    virtual void OnDownloadFailed(int32_t code, int32_t detail) = 0;
};
