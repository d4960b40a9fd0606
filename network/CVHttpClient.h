// A GET client whose events reach their receiver on the main thread, or, when asked for, at once on the
// thread of the transfer. The receiver is asked for at delivery time through a getter, so a receiver
// that no longer wants the events answers null and they vanish.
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
    // Events go to the getter's receiver at once, on the thread that raises them (the transfer's), in
    // order, and the bytes of a block are passed without a copy: for a receiver that hands them on to
    // threads of its own and must not wait for the main thread. Set before start.
    void setDirectDelivery(bool direct) { direct_ = direct; }
    // A positive offset asks for the body from that byte on.
    virtual void start(std::string url, int32_t offset);
    virtual void cancel();

    // The forwarders, on any thread: each event is posted to the main thread (or, with direct delivery,
    // passed on at once), where the getter is asked for its receiver. An empty getter drops the event.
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
    bool direct_ = false;
};
