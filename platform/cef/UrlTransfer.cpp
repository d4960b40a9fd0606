// One URL request's exchange on a libcurl easy handle.
#include "UrlTransfer.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <string_view>

#include "CefRuntimeHooks.h"
#include "CurlGlobal.h"

namespace plat::cef {

namespace {

constexpr int kMaxRedirects = 20;

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// The scheme in lower case; empty when the URL has none.
std::string schemeOf(std::string_view url) {
    const size_t end = url.find("://");
    if (end == std::string_view::npos || end == 0) return std::string();
    for (char c : url.substr(0, end))
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.')
            return std::string();
    return lower(url.substr(0, end));
}

bool isToken(std::string_view text) {
    if (text.empty()) return false;
    for (unsigned char c : text)
        if (c <= ' ' || c >= 0x7f ||
            std::string_view("\"(),/:;<=>?@[\\]{}").find(static_cast<char>(c)) != std::string_view::npos)
            return false;
    return true;
}

bool isHeaderValue(std::string_view text) {
    return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

}  // namespace

TransferOrder TransferOrder::from(const CefRequest& request) {
    TransferOrder order;
    order.url = request.GetURL().ToString();
    order.method = request.GetMethod().ToString();
    CefRequest::HeaderMap headers;
    request.GetHeaderMap(headers);
    for (const auto& [name, value] : headers) order.headers.emplace_back(name.ToString(), value.ToString());
    if (auto postData = request.GetPostData()) order.body = postData->bytes();
    order.bodyLimit = request.GetBodyLimit();
    return order;
}

std::string UrlTransfer::Head::header(const char* name) const {
    for (const auto& [key, value] : headers)
        if (strcasecmp(key.c_str(), name) == 0) return value;
    return std::string();
}

UrlTransfer::UrlTransfer(CefRefPtr<UrlRequestImpl> request, TransferOrder order)
    : request_(std::move(request)),
      order_(std::move(order)),
      lastActivity_(std::chrono::steady_clock::now()) {}

UrlTransfer::~UrlTransfer() {
    // A transfer that never handed its completion over (the runtime shut down) lets the client go, so
    // that a client holding its own request is not kept alive by the pair.
    if (!completionHanded_) request_->abandon();
    if (easy_) curl_easy_cleanup(easy_);
    if (headerList_) curl_slist_free_all(headerList_);
}

int UrlTransfer::prepare() {
    scheme_ = schemeOf(order_.url);
    if (scheme_.empty()) return ERR_INVALID_URL;
    if (scheme_ != "http" && scheme_ != "https") return ERR_DISALLOWED_URL_SCHEME;
    if (!isToken(order_.method)) return ERR_INVALID_ARGUMENT;
    for (const auto& [name, value] : order_.headers)
        if (!isToken(name) || !isHeaderValue(value)) return ERR_INVALID_ARGUMENT;

    easy_ = curl_easy_init();
    if (!easy_ || !setHeaderList(false)) return ERR_OUT_OF_MEMORY;
    const NetworkSettings settings = networkSettings();
    curl_easy_setopt(easy_, CURLOPT_PRIVATE, this);
    curl_easy_setopt(easy_, CURLOPT_URL, order_.url.c_str());
    curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects are followed here, so that every hop passes the scheme rules.
    curl_easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy_, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy_, CURLOPT_SSL_VERIFYHOST, 2L);
    // The system store stays in use through the default CA folder; the file adds to it.
    if (!settings.extraCaFile.empty()) curl_easy_setopt(easy_, CURLOPT_CAINFO, settings.extraCaFile.c_str());
    curl_easy_setopt(easy_, CURLOPT_PROXY, "");
    curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
    // Connections and their DNS answers are the IO thread's multi handle's; TLS sessions are shared, so
    // a new connection to a server met before resumes its session.
    if (CURLSH* share = plat::curl::sessionShare()) curl_easy_setopt(easy_, CURLOPT_SHARE, share);
    curl_easy_setopt(easy_, CURLOPT_ACCEPT_ENCODING, "gzip, deflate");
    curl_easy_setopt(easy_, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings.connectTimeout.count()));
    curl_easy_setopt(easy_, CURLOPT_BUFFERSIZE, kReadBlock);
    curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &UrlTransfer::onHeader);
    curl_easy_setopt(easy_, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &UrlTransfer::onBody);
    curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(easy_, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy_, CURLOPT_XFERINFOFUNCTION, &UrlTransfer::onProgress);
    curl_easy_setopt(easy_, CURLOPT_XFERINFODATA, this);
    if (order_.method == "GET") {
        curl_easy_setopt(easy_, CURLOPT_HTTPGET, 1L);
    } else if (order_.method == "HEAD") {
        curl_easy_setopt(easy_, CURLOPT_NOBODY, 1L);
    } else {
        if (order_.method == "POST")
            curl_easy_setopt(easy_, CURLOPT_POST, 1L);
        else
            curl_easy_setopt(easy_, CURLOPT_CUSTOMREQUEST, order_.method.c_str());
        if (order_.method == "POST" || !order_.body.empty()) {
            // The body stays in the order for the whole transfer (a 307 sends it again).
            curl_easy_setopt(easy_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(order_.body.size()));
            curl_easy_setopt(easy_, CURLOPT_POSTFIELDS, order_.body.data());
        }
    }
    touch();
    return ERR_NONE;
}

