// Holder of one libcurl easy handle and its header list for the length of one transfer.
#include "transport/CurlTransfer.h"

#include <algorithm>

#include "CurlGlobal.h"

namespace {

// The thread's easy handle, made on its first exchange and cleaned up when the thread ends. libcurl's
// global state is never torn down, so this may run at any time.
struct ThreadHandle {
    ~ThreadHandle() {
        if (handle) curl_easy_cleanup(handle);
    }
    CURL* get() {
        if (!handle) handle = curl_easy_init();
        return handle;
    }
    CURL* handle = nullptr;
    // The set-up the handle's options stand for; empty when it has none kept. A fixed buffer, so that a
    // thread still running at exit holds no memory of its own here.
    char setup[CurlTransfer::kLongestSetup];
    size_t setupLength = 0;
};

thread_local ThreadHandle t_handle;

}  // namespace

CurlTransfer::CurlTransfer() {
    plat::curl::ensureGlobalInit();
    handle = curl_easy_init();
}

// The thread's handle comes here new, reset, or with the options of a set-up its last transfer kept.
CurlTransfer::CurlTransfer(CURL* threadsHandle) : handle(threadsHandle), borrowed_(true) {}

CurlTransfer CurlTransfer::threadHandle() {
    plat::curl::ensureGlobalInit();
    return CurlTransfer(t_handle.get());
}

CurlTransfer::CurlTransfer(CurlTransfer&& other) noexcept
    : handle(other.handle), borrowed_(other.borrowed_), keepsSetup_(other.keepsSetup_) {
    other.handle = nullptr;
    // The error buffer and the header nodes are the object's own: a move before set-up carries nothing
    // worth keeping.
}

CurlTransfer::~CurlTransfer() {
    if (!handle) return;
    if (!borrowed_) {
        curl_easy_cleanup(handle);
        return;
    }
    // The handle must keep no pointer into this object (error buffer, header list). The sinks and the
    // body a kept set-up leaves behind are set again by the next transfer before it runs.
    if (keepsSetup_ && curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, nullptr) == CURLE_OK &&
        curl_easy_setopt(handle, CURLOPT_HTTPHEADER, nullptr) == CURLE_OK)
        return;
    curl_easy_reset(handle);
    t_handle.setupLength = 0;
}

bool CurlTransfer::resumeSetup(std::string_view setup) {
    if (!borrowed_ || !handle) return false;
    ThreadHandle& kept = t_handle;
    if (!setup.empty() && std::string_view(kept.setup, kept.setupLength) == setup) {
        keepsSetup_ = true;
        return true;
    }
    if (kept.setupLength != 0) {
        curl_easy_reset(handle);
        kept.setupLength = 0;
    }
    return false;
}

void CurlTransfer::keepSetup(std::string_view setup) {
    if (!borrowed_ || !handle || setup.empty() || setup.size() > kLongestSetup) return;
    ThreadHandle& kept = t_handle;
    std::copy(setup.begin(), setup.end(), kept.setup);
    kept.setupLength = setup.size();
    keepsSetup_ = true;
}

bool CurlTransfer::setErrorBuffer() {
    errorBuffer[0] = '\0';
    return handle && curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, errorBuffer) == CURLE_OK;
}

long CurlTransfer::boundedLimit(long seconds) {
    if (seconds < 0) return 0;
    return seconds > kLongestTimeLimit ? kLongestTimeLimit : seconds;
}

bool CurlTransfer::setConnection(const Connection& connection) {
    CURL* h = handle;
    // A limit libcurl refuses would fail the transfer before it starts, whoever asked for it.
    if (!h || curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer) != CURLE_OK ||
        curl_easy_setopt(h, CURLOPT_TIMEOUT, boundedLimit(connection.timeout)) != CURLE_OK ||
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, boundedLimit(connection.connectTimeout)) != CURLE_OK) {
        return false;
    }
    // The server is always verified; a CA file only replaces the trust store it is verified against.
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!connection.caFile.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, connection.caFile.c_str());
    // An empty proxy is set explicitly so that proxy variables of the environment never redirect traffic.
    curl_easy_setopt(h, CURLOPT_PROXY, connection.proxy.c_str());
    // Transfers run on worker threads, where libcurl must not use signals for its time limits.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    // A server met before is met again without a full handshake or a lookup, from any thread.
    if (CURLSH* share = plat::curl::sessionShare()) curl_easy_setopt(h, CURLOPT_SHARE, share);
    return true;
}

bool CurlTransfer::setHeaders(const std::vector<std::string>& lines) {
    if (lines.empty()) return true;
    // libcurl only reads the list during the transfer, so nodes of our own over the lines' text serve as
    // well as the copies curl_slist_append would make (two allocations per line, per exchange).
    curl_slist* nodes = inlineHeaders_;
    if (lines.size() > kInlineHeaders) {
        try {
            moreHeaders_.assign(lines.size(), curl_slist{});
        } catch (...) {
            return false;
        }
        nodes = moreHeaders_.data();
    }
    for (size_t i = 0; i < lines.size(); ++i) {
        nodes[i].data = const_cast<char*>(lines[i].c_str());
        nodes[i].next = i + 1 < lines.size() ? &nodes[i + 1] : nullptr;
    }
    return curl_easy_setopt(handle, CURLOPT_HTTPHEADER, nodes) == CURLE_OK;
}
