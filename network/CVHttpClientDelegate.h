// Receiver of a CVHttpClient's events, on the main thread. Every operation does nothing unless overridden.
#pragma once

#include <cstdint>
#include <map>
#include <string>

class CVHttpClientDelegate {
public:
    virtual ~CVHttpClientDelegate() = default;
    // The exchange completed, whatever its HTTP status.
    virtual void onHttpSuccess() {}
    virtual void onHttpFailure() {}
    // One block of the body, in order; the bytes are valid for the call only.
    virtual void onHttpData(const char* data, int32_t length) {
        (void)data;
        (void)length;
    }
    virtual void onHttpCancelled() {}
    // The head of a response, once, before its first progress event: the final status and the header
    // lines, names in lower case (the first line of each name).
    virtual void onHttpHead(int32_t status, const std::map<std::string, std::string>& headers) {
        (void)status;
        (void)headers;
    }
    // status: of the final response; total: the announced length, or negative when there is none.
    virtual void onHttpProgress(int32_t status, int64_t current, int64_t total) {
        (void)status;
        (void)current;
        (void)total;
    }
};
