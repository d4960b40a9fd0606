// The gateway service: every request passes the before filters, is stamped, signed and assembled, goes
// through the transport, comes back as a response through the after filters and reaches its receiver.
#include "service/GatuServiceImpl.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <ctime>
#include <string_view>
#include <utility>

#include "GatuConfig.h"
#include "HttpRequest.h"
#include "HttpResponse.h"
#include "NetworkManager.h"
#include "cache/ResponseSource.h"
#include "errors/CacheHandler.h"
#include "errors/ErrorHandlerRegistry.h"
#include "errors/FloodProtectionHandler.h"
#include "errors/IllegalSignErrorHandler.h"
#include "errors/RequestExpiredHandler.h"
#include "errors/SessionExpiredHandler.h"
#include "errors/ThresholdHandler.h"
#include "filters/FilterManager.h"
#include "request/Diagnostics.h"
#include "request/GatuRequestImpl.h"
#include "request/GatuResponseImpl.h"
#include "request/RequestAssembly.h"
#include "signing/GatuSignImpl.h"
#include "transport/HttpClient.h"

namespace {

// The refusals' code texts, as responses made without an exchange carry them.
constexpr const char* kNoAppKey = gatuResultCode(GatuResult::kNoAppKey);
constexpr const char* kMissingArgument = gatuResultCode(GatuResult::kMissingArgument);
constexpr const char* kNoMemory = gatuResultCode(GatuResult::kNoMemory);
constexpr const char* kStoppedByFilter = gatuResultCode(GatuResult::kStoppedByFilter);
// The code a request dropped from the login wait is answered with.
const char kSessionExpired[] = "FAIL_SYS_SESSION_EXPIRED";
constexpr int32_t kMaxRetries = 3;
// Kept transport records: enough for a burst of calls (a page's worth, sent at once) to find the last
// burst's. A record that grew past the bounds of a usual exchange is destroyed rather than kept.
constexpr size_t kSpareRecords = 256;
constexpr size_t kLargestKeptUrl = 4096;
constexpr size_t kLargestKeptBody = 16384;
constexpr size_t kMostKeptLines = 32;

constexpr size_t kLoweredNamesOnStack = 256;

// text lower-cased (ASCII letters only, as the gateway does) into room when it fits there, else into
// onHeap; the result views whichever holds it.
std::string_view lowerInto(std::string_view text, char* room, size_t roomSize, std::string& onHeap) {
    char* out = room;
    if (text.size() > roomSize) {
        onHeap.resize(text.size());
        out = onHeap.data();
    }
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        out[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return std::string_view(out, text.size());
}

bool addressable(GatuRequestImpl* request) {
    return !request->apiName().empty() && !request->version().empty();
}

// "<mode> GatuRequest id = <id>\n", written from a buffer on the stack.
void writeIdLine(std::string_view mode, int32_t id) {
    static constexpr std::string_view kMiddle = " GatuRequest id = ";
    char line[64];
    char* next = std::copy(mode.begin(), mode.end(), line);
    next = std::copy(kMiddle.begin(), kMiddle.end(), next);
    next = std::to_chars(next, line + sizeof line - 2, id).ptr;
    *next++ = '\n';
    *next = '\0';
    writeDiagnostic(line);
}

}  // namespace

GatuService* GatuService::GetInstance() {
    // Made once, thread-safely, and never destroyed: pool threads complete exchanges up to exit.
    static GatuServiceImpl* service = [] {
        try {
            return new GatuServiceImpl();
        } catch (...) {
            return static_cast<GatuServiceImpl*>(nullptr);  // no exception leaves the library
        }
    }();
    return service;
}

GatuServiceImpl::GatuServiceImpl() : GatuServiceImpl(Parts{}) {}

GatuServiceImpl::GatuServiceImpl(Parts parts) {
    filters = parts.filters ? parts.filters : FilterManager::instance();
    ErrorHandlerRegistry::instance();
    CacheHandler::instance();
    FloodProtectionHandler::instance();
    ThresholdHandler::instance();
    RequestExpiredHandler::instance();
    SessionExpiredHandler::instance();
    IllegalSignErrorHandler::instance();
    config = GatuConfig::GetInstance();
    // The transport is looked up at each use: the host may destroy the network manager and a later
    // call make a new one.
    NetworkManager::GetInstance();
    clock_ = parts.clock;
    signer = std::make_unique<GatuSignImpl>(parts.signer);
    spareRecords_.reserve(kSpareRecords);  // keeping a record never allocates
    spareEntries_.reserve(kSpareRecords);  // nor keeping an entry
    inFlight.reserve(kSpareRecords);
}

GatuServiceImpl::~GatuServiceImpl() {
    // Running completions call into this service; wait for them (a transfer ends within its time-outs).
    waitForIdle(std::chrono::seconds(100));
    std::lock_guard<std::mutex> hold(lock);
    for (HttpRequest* record : spareRecords_) delete record;
    spareRecords_.clear();
}

bool GatuServiceImpl::waitForIdle(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> hold(lock);
    return idle_.wait_for(hold, timeout,
                          [this] { return inFlight.empty() && cancelled_.empty() && completing_ == 0; });
}

int64_t GatuServiceImpl::now() const { return clock_ ? clock_() : static_cast<int64_t>(std::time(nullptr)); }

int32_t GatuServiceImpl::nextRequestId() { return lastRequestId.fetch_add(1) + 1; }

// A spare record when there is one: records made on a caller's thread go back to the spares when their
// exchange ends, so they are reused rather than freed on a pool thread. The spares belong to the
// service (never to a thread), so a thread that is still running at exit holds nothing of them.
std::unique_ptr<HttpRequest> GatuServiceImpl::takeRecord() {
    {
        std::lock_guard<std::mutex> hold(lock);
        if (!spareRecords_.empty()) {
            std::unique_ptr<HttpRequest> spare(spareRecords_.back());
            spareRecords_.pop_back();
            return spare;
        }
    }
    return std::make_unique<HttpRequest>();
}

HttpRequest* GatuServiceImpl::keepRecordLocked(HttpRequest* http) {
    if (!http || spareRecords_.size() >= kSpareRecords || http->url.capacity() > kLargestKeptUrl ||
        http->body.capacity() > kLargestKeptBody || http->headers.size() > kMostKeptLines)
        return http;
    spareRecords_.push_back(http);  // within the capacity reserved at construction
    return nullptr;
}

void GatuServiceImpl::keepRecord(HttpRequest* http) {
    HttpRequest* unkept;
    {
        std::lock_guard<std::mutex> hold(lock);
        unkept = keepRecordLocked(http);
    }
    delete unkept;
}

size_t GatuServiceImpl::inFlightCount() const {
    std::lock_guard<std::mutex> hold(lock);
    return inFlight.size() + cancelled_.size();
}

void GatuServiceImpl::deliver(GatuCallback callback, void* userData, GatuResponseImpl* response) {
    if (callback)
        callback(response, userData);
    else
        delete response;
}

// ---- synchronous ----

GatuResponse* GatuServiceImpl::Send(GatuRequest* request) {
    auto* impl = dynamic_cast<GatuRequestImpl*>(request);
    if (!impl) return nullptr;
    try {
        impl->sendMode = 0;
        return doSend(impl);
    } catch (...) {
        // Only an allocation failure gets here, before the request was handed on.
        try {
            return GatuResponseImpl::withoutExchange(impl, kNoMemory);
        } catch (...) {
            return nullptr;
        }
    }
}

GatuResponse* GatuServiceImpl::doSend(GatuRequestImpl* request) {
    if (config->appKey.empty()) return GatuResponseImpl::withoutExchange(request, kNoAppKey);
    if (!addressable(request)) return GatuResponseImpl::withoutExchange(request, kMissingArgument);
    if (request->GetRequestId() == -1) request->SetRequestId(nextRequestId());

    std::unique_ptr<FilterResult> before = filters->runBefore(request, nullptr, this);
    if (before->status != 0) {
        if (GatuResponseImpl* answer = before->takeResponse()) {
            if (!answer->request) answer->request = request;
            return answer;
        }
        if (before->requestTaken) return nullptr;  // a login wait holds it
        return GatuResponseImpl::withoutExchange(request, kStoppedByFilter);
    }

    std::string failure;
    if (!stampAndSign(request, failure)) return GatuResponseImpl::withoutExchange(request, failure);
    std::unique_ptr<HttpRequest> http = takeRecord();
    if (!buildHttpRequest(request, *http))
        return GatuResponseImpl::withoutExchange(request, kMissingArgument);
    writeIdLine("sync", request->GetRequestId());

    NetworkManager* network = NetworkManager::GetInstance();
    if (!network) return GatuResponseImpl::withoutExchange(request, kNoMemory);
    HttpResponse* reply = network->SendSyncHttpRequest(http.release());
    if (!reply)
        return GatuResponseImpl::withoutExchange(request, kNoMemory);  // the transport could not start
    GatuResponseImpl* response = GatuResponseImpl::buildResponse(reply, request);
    // The transport request goes back to the records rather than with its response.
    HttpRequest* sent = reply->request;
    reply->request = nullptr;
    HttpClient::recycle(reply);
    keepRecord(sent);

    std::unique_ptr<FilterResult> after = filters->runAfter(request, response, this, before->cacheContext);
    if (after && after->status != 0 && response->IsRequestExpired() && request->retryCount < kMaxRetries) {
        ++request->retryCount;
        response->request = nullptr;  // the request goes on to the next attempt
        delete response;
        return doSend(request);
    }
    // The after filters never keep a synchronous request, so the caller may own it with the response.
    return response;
}

// ---- asynchronous ----

int32_t GatuServiceImpl::SendAsync(GatuRequest* request) {
    auto* impl = dynamic_cast<GatuRequestImpl*>(request);
    if (!impl) return gatuResultNumber(GatuResult::kMissingArgument);
    GatuResult result;
    try {
        result = doSendAsync(impl, nullptr);
    } catch (...) {
        result = GatuResult::kNoMemory;
    }
    if (result != GatuResult::kOk) GatuRequestImpl::Destroy(impl);
    return gatuResultNumber(result);
}

GatuResult GatuServiceImpl::doSendAsync(GatuRequestImpl* request, const char* startName) {
    request->sendMode = 1;
    if (config->appKey.empty()) return GatuResult::kNoAppKey;
    if (!addressable(request)) return GatuResult::kMissingArgument;
    if (request->GetRequestId() == -1) request->SetRequestId(nextRequestId());
    GatuCallback callback = request->GetCallback();
    void* userData = request->GetUserData();

    std::unique_ptr<FilterResult> before = filters->runBefore(request, startName, this);
    if (before->status != 0) {
        if (GatuResponseImpl* answer = before->takeResponse()) {
            if (!answer->request) answer->request = request;
            deliver(callback, userData, answer);
        } else if (!before->requestTaken) {
            deliver(callback, userData, GatuResponseImpl::withoutExchange(request, kStoppedByFilter));
        }
        // A request a filter holds is answered once, when the filter lets it go.
        return GatuResult::kOk;
    }

    std::string failure;
    if (!stampAndSign(request, failure)) {
        deliver(callback, userData, GatuResponseImpl::withoutExchange(request, failure));
        return GatuResult::kOk;
    }
    std::unique_ptr<HttpRequest> http = takeRecord();
    if (!buildHttpRequest(request, *http)) {
        deliver(callback, userData, GatuResponseImpl::withoutExchange(request, kMissingArgument));
        return GatuResult::kOk;
    }
    http->callback = &GatuServiceImpl::onHttpComplete;
    http->userData = this;
    HttpRequest* queued = http.get();
    {
        std::unique_lock<std::mutex> hold(lock);
        ExchangeMap::node_type entry;
        if (!spareEntries_.empty()) {
            entry = std::move(spareEntries_.back());
            spareEntries_.pop_back();
            entry.key() = queued;
            entry.mapped() = InFlight{request, before->cacheContext};
        } else {
            // A new entry's node is made outside the lock, which is then held again only to link it in.
            hold.unlock();
            ExchangeMap made;
            made.emplace(queued, InFlight{request, before->cacheContext});
            entry = made.extract(made.begin());
            hold.lock();
        }
        // The transport withdraws queued work by this key: each exchange gets its own, so cancelling one
        // request never withdraws another that carries the same id (a retry's copy, a preset id).
        char id[16], serial[24];
        char* idEnd = std::to_chars(id, id + sizeof id, request->GetRequestId()).ptr;
        char* serialEnd = std::to_chars(serial, serial + sizeof serial, ++exchangeSerial_).ptr;
        http->requestId.assign(id, idEnd);
        http->requestId += '#';
        http->requestId.append(serial, serialEnd);
        inFlight.insert(std::move(entry));
    }
    http.release();  // from here the exchange's, or this function's below when it was not queued
    NetworkManager* network = NetworkManager::GetInstance();
    int result = network ? network->SendAsyncHttpRequest(queued) : -4;
    if (result != 0) {
        // Not queued: the request was accepted all the same, so its caller hears of the failure.
        bool mine;
        {
            std::lock_guard<std::mutex> hold(lock);
            mine = inFlight.erase(queued) == 1;
        }
        if (mine) {
            delete queued;
            deliver(callback, userData, GatuResponseImpl::withoutExchange(request, std::to_string(result)));
        }
    }
    return GatuResult::kOk;
}

void GatuServiceImpl::onHttpComplete(HttpResponse* response, void* service) {
    auto* self = static_cast<GatuServiceImpl*>(service);
    ExchangeMap::node_type entry;
    try {
        self->complete(response, entry);
    } catch (...) {
        // Nothing may leave a pool thread; only an allocation failure gets here.
    }
    self->completionEnded(std::move(entry));
}

void GatuServiceImpl::complete(HttpResponse* reply, ExchangeMap::node_type& entry) {
    bool wasCancelled = false;
    HttpRequest* unkept = nullptr;
    {
        std::lock_guard<std::mutex> hold(lock);
        ++completing_;
        HttpRequest* http = reply ? reply->request : nullptr;
        auto found = inFlight.find(http);
        if (found != inFlight.end()) {
            entry = inFlight.extract(found);
        } else if ((found = cancelled_.find(http)) != cancelled_.end()) {
            entry = cancelled_.extract(found);
            wasCancelled = true;
        }
        if (entry) {
            // The exchange is over and its entry gone: its transport record serves a later exchange.
            unkept = keepRecordLocked(http);
            reply->request = nullptr;
        }
    }
    delete unkept;
    GatuRequestImpl* request = entry ? entry.mapped().request : nullptr;
    if (!request || wasCancelled) {
        delete reply;
        GatuRequestImpl::Destroy(request);  // a cancelled request is nobody's any more
        return;
    }
    writeIdLine("async", request->GetRequestId());
    GatuCallback callback = request->GetCallback();
    void* userData = request->GetUserData();
    GatuResponseImpl* response = GatuResponseImpl::buildResponse(reply, request);
    HttpClient::recycle(reply);

    std::unique_ptr<FilterResult> after =
        filters->runAfter(request, response, this, entry.mapped().cacheContext);
    if (!after || after->status == 0) {
        deliver(callback, userData, response);
        return;
    }
    // Stopped: a filter keeps the request (parked or sent again), or a copy of it went out in its place.
    // Either way this response is nobody's answer.
    if (after->requestTaken) response->request = nullptr;
    delete response;
}

void GatuServiceImpl::completionEnded(ExchangeMap::node_type entry) {
    if (entry) {
        entry.mapped() = InFlight{nullptr, nullptr};  // lets go of the cache context here, outside the lock
        entry.key() = nullptr;
    }
    std::lock_guard<std::mutex> hold(lock);
    --completing_;
    if (entry && spareEntries_.size() < kSpareRecords) spareEntries_.push_back(std::move(entry));
    idle_.notify_all();
    // An entry not kept is destroyed with the parameter, once the lock is released.
}

// ---- cancel and retry ----

void GatuServiceImpl::cancelWhere(const std::function<bool(GatuRequestImpl*)>& pick) {
    HttpRequest* withdrawnHttp = nullptr;
    GatuRequestImpl* withdrawnRequest = nullptr;
    {
        std::lock_guard<std::mutex> hold(lock);
        for (auto it = inFlight.begin(); it != inFlight.end(); ++it) {
            if (!pick(it->second.request)) continue;
            it->second.request->cancelled = true;
            NetworkManager* network = NetworkManager::GetInstance();
            if (network && network->WithdrawHttpRequest(it->first)) {
                withdrawnHttp = it->first;
                withdrawnRequest = it->second.request;
            } else {
                cancelled_.insert(*it);  // its transfer runs; the completion disposes of it
            }
            inFlight.erase(it);
            break;
        }
        idle_.notify_all();
    }
    // Never sent: both records are the service's to destroy.
    delete withdrawnHttp;
    GatuRequestImpl::Destroy(withdrawnRequest);
}

void GatuServiceImpl::Cancel(GatuRequest* request) {
    if (!request) return;
    cancelWhere([request](GatuRequestImpl* candidate) { return candidate == request; });
}

void GatuServiceImpl::CancelById(int32_t requestId) {
    if (requestId == -1) return;
    cancelWhere([requestId](GatuRequestImpl* candidate) { return candidate->GetRequestId() == requestId; });
}

void GatuServiceImpl::Retry(GatuRequest* request) {
    auto* impl = dynamic_cast<GatuRequestImpl*>(request);
    if (!impl) return;
    try {
        retryRequest(impl);
    } catch (...) {
    }
}

void GatuServiceImpl::calibrateClock(int64_t serverTime) {
    timeOffset.store(serverTime - now());
    timeCalibrated.store(true);
}

bool GatuServiceImpl::retryRequest(GatuRequestImpl* request) {
    if (request->retryCount >= kMaxRetries) return false;
    ++request->retryCount;
    if (request->sendMode != 1) return true;  // a synchronous send repeats the request itself
    auto* copy = new GatuRequestImpl(*request);
    if (doSendAsync(copy, nullptr) != GatuResult::kOk) {
        GatuRequestImpl::Destroy(copy);
        return false;
    }
    return true;
}

void GatuServiceImpl::resendParked(GatuRequestImpl* request) {
    if (request->sendMode != 1) {
        GatuRequestImpl::Destroy(request);
        return;
    }
    bool resent = false;
    try {
        resent = retryRequest(request);
    } catch (...) {
    }
    if (resent)
        GatuRequestImpl::Destroy(request);
    else
        dropParked(request, "retries used up");
}

void GatuServiceImpl::dropParked(GatuRequestImpl* request, const std::string& reason) {
    if (request->sendMode != 1) {
        GatuRequestImpl::Destroy(request);
        return;
    }
    GatuCallback callback = request->GetCallback();
    void* userData = request->GetUserData();
    GatuResponseImpl* response = nullptr;
    try {
        response = GatuResponseImpl::withoutExchange(request, kSessionExpired);
        response->retInfo->message = reason;
    } catch (...) {
        GatuRequestImpl::Destroy(request);
        return;
    }
    deliver(callback, userData, response);
}

// ---- stamping and assembly ----

bool GatuServiceImpl::stampAndSign(GatuRequestImpl* request, std::string& failureCode) {
    request->SetTime(now() + (timeCalibrated.load() ? timeOffset.load() : 0));
    std::string signature;
    if (!signer->signInto(request, signature, failureCode)) return false;
    request->SetSign(std::move(signature));
    return true;
}

bool GatuServiceImpl::buildHeaders(GatuRequestImpl* request, std::vector<std::string>& lines) {
    std::string_view networkType = request->networkType();
    if (networkType != "2g" && networkType != "3g" && networkType != "wifi") networkType = {};
    if (!composeHeaderLinesInto(lines, request->apiName(), request->version(), request->GetTime(),
                                request->sign(), networkType, config->longitude, config->latitude,
                                request->bizExt(), request->account()))
        return false;
    // Extra headers as given; the request refused any that could forge a line. An empty value is
    // written so that the transport sends it rather than dropping the header.
    for (const auto& [name, value] : request->headers()) appendHeaderLine(lines, name, value);
    return true;
}

bool GatuServiceImpl::buildHttpRequest(GatuRequestImpl* request, HttpRequest& record) {
    HttpRequest* http = &record;
    if (!buildHeaders(request, http->headers)) return false;
    const bool firstFamily = request->GetHostFamily() == 1;
    std::string built;
    const std::string& data = request->dataText(built);
    // The path's API name and version, lower-cased on the stack: a usual name is too long to stay inside
    // a string of its own, and a copy of it on the heap per call is all the lower-casing would cost.
    char loweredNames[kLoweredNamesOnStack];
    std::string apiNameOnHeap, versionOnHeap;
    const std::string_view apiName =
        lowerInto(request->apiName(), loweredNames, sizeof loweredNames, apiNameOnHeap);
    const std::string_view version = lowerInto(request->version(), loweredNames + apiName.size(),
                                               sizeof loweredNames - apiName.size(), versionOnHeap);
    if (request->GetMethod() == 1) {
        composeGetUrlInto(http->url, apiName, version, data, request->useHttps, firstFamily,
                          request->params());
        http->method = HttpMethod::Get;
        http->body.clear();
    } else {
        composePostInto(http->url, http->body, apiName, version, data, request->useHttps, firstFamily,
                        request->params());
        http->method = HttpMethod::Post;
    }
    if (request->useHttps && config->environment != 1)
        http->caFile = config->caFilePath;
    else
        http->caFile.clear();
    http->proxy = config->proxy;
    // The request's own connect limit, for its exchange alone: it never changes the transport's.
    http->connectTimeout = request->timeout >= 0 ? request->timeout : -1;
    http->callback = nullptr;
    http->userData = nullptr;
    http->requestId.clear();

    // What was asked where, without what it carries: the query (a GET's data, which may hold the
    // account's token) and every header's value (the key, the session, the signature, the user's place)
    // never reach any output, which the host may keep in its log.
    std::string_view url = http->url;
    url = url.substr(
        0, std::find_if(url.begin(), url.end(), [](char c) { return c == '?' || c == '#'; }) - url.begin());
    // Written on the stack when it fits, as it does for a usual request.
    char onStack[1024];
    std::string onHeap;
    size_t size = 48 + url.size();  // the fixed words, the line ends and the terminator
    for (const std::string& line : http->headers) size += line.size() + 1;
    char* dump = onStack;
    if (size > sizeof onStack) {
        onHeap.resize(size);
        dump = onHeap.data();
    }
    char* next = dump;
    auto put = [&next](std::string_view text) { next = std::copy(text.begin(), text.end(), next); };
    put(http->method == HttpMethod::Get ? "requestMethod:0\n" : "requestMethod:1\n");
    put("requestUrl:");
    put(url);
    put("\nrequestHeaders:\n");
    for (const std::string& line : http->headers) {
        // The name: up to the ":" of "name:value" or the ";" of "name;".
        put(std::string_view(line.data(),
                             static_cast<size_t>(std::find_if(line.begin(), line.end(),
                                                              [](char c) { return c == ':' || c == ';'; }) -
                                                 line.begin())));
        *next++ = '\n';
    }
    *next = '\0';
    writeDiagnostic(dump);
    return true;
}
