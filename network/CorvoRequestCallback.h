// Receiver of a CorvoRequestClient's result and progress, on the browser runtime's IO thread. Receivers that
// touch windows or the model hand the work to the main thread themselves.
#pragma once

#include <cstdint>
#include <string>

class CorvoRequestCallback {
public:
    virtual ~CorvoRequestCallback() = default;
    // The whole body of a completed exchange with a 2xx status.
    virtual void onSuccess(const std::string& data) = 0;
    // code: the request's error number, or the HTTP status when the exchange completed with another status;
    // data: what arrived of the body.
    virtual void onFailure(int32_t code, const std::string& data) {
        (void)code;
        (void)data;
    }
    // Never called by the client.
    virtual void onText(std::string text) { (void)text; }
    virtual void onProgress(int64_t current, int64_t total) {
        (void)current;
        (void)total;
    }
    // Once, after onSuccess or onFailure; the client no longer uses the receiver afterwards.
    virtual void release() {}
};
