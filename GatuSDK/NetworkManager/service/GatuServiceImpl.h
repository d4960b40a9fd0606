// The gateway service: before filters, stamping, signing, assembly, transport, response, after filters
// and delivery, plus cancel and re-send.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "GatuService.h"
#include "request/GatuResult.h"
#include "request/RequestSender.h"

class FilterManager;
class GatuConfig;
class GatuRequestImpl;
class GatuResponseImpl;
class GatuSignImpl;
class GatuSigner;
class HttpRequest;
class HttpResponse;
class NetworkManager;
class ResponseSource;

class GatuServiceImpl : public GatuService, public RequestSender {
public:
    // What a test may replace; the process-wide service takes every default.
    struct Parts {
        FilterManager* filters = nullptr;  // null: the process-wide chains
        GatuSigner* signer = nullptr;  // not owned; null: the host's, from the configuration at each signing
        std::function<int64_t()> clock;  // seconds since 1970; empty: the system clock
    };

    GatuServiceImpl();
    explicit GatuServiceImpl(Parts parts);
    // Waits for the exchanges still running, whose completions use this service.
    ~GatuServiceImpl();
    GatuServiceImpl(const GatuServiceImpl&) = delete;
    GatuServiceImpl& operator=(const GatuServiceImpl&) = delete;

    GatuResponse* Send(GatuRequest* request) override;
    int32_t SendAsync(GatuRequest* request) override;
    void CancelById(int32_t requestId) override;
    void Cancel(GatuRequest* request) override;
    void Retry(GatuRequest* request) override;

    GatuResult doSendAsync(GatuRequestImpl* request, const char* startName) override;
    // An asynchronous request is sent again as a copy; the request itself is not sent again and stays
    // its holder's.
    bool retryRequest(GatuRequestImpl* request) override;
    void calibrateClock(int64_t serverTime) override;

    // A parked request sent again is a copy (the request itself is then destroyed); one that cannot be
    // is answered with a failure; a synchronous one is destroyed (its caller has had its answer).
    void resendParked(GatuRequestImpl* request) override;
    void dropParked(GatuRequestImpl* request, const std::string& reason) override;

    int64_t now() const;
    int32_t nextRequestId();

    // Server time minus local time; applied to stamps while timeCalibrated. Written by the
    // time-calibration filter on worker threads, read whole by every sender.
    std::atomic<int64_t> timeOffset{0};
    std::atomic<bool> timeCalibrated{false};

    // Asynchronous exchanges not yet completed (cancelled ones still running included).
    size_t inFlightCount() const;
    // True once no exchange is in flight and no completion runs, within the time.
    bool waitForIdle(std::chrono::milliseconds timeout);

private:
    struct InFlight {
        GatuRequestImpl* request;
        std::shared_ptr<ResponseSource> cacheContext;
    };

    GatuResponse* doSend(GatuRequestImpl* request);
    // Time and signature; false with the signing's code in failureCode when no signature came.
    bool stampAndSign(GatuRequestImpl* request, std::string& failureCode);
    // Fills the transport record with the request's exchange, every field of it (a kept record carries
    // an earlier exchange's); false when the request has no address at the gateway (no API name or
    // version).
    bool buildHttpRequest(GatuRequestImpl* request, HttpRequest& http);
    bool buildHeaders(GatuRequestImpl* request, std::vector<std::string>& lines);
    // A transport record for an exchange: a spare (left by an earlier exchange) or a new one.
    std::unique_ptr<HttpRequest> takeRecord();
    // A finished exchange's record, kept for a later exchange (under the lock) or destroyed (null when it
    // was kept).
    HttpRequest* keepRecordLocked(HttpRequest* http);
    // A synchronous exchange's record, kept for this thread's next exchange or among the spares.
    void keepRecord(HttpRequest* http);
    // Gives the response to the callback, which owns it from then on; without a callback it is destroyed.
    static void deliver(void (*callback)(GatuResponse*, void*), void* userData, GatuResponseImpl* response);
    using ExchangeMap = std::unordered_map<HttpRequest*, InFlight>;
    static void onHttpComplete(HttpResponse* response, void* service);
    // Takes the exchange's entry out of the table into `entry` and completes it.
    void complete(HttpResponse* response, ExchangeMap::node_type& entry);
    // The entry, emptied, goes to the spares (or is destroyed outside the lock).
    void completionEnded(ExchangeMap::node_type entry);
    // Cancels the first in-flight entry the predicate picks.
    void cancelWhere(const std::function<bool(GatuRequestImpl*)>& pick);

    FilterManager* filters;
    GatuConfig* config;
    std::unique_ptr<GatuSignImpl> signer;
    std::function<int64_t()> clock_;

    mutable std::mutex lock;        // inFlight, cancelled and the spare records
    std::condition_variable idle_;  // signalled whenever an exchange leaves inFlight or a completion ends
    // Found by the exchange's record at every completion: hashed, its buckets made once, so that a lookup
    // touches a bucket and a node rather than a path through a tree.
    ExchangeMap inFlight;
    // Cancelled while their transfer ran: the completion destroys them without a callback.
    ExchangeMap cancelled_;
    // Transport records of finished exchanges, for the next ones: filled again in place, a record needs no
    // new storage for its URL, body and header lines, and none is freed on a worker thread that the
    // sending thread allocated (frees across threads contend for the allocator's lock).
    std::vector<HttpRequest*> spareRecords_;
    // Entries of finished exchanges, emptied, for the next ones: the table's nodes are made once on the
    // sending thread rather than made there and freed on a worker at every exchange, for the same reason.
    std::vector<ExchangeMap::node_type> spareEntries_;
    std::atomic<int32_t> lastRequestId{0};  // counted without the lock: ids are taken before the filters
    uint64_t exchangeSerial_ = 0;
    int completing_ = 0;
};
