// The gateway service: every request passes the before filters, is stamped, signed and assembled, goes
// through the transport, comes back as a response through the after filters and reaches its receiver.
#include "service/GatuServiceImpl.h"

#include <algorithm>
#include <chrono>
#include <ctime>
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
#include "service/Diagnostics.h"
#include "service/GatuRequestImpl.h"
#include "service/GatuResponseImpl.h"
#include "service/RequestAssembly.h"
#include "signing/GatuSignImpl.h"

namespace {

// Refusals, as the library's small negative codes: no application key, missing argument, no memory.
const char kNoAppKey[] = "-2";
const char kMissingArgument[] = "-6";
const char kNoMemory[] = "-4";
// A before filter stopped the request without an answer and without keeping it.
const char kStoppedByFilter[] = "-1";
// The code a request dropped from the login wait is answered with.
const char kSessionExpired[] = "FAIL_SYS_SESSION_EXPIRED";
constexpr int32_t kMaxRetries = 3;

bool addressable(GatuRequestImpl* request) {
    return !request->GetApiName().empty() && !request->GetVersion().empty();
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
}

GatuServiceImpl::~GatuServiceImpl() {
    // Running completions call into this service; wait for them (a transfer ends within its time-outs).
    waitForIdle(std::chrono::seconds(100));
}

bool GatuServiceImpl::waitForIdle(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> hold(lock);
    return idle_.wait_for(hold, timeout,
                          [this] { return inFlight.empty() && cancelled_.empty() && completing_ == 0; });
}

int64_t GatuServiceImpl::now() const { return clock_ ? clock_() : static_cast<int64_t>(std::time(nullptr)); }

int32_t GatuServiceImpl::nextRequestId() {
    std::lock_guard<std::mutex> hold(lock);
    return ++lastRequestId;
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
    HttpRequest* http = buildHttpRequest(request);
    if (!http) return GatuResponseImpl::withoutExchange(request, kMissingArgument);
    writeDiagnostic("sync GatuRequest id = " + std::to_string(request->GetRequestId()) + "\n");

    NetworkManager* network = NetworkManager::GetInstance();
    if (!network) {
        delete http;
        return GatuResponseImpl::withoutExchange(request, kNoMemory);
    }
    HttpResponse* reply = network->SendSyncHttpRequest(http);
    if (!reply)
        return GatuResponseImpl::withoutExchange(request, kNoMemory);  // the transport could not start
    GatuResponseImpl* response = GatuResponseImpl::buildResponse(reply, request);
    delete reply;  // and with it the transport request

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
    if (!impl) return -6;
    int32_t result;
    try {
        result = doSendAsync(impl, nullptr);
    } catch (...) {
        result = -4;
    }
    if (result != 0) GatuRequestImpl::Destroy(impl);
    return result;
}

int32_t GatuServiceImpl::doSendAsync(GatuRequestImpl* request, const char* startName) {
    request->sendMode = 1;
    if (config->appKey.empty()) return -2;
    if (!addressable(request)) return -6;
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
        return 0;
    }

    std::string failure;
    if (!stampAndSign(request, failure)) {
        deliver(callback, userData, GatuResponseImpl::withoutExchange(request, failure));
        return 0;
    }
    HttpRequest* http = buildHttpRequest(request);
    if (!http) {
        deliver(callback, userData, GatuResponseImpl::withoutExchange(request, kMissingArgument));
        return 0;
    }
    http->callback = &GatuServiceImpl::onHttpComplete;
    http->userData = this;
    {
        std::lock_guard<std::mutex> hold(lock);
        // The transport withdraws queued work by this key: each exchange gets its own, so cancelling one
        // request never withdraws another that carries the same id (a retry's copy, a preset id).
        http->requestId = std::to_string(request->GetRequestId()) + "#" + std::to_string(++exchangeSerial_);
        inFlight[http] = InFlight{request, before->cacheContext};
    }
    NetworkManager* network = NetworkManager::GetInstance();
    int result = network ? network->SendAsyncHttpRequest(http) : -4;
    if (result != 0) {
        // Not queued: the request was accepted all the same, so its caller hears of the failure.
        bool mine;
        {
            std::lock_guard<std::mutex> hold(lock);
            mine = inFlight.erase(http) == 1;
        }
        if (mine) {
            delete http;
            deliver(callback, userData, GatuResponseImpl::withoutExchange(request, std::to_string(result)));
        }
    }
    return 0;
}

void GatuServiceImpl::onHttpComplete(HttpResponse* response, void* service) {
    auto* self = static_cast<GatuServiceImpl*>(service);
    try {
        self->complete(response);
    } catch (...) {
        // Nothing may leave a pool thread; only an allocation failure gets here.
    }
    self->completionEnded();
}

