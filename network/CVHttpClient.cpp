// The event forwarders shared by every HTTP client.
#include "CVHttpClient.h"

#include <cstring>
#include <memory>

#include "CVThreadPool.h"

void CVHttpClient::setDelegateGetter(DelegateGetter getter) {
    std::lock_guard<std::mutex> lock(getterMutex_);
    getter_ = std::move(getter);
}

void CVHttpClient::start(std::string, int32_t) {}

void CVHttpClient::cancel() {}

// Every forwarder ends here: the event is wrapped as a call on a receiver that is looked up only
// when the event is delivered.
void CVHttpClient::post(std::function<void(CVHttpClientDelegate&)> call) {
    DelegateGetter getter;
    {
        std::lock_guard<std::mutex> lock(getterMutex_);
        // Copied under the lock and called outside it, so a getter may itself use this client
        // without blocking on the mutex.
        getter = getter_;
    }
    if (!getter) return;
    if (direct_) {
        if (CVHttpClientDelegate* delegate = getter()) call(*delegate);
        return;
    }
    // The task carries its own getter and call and never touches this client, which may be gone by
    // the time the main thread runs it.
    runOnThread(mainThreadId(), [getter = std::move(getter), call = std::move(call)] {
        if (CVHttpClientDelegate* delegate = getter()) call(*delegate);
    });
}

void CVHttpClient::notifySuccess() {
    post([](CVHttpClientDelegate& d) { d.onHttpSuccess(); });
}

void CVHttpClient::notifyFailure() {
    post([](CVHttpClientDelegate& d) { d.onHttpFailure(); });
}

void CVHttpClient::notifyCancelled() {
    post([](CVHttpClientDelegate& d) { d.onHttpCancelled(); });
}

void CVHttpClient::notifyData(const void* data, int32_t length) {
    // A negative length, or null with a positive length, is dropped without an event; length 0
    // with null passes as an empty block.
    if (length < 0 || (length > 0 && !data)) return;
    if (direct_) {
        // Passed on before this call returns: the bytes stay valid for the receiver's call.
        post([data, length](CVHttpClientDelegate& d) {
            d.onHttpData(static_cast<const char*>(data), length);
        });
        return;
    }
    // Shared, so that the copy goes with the posted work wherever it ends: delivered or dropped.
    std::shared_ptr<char[]> copy(new char[length > 0 ? length : 1]);
    // An empty block skips memcpy, which must not be given a null pointer even for zero bytes.
    if (length > 0) std::memcpy(copy.get(), data, static_cast<size_t>(length));
    post([copy, length](CVHttpClientDelegate& d) { d.onHttpData(copy.get(), length); });
}

void CVHttpClient::notifyProgress(int32_t status, int64_t current, int64_t total) {
    post([status, current, total](CVHttpClientDelegate& d) { d.onHttpProgress(status, current, total); });
}

void CVHttpClient::notifyHead(int32_t status, std::map<std::string, std::string> headers) {
    // Shared so that copying the posted function does not copy the whole map.
    auto shared = std::make_shared<const std::map<std::string, std::string>>(std::move(headers));
    post([status, shared](CVHttpClientDelegate& d) { d.onHttpHead(status, *shared); });
}
