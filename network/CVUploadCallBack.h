// Receiver of an upload cell's result, on the browser runtime's IO thread.
#pragma once

#include <cstdint>
#include <string>

class CVUploadCallBack {
public:
    virtual ~CVUploadCallBack() = default;
    // The bucket stored the picture under the key.
    virtual void OnUploadFinished(std::string key) = 0;
    // error: the request's error number (0 when the bucket answered); status: the bucket's HTTP status,
    // 0 without an answer.
    virtual void OnUploadFailed(int32_t error, int32_t status) {
        (void)error;
        (void)status;
    }
};
