// Loopback HTTP/1.1 service for tests, on 127.0.0.1 and a port of the system's choosing, optionally over
// TLS. It records every request byte for byte and answers from a per-test script; one thread per
// connection, and every connection is closed after its reply unless the service keeps connections.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Gate.h"
#include "RecordedRequest.h"
#include "ScriptedReply.h"

typedef struct ssl_ctx_st SSL_CTX;

namespace testsupport {

class TestCertificate;

class LoopbackServer {
public:
    // Runs on the connection's thread, so it may block (on a Gate) and be called for several requests at
    // once. Without a handler every request gets an empty 200.
    using Handler = std::function<ScriptedReply(const RecordedRequest&)>;

    // With a certificate the service speaks TLS with it.
    explicit LoopbackServer(Handler handler = {}, const TestCertificate* tls = nullptr);
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    void setHandler(Handler handler);
    // Keep connections open for further requests (HTTP/1.1 persistent connections), as a real service
    // does; set before the first request. Off: every connection is closed after its reply. A reply
    // without a marked end, or one that misbehaves on purpose, still closes its connection.
    void setKeepAlive(bool keep) { keepAlive_ = keep; }
    uint16_t port() const { return port_; }
    // "http://127.0.0.1:PORT" (https with TLS) followed by the path.
    std::string url(const std::string& path = "/") const;

    // A gate that also opens when the service stops, so a held reply never outlives it.
    std::shared_ptr<Gate> makeGate();

    std::vector<RecordedRequest> requests() const;
    // The requests from the first-th on (none when fewer arrived).
    std::vector<RecordedRequest> requestsFrom(size_t first) const;
    size_t requestCount() const;
    // True when at least count requests arrived within the time.
    bool waitForRequests(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
    // Connections of a plain service that opened with a TLS handshake (closed at once, not recorded).
    size_t tlsAttempts() const;
    // Connections accepted so far.
    size_t connectionCount() const;
    // Connections whose handling ended (reply sent, client gone, or refused).
    size_t finishedCount() const;
    bool waitForFinished(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

    // Closes the port, ends every connection, opens every gate and joins every thread. Idempotent.
    void stop();

private:
    struct Connection;

    void acceptLoop();
    void serve(Connection& connection);
    // Reads one request from the connection (data holds bytes already read past the last one) and
    // answers it; true when the connection stays open for another.
    bool serveOne(Connection& connection, std::string& data, char* buf, size_t bufSize,
                  const std::function<long(char*, size_t)>& readSome,
                  const std::function<bool(const char*, size_t)>& writeAll);
    bool waitForStall(Connection& connection, const ScriptedReply& reply);
    // True when the time passed with the client still there; false when it went away or the service stops.
    bool clientStays(Connection& connection, std::chrono::milliseconds time);

    Handler handler_;
    SSL_CTX* tls_ = nullptr;
    int listenFd_ = -1;
    int wakePipe_[2] = {-1, -1};
    uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> keepAlive_{false};
    std::thread acceptThread_;

    mutable std::mutex mutex_;  // guards everything below and the handler
    mutable std::condition_variable changed_;
    std::list<std::unique_ptr<Connection>> connections_;
    std::vector<RecordedRequest> requests_;
    std::vector<std::shared_ptr<Gate>> gates_;
    size_t finished_ = 0;
    size_t accepted_ = 0;
    size_t tlsAttempts_ = 0;
};

}  // namespace testsupport
