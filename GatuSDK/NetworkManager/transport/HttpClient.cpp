// The gateway library's HTTP client: one synchronous exchange per call, on the calling thread, over libcurl.
#include "transport/HttpClient.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>
#include <memory>
#include <mutex>
#include <string_view>
#include <typeinfo>
#include <vector>

#include "CurlGlobal.h"
#include "transport/SpareList.h"

namespace {

std::mutex& instanceMutex() {
    static std::mutex mutex;
    return mutex;
}

// Never destroyed: detached pool workers may still hold the client while the process exits.
std::shared_ptr<HttpClient>& instanceSlot() {
    static auto* slot = new std::shared_ptr<HttpClient>();
    return *slot;
}

constexpr size_t kUsualHeaderBytes = 512;
// A kept response whose body grew beyond this is destroyed instead.
constexpr size_t kLargestKeptBody = 64 * 1024;

// Responses recycle kept for later exchanges, on any thread. Never destroyed (detached pool workers may
// still take one while the process exits) and reached from a global, so the spares are never taken for
// leaked memory.
using SpareResponses = SpareList<HttpResponse, 16>;

SpareResponses& spareResponses() {
    static auto* spares = new SpareResponses();
    return *spares;
}

// No CR, LF or NUL: the C library's span search (vectorised) runs up to the first CR or LF and stops at
// the terminator, so a shorter span means one of the three is in the line.
bool plainHeaderLine(const std::string& line) { return std::strcspn(line.c_str(), "\r\n") == line.size(); }

bool startsWithNoCase(const std::string& text, const char* prefix) {
    size_t i = 0;
    for (; prefix[i]; ++i) {
        if (i >= text.size()) return false;
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
    }
    return true;
}

}  // namespace

// libcurl's global state is never torn down: threads' handles (CurlTransfer::threadHandle) outlive any
// one client.
HttpClient::HttpClient() { plat::curl::ensureGlobalInit(); }

HttpClient::~HttpClient() = default;

std::shared_ptr<HttpClient> HttpClient::sharedInstance() {
    std::lock_guard<std::mutex> lock(instanceMutex());
    std::shared_ptr<HttpClient>& slot = instanceSlot();
    if (!slot) slot.reset(new HttpClient());
    return slot;
}

HttpClient* HttpClient::getInstance() { return sharedInstance().get(); }

void HttpClient::releaseInstance() {
    std::shared_ptr<HttpClient> old;
    {
        std::lock_guard<std::mutex> lock(instanceMutex());
        old.swap(instanceSlot());
    }
}

size_t HttpClient::appendToBuffer(char* data, size_t size, size_t count, void* sink) {
    const size_t bytes = size * count;
    try {
        auto* buffer = static_cast<std::vector<uint8_t>*>(sink);
        buffer->insert(buffer->end(), data, data + bytes);
    } catch (...) {
        return 0;  // libcurl ends the transfer with a write error
    }
    return bytes;
}

size_t HttpClient::appendToBody(char* data, size_t size, size_t count, void* sink) {
    auto* body = static_cast<BodySink*>(sink);
    const size_t bytes = size * count;
    if (bytes > body->limit - body->bytes.size()) {
        body->overflowed = true;
        return 0;  // libcurl ends the transfer with a write error
    }
    return appendToBuffer(data, size, count, &body->bytes);
}

HttpResponse* HttpClient::execute(HttpRequest* request) {
    if (!request) return nullptr;
    HttpResponse* response;
    if ((response = spareResponses().take()) != nullptr) {
        response->request = request;
    } else {
        response = new HttpResponse(request);
        // The header block arrives a line at a time: room for a usual one up front spares the buffer
        // growing (and being copied) at every line.
        response->headerData.reserve(kUsualHeaderBytes);
    }
    int32_t status = -1;
    std::string error;
    // Nothing to send (no method, or none of the four) counts as no failure.
    const bool sends = request->method == HttpMethod::Get || request->method == HttpMethod::Post ||
                       request->method == HttpMethod::Put || request->method == HttpMethod::Delete;
    const bool succeeded = !sends || transfer(*request, response->body, status, response->headerData, error);
    response->statusCode = status;
    response->succeeded = succeeded;
    if (!succeeded) response->setErrorMessage(error);
    return response;
}

void HttpClient::recycle(HttpResponse* response) {
    if (!response) return;
    delete response->request;
    response->request = nullptr;
    if (typeid(*response) != typeid(HttpResponse) || response->body.capacity() > kLargestKeptBody ||
        response->headerData.capacity() > kLargestKeptBody) {
        delete response;
        return;
    }
    response->succeeded = false;
    response->body.clear();
    response->headerData.clear();
    response->statusCode = -1;
    response->errorMessage.clear();
    if (!spareResponses().keep(response)) delete response;
}

namespace {

// The text a kind of exchange's set-up is known by on a kept handle: every value setSetupOptions sets.
// Written into `out`; empty when it does not fit, and then the handle is set up afresh every time.
std::string_view setupText(char (&out)[CurlTransfer::kLongestSetup], HttpMethod method, long connectLimit,
                           long wholeLimit, const std::string& caFile, const std::string& proxy,
                           bool httpsOnly) {
    // Method, scheme rule and both limits first, then the CA file and the proxy, split by a NUL (no path
    // holds one, so the two texts cannot run into each other).
    char head[64];
    char* next = head;
    *next++ = static_cast<char>('0' + static_cast<int>(method));
    *next++ = httpsOnly ? 's' : 'a';
    next = std::to_chars(next, head + 30, connectLimit).ptr;
    *next++ = ' ';
    next = std::to_chars(next, head + 62, wholeLimit).ptr;
    *next++ = ' ';
    const size_t headSize = static_cast<size_t>(next - head);
    const size_t size = headSize + caFile.size() + 1 + proxy.size();
    if (size > sizeof out) return {};
    char* at = std::copy(head, head + headSize, out);
    at = std::copy(caFile.begin(), caFile.end(), at);
    *at++ = '\0';
    std::copy(proxy.begin(), proxy.end(), at);
    return std::string_view(out, size);
}

}  // namespace

