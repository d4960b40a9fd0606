// The gateway library's HTTP client: one synchronous exchange per call, on the calling thread, over libcurl.
// Each thread's exchanges go through that thread's easy handle, so a connection stays open from one to the
// next (a pool worker talks to the gateway over the connection of its last call); TLS sessions and DNS
// answers are shared by every thread. A kept connection the server has closed meanwhile is replaced, and
// a request sent on it that got no answer at all is sent once more on a new one, as libcurl does.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "HttpRequest.h"
#include "HttpResponse.h"
#include "transport/CurlTransfer.h"

class HttpClient {
public:
    virtual ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // The process-wide client, created on first use (libcurl's global set-up made once before).
    static HttpClient* getInstance();
    // The same client as a shared holder: the network manager and each of its running tasks keep one, so
    // the client's settings outlive the last transfer that uses them.
    static std::shared_ptr<HttpClient> sharedInstance();
    // Forgets the process-wide client; the next getInstance makes a new one. The old one is destroyed
    // when its last holder lets go.
    static void releaseInstance();

    // Runs the request and returns a response that owns it (null for a null request): a new one, or one
    // recycle kept. Blocks for the
    // whole exchange, bounded by the two time-outs. A request with a header line holding CR, LF or NUL is
    // never sent: its text could forge further lines. It fails with status -1 and an error text.
    HttpResponse* execute(HttpRequest* request);
    // Destroys a response execute made, with its request, as delete does; the response's own storage is
    // kept, up to a few responses, for a later execute on any thread.
    static void recycle(HttpResponse* response);

    // libcurl's write and header callback: appends size*count bytes to the byte vector.
    static size_t appendToBuffer(char* data, size_t size, size_t count, void* sink);

    // Seconds; read by each transfer as it starts, written by any thread, so a change applies to transfers
    // started afterwards.
    std::atomic<int32_t> connectTimeout{CurlTransfer::kDefaultConnectTimeout};
    std::atomic<int32_t> timeout{CurlTransfer::kDefaultExchangeTimeout};
    // Bytes of a reply's body after decoding (gzip included); a longer reply fails, so no reply can take
    // more memory than this. Read by each transfer as it starts.
    std::atomic<int64_t> maxReplySize{kDefaultMaxReplySize};

    static constexpr int64_t kDefaultMaxReplySize = int64_t{64} << 20;

    // Redirects followed by one Get or Delete before it gives up.
    static constexpr long kMaxRedirects = 10;

private:
    HttpClient();

    // Where libcurl writes a reply's decoded body: refused once it would pass its limit.
    struct BodySink {
        std::vector<uint8_t>& bytes;
        size_t limit;
        bool overflowed = false;
    };
    static size_t appendToBody(char* data, size_t size, size_t count, void* sink);

    // One exchange on the thread's handle. True when it succeeded: it completed with status 200. Otherwise
    // the error text is libcurl's, or empty when only the status was another.
    bool transfer(const HttpRequest& request, std::vector<uint8_t>& body, int32_t& status,
                  std::vector<uint8_t>& headerData, std::string& error);
    // What stays set on the handle from one exchange to the next of the same kind: the connection
    // settings (time limits, TLS, proxy; the request's own connect limit applies to it alone), the sinks'
    // functions, the accepted encoding and the method's own options.
    // httpsOnly: the request started on HTTPS, so redirects may not leave it.
    bool setSetupOptions(CurlTransfer& transfer, const HttpRequest& request, long connectLimit,
                         long wholeLimit, bool httpsOnly);
    // What is the exchange's own: the error buffer, URL, header lines, sinks and body.
    bool setExchangeOptions(CurlTransfer& transfer, const HttpRequest& request, BodySink& body,
                            std::vector<uint8_t>& headerData);
    // True when the exchange completed with status 200.
    bool perform(CurlTransfer& transfer, int32_t& status, std::string& error);
};