bool UrlTransfer::setHeaderList(bool dropContentHeaders) {
    if (headerList_) curl_slist_free_all(headerList_);
    headerList_ = nullptr;
    std::vector<std::string> lines;
    for (const auto& [name, value] : order_.headers) {
        if (dropContentHeaders && (strcasecmp(name.c_str(), "Content-Type") == 0 ||
                                   strcasecmp(name.c_str(), "Content-Length") == 0))
            continue;
        // libcurl sends "Name;" as a header with an empty value ("Name:" would remove it).
        lines.push_back(value.empty() ? name + ";" : name + ": " + value);
    }
    // No "Expect: 100-continue" on large bodies: a browser never waits for a go-ahead.
    lines.push_back("Expect:");
    for (const std::string& line : lines) {
        curl_slist* grown = curl_slist_append(headerList_, line.c_str());
        if (!grown) return false;
        headerList_ = grown;
    }
    return curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, headerList_) == CURLE_OK;
}

size_t UrlTransfer::onHeader(char* data, size_t size, size_t count, void* self) {
    auto& t = *static_cast<UrlTransfer*>(self);
    const size_t n = size * count;
    std::string_view line(data, n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    t.touch();
    // Trailers of a chunked body come after the head was handed over.
    if (t.announced_) return n;
    if (line.substr(0, 5) == "HTTP/") {
        // A new response (after an interim one or a redirect) replaces what came before.
        t.head_ = Head{};
        const size_t space = line.find(' ');
        if (space != std::string_view::npos) {
            std::string_view rest = line.substr(space + 1);
            std::from_chars(rest.data(), rest.data() + std::min<size_t>(3, rest.size()), t.head_.status);
            const size_t reason = rest.find(' ');
            if (reason != std::string_view::npos)
                t.head_.statusText = std::string(trim(rest.substr(reason + 1)));
        }
    } else if (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
        if (!t.head_.headers.empty()) {
            std::string& value = t.head_.headers.back().second;
            value += ' ';
            value.append(trim(line));
        }
    } else if (const size_t colon = line.find(':'); colon != std::string_view::npos) {
        t.head_.headers.emplace_back(std::string(trim(line.substr(0, colon))),
                                     std::string(trim(line.substr(colon + 1))));
    }
    return n;
}

size_t UrlTransfer::onBody(char* data, size_t size, size_t count, void* self) {
    auto& t = *static_cast<UrlTransfer*>(self);
    const size_t n = size * count;
    if (t.request_->isCancelled()) return 0;
    t.touch();
    // The body of a redirect that is followed is not the answer.
    if (t.isRedirect()) return n;
    if (!t.announced_) t.announce();
    size_t take = n;
    const int64_t limit = t.order_.bodyLimit;
    if (limit > 0 && static_cast<int64_t>(n) > limit - t.bodyBytes_) {
        // The limit is kept here, where the bytes arrive: what is recorded waits for the end of libcurl's
        // call, and a small compressed body may inflate to any size within one call. One byte past the
        // limit goes on, then libcurl is told to stop.
        take = static_cast<size_t>(limit + 1 - t.bodyBytes_);
        t.overLimit_ = true;
    }
    t.bodyBytes_ += static_cast<int64_t>(take);
    CefRefPtr<UrlRequestImpl> request = t.request_;
    t.events_.push_back(
        [request, bytes = std::string(data, take)]() mutable { request->deliverData(std::move(bytes)); });
    return t.overLimit_ ? 0 : n;
}

int UrlTransfer::onProgress(void* self, curl_off_t, curl_off_t downNow, curl_off_t upTotal,
                            curl_off_t upNow) {
    auto& t = *static_cast<UrlTransfer*>(self);
    if (upNow != t.lastUp_) {
        t.lastUp_ = upNow;
        t.touch();
        if (upTotal > 0) {
            CefRefPtr<UrlRequestImpl> request = t.request_;
            t.events_.push_back(
                [request, upNow, upTotal] { request->deliverUploadProgress(upNow, upTotal); });
        }
    }
    if (downNow != t.lastDown_) {
        t.lastDown_ = downNow;
        t.touch();
    }
    return t.request_->isCancelled() ? 1 : 0;
}

bool UrlTransfer::isRedirect() const {
    const int s = head_.status;
    return (s == 301 || s == 302 || s == 303 || s == 307 || s == 308) && !head_.header("Location").empty();
}

void UrlTransfer::announce() {
    ResponseHead head;
    head.status = head_.status;
    head.statusText = head_.statusText;
    const std::string type = head_.header("Content-Type");
    head.mimeType = lower(trim(std::string_view(type).substr(0, type.find(';'))));
    for (const auto& [name, value] : head_.headers) head.headers.emplace(name, value);
    // A decoded body's length is unknown until it has all arrived.
    const std::string encoding = lower(trim(head_.header("Content-Encoding")));
    const std::string transfer = lower(head_.header("Transfer-Encoding"));
    const std::string length(trim(head_.header("Content-Length")));
    if ((encoding.empty() || encoding == "identity") && transfer.find("chunked") == std::string::npos &&
        !length.empty() &&
        std::all_of(length.begin(), length.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        int64_t total = -1;
        if (std::from_chars(length.data(), length.data() + length.size(), total).ec == std::errc())
            head.total = total;
    }
    CefRefPtr<UrlRequestImpl> request = request_;
    events_.push_back([request, head = std::move(head)]() mutable { request->deliverHead(std::move(head)); });
    announced_ = true;
}

int UrlTransfer::followRedirect(const std::string& location) {
    if (++redirects_ > kMaxRedirects) return ERR_TOO_MANY_REDIRECTS;
    const std::string scheme = schemeOf(location);
    if (scheme != "http" && scheme != "https") return ERR_UNSAFE_REDIRECT;
    if (scheme_ == "https" && scheme == "http") return ERR_UNSAFE_REDIRECT;
    const int status = head_.status;
    // As browsers do: 303 always, and 301 or 302 after a POST, continue as a GET without the body.
    if ((status == 303 && order_.method != "HEAD" && order_.method != "GET") ||
        ((status == 301 || status == 302) && order_.method == "POST")) {
        order_.method = "GET";
        order_.body.clear();
        curl_easy_setopt(easy_, CURLOPT_CUSTOMREQUEST, nullptr);
        curl_easy_setopt(easy_, CURLOPT_HTTPGET, 1L);
        if (!setHeaderList(true)) return ERR_OUT_OF_MEMORY;
    }
    curl_easy_setopt(easy_, CURLOPT_URL, location.c_str());
    scheme_ = scheme;
    head_ = Head{};
    lastUp_ = 0;
    lastDown_ = 0;
    touch();
    return ERR_NONE;
}

bool UrlTransfer::finished(CURLcode result) {
    if (request_->isCancelled()) {
        end(ERR_ABORTED);
        return false;
    }
    if (overLimit_) {
        end(ERR_FILE_TOO_BIG);
        return false;
    }
    if (result == CURLE_OK && isRedirect()) {
        char* location = nullptr;
        if (curl_easy_getinfo(easy_, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location) {
            const int error = followRedirect(location);
            if (error == ERR_NONE) return true;
            end(error);
            return false;
        }
    }
    if (result == CURLE_OK) {
        // An empty body: the head still goes first, so that the client learns the status.
        if (!announced_) announce();
        end(ERR_NONE);
        return false;
    }
    end(netErrorFromCurl(result, easy_));
    return false;
}

void UrlTransfer::end(int error) {
    if (done_) return;
    done_ = true;
    CefRefPtr<UrlRequestImpl> request = request_;
    events_.push_back([this, request, error] {
        completionHanded_ = true;
        request->deliverCompletion(error);
    });
}

void UrlTransfer::flush() {
    std::vector<std::function<void()>> events;
    events.swap(events_);
    for (auto& event : events) event();
}

int netErrorFromCurl(CURLcode code, CURL* easy) {
    static const struct {
        CURLcode code;
        cef_errorcode_t error;
    } kTable[] = {
        {CURLE_OK, ERR_NONE},
        // The first URL's scheme is checked before the transfer, so libcurl refuses only a redirect's.
        {CURLE_UNSUPPORTED_PROTOCOL, ERR_UNSAFE_REDIRECT},
        {CURLE_URL_MALFORMAT, ERR_INVALID_URL},
        {CURLE_COULDNT_RESOLVE_PROXY, ERR_NAME_NOT_RESOLVED},
        {CURLE_COULDNT_RESOLVE_HOST, ERR_NAME_NOT_RESOLVED},
        {CURLE_COULDNT_CONNECT, ERR_CONNECTION_FAILED},
        {CURLE_WEIRD_SERVER_REPLY, ERR_INVALID_HTTP_RESPONSE},
        {CURLE_HTTP2, ERR_HTTP2_PROTOCOL_ERROR},
        {CURLE_HTTP2_STREAM, ERR_HTTP2_PROTOCOL_ERROR},
        {CURLE_PARTIAL_FILE, ERR_CONTENT_LENGTH_MISMATCH},
        {CURLE_OUT_OF_MEMORY, ERR_OUT_OF_MEMORY},
        {CURLE_OPERATION_TIMEDOUT, ERR_TIMED_OUT},
        {CURLE_SSL_CONNECT_ERROR, ERR_SSL_PROTOCOL_ERROR},
        {CURLE_TOO_MANY_REDIRECTS, ERR_TOO_MANY_REDIRECTS},
        {CURLE_GOT_NOTHING, ERR_EMPTY_RESPONSE},
        {CURLE_SEND_ERROR, ERR_CONNECTION_RESET},
        {CURLE_RECV_ERROR, ERR_CONNECTION_RESET},
        {CURLE_PEER_FAILED_VERIFICATION, ERR_CERT_AUTHORITY_INVALID},
        {CURLE_BAD_CONTENT_ENCODING, ERR_CONTENT_DECODING_FAILED},
        {CURLE_ABORTED_BY_CALLBACK, ERR_ABORTED},
    };
    int error = ERR_FAILED;
    for (const auto& row : kTable)
        if (row.code == code) error = row.error;
    long osError = 0;
    if (error == ERR_CONNECTION_FAILED && easy &&
        curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &osError) == CURLE_OK) {
        if (osError == ECONNREFUSED) error = ERR_CONNECTION_REFUSED;
        if (osError == ENETUNREACH || osError == EHOSTUNREACH) error = ERR_ADDRESS_UNREACHABLE;
    }
    curl_off_t connected = 0;
    if (error == ERR_TIMED_OUT && easy &&
        curl_easy_getinfo(easy, CURLINFO_CONNECT_TIME_T, &connected) == CURLE_OK && connected == 0)
        error = ERR_CONNECTION_TIMED_OUT;
    return error;
}

}  // namespace plat::cef
