// Holder of one libcurl easy handle and its header list for the length of one transfer, and the one place
// where every transfer of the library gets its connection settings: the server always verified, the
// environment's proxy variables never used, its time limits, no signals, TLS sessions and DNS answers
// shared with every other transfer. The handle is the transfer's own, or the calling thread's, which
// keeps its open connections from one exchange to the next.
#pragma once

#include <curl/curl.h>

#include <string>
#include <string_view>
#include <vector>

class CurlTransfer {
public:
    // Seconds to wait for a connection, unless the caller asks for another limit.
    static constexpr long kDefaultConnectTimeout = 30;
    // Seconds a whole HTTP exchange may take; downloads have no such limit.
    static constexpr long kDefaultExchangeTimeout = 60;
    // Seconds a download may go without receiving a byte before it fails.
    static constexpr long kDefaultStallTimeout = 30;
    // The longest limit libcurl takes, in seconds: it keeps limits as milliseconds in an int and refuses
    // the option above this. Longer limits are cut to it (about 24 days, as good as none).
    static constexpr long kLongestTimeLimit = 2147483;

    // A limit libcurl takes: negative as 0 (none), above the longest as the longest.
    static long boundedLimit(long seconds);

    struct Connection {
        long connectTimeout = kDefaultConnectTimeout;  // seconds
        long timeout = 0;                              // seconds for the whole transfer; 0: no limit
        std::string caFile;  // empty: the default trust store (the server is verified either way)
        std::string proxy;   // empty: a direct connection
    };

    // A handle of the transfer's own, cleaned up at the end.
    CurlTransfer();
    // The calling thread's handle; its connections stay open (within their time and the server's leave)
    // for the thread's next transfer. Its options are those of the thread's last transfer when that one
    // kept its set-up (see keepSetup), else none. Not for a transfer that may run while another on the
    // same thread does.
    static CurlTransfer threadHandle();
    ~CurlTransfer();
    CurlTransfer(CurlTransfer&& other) noexcept;
    CurlTransfer(const CurlTransfer&) = delete;
    CurlTransfer& operator=(const CurlTransfer&) = delete;

    // The error buffer, the time limits, TLS verification, the proxy and no signals. False when there is
    // no handle, or libcurl refuses the error buffer or a time limit.
    bool setConnection(const Connection& connection);

    // The longest set-up text a thread's handle keeps.
    static constexpr size_t kLongestSetup = 1024;

    // For the thread's handle, whose options stay set from one transfer to the next of the same kind:
    // true when the options are those the caller set for `setup`, the text it makes of every value it
    // sets once per kind of transfer, so that only the transfer's own options (error buffer, URL, header
    // list, sinks, body) need setting. Otherwise false, and the handle has no options set: the caller sets
    // them all, then calls keepSetup. Always false for an empty text or a handle of the transfer's own.
    bool resumeSetup(std::string_view setup);
    // The options set now are those of `setup` (not empty) for the thread's next transfer; the pointers
    // into this transfer (error buffer, header list) are taken off the handle when it ends. Without this
    // call the handle is reset when the transfer ends.
    void keepSetup(std::string_view setup);

    // Points libcurl's error text at this object's buffer; false when libcurl refuses.
    bool setErrorBuffer();

    // Hands the lines to the handle as its header list; false when libcurl refuses the option. The list
    // points at the lines' own text, copying none of it, so the lines must stay unchanged until the
    // transfer ends. An empty list sets no header option at all.
    bool setHeaders(const std::vector<std::string>& lines);

    // The error buffer's text, else the fallback.
    std::string errorText(const char* fallback) const { return errorBuffer[0] ? errorBuffer : fallback; }

    CURL* handle = nullptr;
    char errorBuffer[CURL_ERROR_SIZE] = {};

private:
    explicit CurlTransfer(CURL* threadsHandle);
    bool borrowed_ = false;    // the thread's handle: kept or reset, not cleaned up, at the end
    bool keepsSetup_ = false;  // the thread's handle keeps its options for the next transfer

    // The header list's nodes: in the object for the usual number of lines, else in the vector. Like
    // the error buffer they are the object's own, so a move carries none of them.
    static constexpr size_t kInlineHeaders = 24;
    curl_slist inlineHeaders_[kInlineHeaders] = {};
    std::vector<curl_slist> moreHeaders_;
};