bool HttpClient::transfer(const HttpRequest& request, std::vector<uint8_t>& body, int32_t& status,
                          std::vector<uint8_t>& headerData, std::string& error) {
    for (const std::string& line : request.headers) {
        if (!plainHeaderLine(line)) {
            error = "a header line holds CR, LF or NUL; the request was not sent";
            return false;
        }
    }
    // The thread's handle: the connection of its last exchange, when still open, carries this one, and
    // when that exchange was of the same kind, so do its settings.
    CurlTransfer transfer = CurlTransfer::threadHandle();
    const long connectLimit = request.connectTimeout >= 0 ? request.connectTimeout : connectTimeout.load();
    const long wholeLimit = timeout.load();
    const bool httpsOnly = startsWithNoCase(request.url, "https://");
    char setupBuffer[CurlTransfer::kLongestSetup];
    const std::string_view setup = setupText(setupBuffer, request.method, connectLimit, wholeLimit,
                                             request.caFile, request.proxy, httpsOnly);
    const int64_t limit = maxReplySize.load();
    BodySink sink{body, static_cast<size_t>(limit > 0 ? limit : 0)};
    if (!transfer.resumeSetup(setup)) {
        if (!setSetupOptions(transfer, request, connectLimit, wholeLimit, httpsOnly)) {
            error = transfer.errorText("could not set up the transfer");
            return false;
        }
        transfer.keepSetup(setup);
    }
    if (!setExchangeOptions(transfer, request, sink, headerData)) {
        error = transfer.errorText("could not set up the transfer");
        return false;
    }
    const bool succeeded = perform(transfer, status, error);
    if (sink.overflowed) {
        error = "the reply is larger than " + std::to_string(limit) + " bytes";
        body.clear();
        body.shrink_to_fit();
    }
    return succeeded;
}

bool HttpClient::setSetupOptions(CurlTransfer& transfer, const HttpRequest& request, long connectLimit,
                                 long wholeLimit, bool httpsOnly) {
    CurlTransfer::Connection connection;
    connection.connectTimeout = connectLimit;
    connection.timeout = wholeLimit;
    connection.caFile = request.caFile;
    connection.proxy = request.proxy;
    CURL* h = transfer.handle;
    if (!transfer.setConnection(connection) ||
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &HttpClient::appendToBody) != CURLE_OK ||
        curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &HttpClient::appendToBuffer) != CURLE_OK ||
        curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "gzip") != CURLE_OK)
        return false;
    // Redirects are followed by Get and Delete, bounded, and a request that started on HTTPS never
    // continues over plain HTTP: its header lines carry the gateway's key, session and signature. The
    // answer to a Post or a Put is the redirect itself.
    const char* allowed = httpsOnly ? "https" : "http,https";
    auto followRedirects = [&] {
        return curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK &&
               curl_easy_setopt(h, CURLOPT_MAXREDIRS, kMaxRedirects) == CURLE_OK &&
               curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, allowed) == CURLE_OK;
    };
    switch (request.method) {
        case HttpMethod::Get:
            return followRedirects();
        case HttpMethod::Post:
            return curl_easy_setopt(h, CURLOPT_POST, 1L) == CURLE_OK;
        case HttpMethod::Put:
            return curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, "PUT") == CURLE_OK;
        case HttpMethod::Delete:
            return curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, "DELETE") == CURLE_OK && followRedirects();
        default:
            return false;
    }
}

bool HttpClient::setExchangeOptions(CurlTransfer& transfer, const HttpRequest& request, BodySink& body,
                                    std::vector<uint8_t>& headerData) {
    CURL* h = transfer.handle;
    // The error buffer first: libcurl may write to it from any later call.
    if (!transfer.setErrorBuffer() || !transfer.setHeaders(request.headers) ||
        curl_easy_setopt(h, CURLOPT_URL, request.url.c_str()) != CURLE_OK ||
        curl_easy_setopt(h, CURLOPT_WRITEDATA, &body) != CURLE_OK ||
        curl_easy_setopt(h, CURLOPT_HEADERDATA, &headerData) != CURLE_OK)
        return false;
    if (request.method != HttpMethod::Post && request.method != HttpMethod::Put) return true;
    // The request's own bytes are handed over without a copy; the request outlives the transfer. An empty
    // body is a null pointer with length 0, which libcurl sends as "Content-Length: 0".
    const char* data = request.body.empty() ? nullptr : reinterpret_cast<const char*>(request.body.data());
    return curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size())) ==
               CURLE_OK &&
           curl_easy_setopt(h, CURLOPT_POSTFIELDS, data) == CURLE_OK;
}

bool HttpClient::perform(CurlTransfer& transfer, int32_t& status, std::string& error) {
    const CURLcode code = curl_easy_perform(transfer.handle);
    if (code != CURLE_OK) {
        status = -1;
        error = transfer.errorText(curl_easy_strerror(code));
        return false;
    }
    long httpCode = 0;
    const CURLcode info = curl_easy_getinfo(transfer.handle, CURLINFO_RESPONSE_CODE, &httpCode);
    if (info != CURLE_OK) {
        status = -1;
        error = curl_easy_strerror(info);
        return false;
    }
    status = static_cast<int32_t>(httpCode);
    return status == 200;  // a completed exchange with another status keeps an empty error text
}