void GatuServiceImpl::complete(HttpResponse* reply) {
    InFlight entry{nullptr, nullptr};
    bool wasCancelled = false;
    {
        std::lock_guard<std::mutex> hold(lock);
        ++completing_;
        HttpRequest* http = reply ? reply->request : nullptr;
        auto found = inFlight.find(http);
        if (found != inFlight.end()) {
            entry = found->second;
            inFlight.erase(found);
        } else if ((found = cancelled_.find(http)) != cancelled_.end()) {
            entry = found->second;
            cancelled_.erase(found);
            wasCancelled = true;
        }
    }
    if (!entry.request || wasCancelled) {
        delete reply;
        GatuRequestImpl::Destroy(entry.request);  // a cancelled request is nobody's any more
        return;
    }
    GatuRequestImpl* request = entry.request;
    writeDiagnostic("async GatuRequest id = " + std::to_string(request->GetRequestId()) + "\n");
    GatuCallback callback = request->GetCallback();
    void* userData = request->GetUserData();
    GatuResponseImpl* response = GatuResponseImpl::buildResponse(reply, request);
    delete reply;

    std::unique_ptr<FilterResult> after = filters->runAfter(request, response, this, entry.cacheContext);
    if (!after || after->status == 0) {
        deliver(callback, userData, response);
        return;
    }
    // Stopped: a filter keeps the request (parked or sent again), or a copy of it went out in its place.
    // Either way this response is nobody's answer.
    if (after->requestTaken) response->request = nullptr;
    delete response;
}

void GatuServiceImpl::completionEnded() {
    std::lock_guard<std::mutex> hold(lock);
    --completing_;
    idle_.notify_all();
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

bool GatuServiceImpl::retryRequest(GatuRequestImpl* request) {
    if (request->retryCount >= kMaxRetries) return false;
    ++request->retryCount;
    if (request->sendMode != 1) return true;  // a synchronous send repeats the request itself
    auto* copy = new GatuRequestImpl(*request);
    if (doSendAsync(copy, nullptr) != 0) {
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
    std::map<std::string, std::string> signature = signer->sign(request);
    if (signature.empty() || signature.rbegin()->second.empty()) {
        failureCode = signature.empty() ? kMissingArgument : signature.rbegin()->first;
        return false;
    }
    request->SetSign(std::move(signature.rbegin()->second));
    return true;
}

std::vector<std::string> GatuServiceImpl::buildHeaders(GatuRequestImpl* request) {
    std::string networkType = request->GetNetworkType();
    if (networkType != "2g" && networkType != "3g" && networkType != "wifi") networkType.clear();
    std::vector<std::string> lines = composeHeaderLines(
        request->GetApiName(), request->GetVersion(), request->GetTime(), request->GetSign(), networkType,
        config->longitude, config->latitude, request->GetBizExt(), request->GetAccount());
    if (lines.empty()) return lines;
    // Extra headers as given; the request refused any that could forge a line. An empty value is
    // written so that the transport sends it rather than dropping the header.
    for (const auto& [name, value] : request->GetHeaders()) lines.push_back(headerLine(name, value));
    return lines;
}

HttpRequest* GatuServiceImpl::buildHttpRequest(GatuRequestImpl* request) {
    std::vector<std::string> headers = buildHeaders(request);
    if (headers.empty()) return nullptr;
    auto http = std::make_unique<HttpRequest>();
    http->headers = std::move(headers);
    const bool firstFamily = request->GetHostFamily() == 1;
    const std::string data = request->GetData();
    if (request->GetMethod() == 1) {
        http->url = composeGetUrl(request->GetApiNameLower(), request->GetVersionLower(), data,
                                  request->useHttps, firstFamily, request->params());
        http->method = HttpMethod::Get;
    } else {
        std::string body;
        http->url = composePostUrl(request->GetApiNameLower(), request->GetVersionLower(), data,
                                   request->useHttps, firstFamily, request->params(), body);
        http->method = HttpMethod::Post;
        http->body.assign(body.begin(), body.end());
    }
    if (request->useHttps) http->caFile = config->environment == 1 ? std::string() : config->caFilePath;
    if (!config->proxy.empty()) http->proxy = config->proxy;
    // The request's own connect limit, for its exchange alone: it never changes the transport's.
    if (request->timeout >= 0) http->connectTimeout = request->timeout;

    // What was asked where, without what it carries: the query (a GET's data, which may hold the
    // account's token) and every header's value (the key, the session, the signature, the user's place)
    // never reach any output, which the host may keep in its log.
    std::string_view url = http->url;
    url = url.substr(
        0, std::find_if(url.begin(), url.end(), [](char c) { return c == '?' || c == '#'; }) - url.begin());
    std::string dump;
    dump.reserve(64 + url.size() + 16 * http->headers.size());
    dump += http->method == HttpMethod::Get ? "requestMethod:0\n" : "requestMethod:1\n";
    dump += "requestUrl:";
    dump += url;
    dump += "\nrequestHeaders:\n";
    for (const std::string& line : http->headers) {
        // The name: up to the ":" of "name:value" or the ";" of "name;".
        dump.append(line.begin(),
                    std::find_if(line.begin(), line.end(), [](char c) { return c == ':' || c == ';'; }));
        dump += '\n';
    }
    writeDiagnostic(dump);
    return http.release();
}
