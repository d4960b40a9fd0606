// A GET client whose events always reach their receiver on the main thread. The receiver is asked for at
// delivery time through a getter, so a receiver that no longer wants the events answers null and they
// vanish.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "CVHttpClientDelegate.h"

class CVHttpClient {
public:
    using DelegateGetter = std::function<CVHttpClientDelegate*()>;

    virtual ~CVHttpClient() = default;
    // Set before start and left alone afterwards.
    virtual void setDelegateGetter(DelegateGetter getter);
    // A positive offset asks for the body from that byte on.
    virtual void start(std::string url, int32_t offset);
    virtual void cancel();

    // The forwarders, on any thread: each event is posted to the main thread, where the getter is asked
    // for its receiver. An empty getter drops the event at once.
    virtual void notifySuccess();
    virtual void notifyFailure();
    virtual void notifyCancelled();
    // The bytes are copied; the copy is freed after delivery, or when the event is dropped.
    virtual void notifyData(const void* data, int32_t length);
    virtual void notifyProgress(int32_t status, int64_t current, int64_t total);
    virtual void notifyHead(int32_t status, std::map<std::string, std::string> headers);

private:
    void post(std::function<void(CVHttpClientDelegate&)> call);

    std::mutex getterMutex_;
    DelegateGetter getter_;
};
