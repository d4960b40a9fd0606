// Loopback HTTP/1.1 service for tests and the bundled local service, on 127.0.0.1 and a port of the
// system's choosing (or one asked for), optionally over TLS. It records recent requests byte for byte and
// answers from a per-test script; one thread per connection up to a cap, and every connection is closed after
// its reply unless the service keeps connections. A HEAD gets the head of the GET it stands for (its
// Content-Length, its range) and no body.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "Gate.h"
#include "RecordedRequest.h"
#include "ScriptedReply.h"

typedef struct ssl_ctx_st SSL_CTX;

namespace testsupport {

class TestCertificate;

// What one client, or many, may take of the service. The service runs for as long as a user keeps
// the client open, so nothing may grow with the number of requests or wait on a client forever.
struct LoopbackLimits {
    // A request whose head is longer gets 431, one whose body is longer gets 413 before its body is read.
    size_t maxHead = 64 * 1024;
    size_t maxBody = 16 * 1024 * 1024;
    // Bytes of bodies announced by the requests being served at once; one that would pass it gets 503.
    size_t bodiesAtOnce = 64 * 1024 * 1024;
    // The record keeps the most recent requests, at most this many and (but for the latest) this
    // many bytes all told; a body longer than recordedBody is handed to the handler but recorded empty
    // (tests read back uploads of a few MiB; the record's total is what bounds the service's memory).
    size_t recordedRequests = 1000;
    size_t recordedBytes = 16 * 1024 * 1024;
    size_t recordedBody = 4 * 1024 * 1024;
    // Connections served at once; one more is answered 503 and closed (a TLS one only closed).
    size_t maxConnections = 64;
    // A connection is closed when no request starts within idle (after it opens or after the last
    // reply), when a request's head and body take longer than request from its first byte, when its
    // TLS handshake takes longer than handshake, and when a reply's bytes wait longer than idle.
    std::chrono::milliseconds idle{30000};
    std::chrono::milliseconds request{30000};
    std::chrono::milliseconds handshake{10000};
    // Starts a connection's thread; empty for std::thread. May throw std::system_error as std::thread
    // does when the system has no thread to give: the connection is then answered 503 and closed.
    std::function<std::thread(std::function<void()>)> startThread;
};

// Where one server of a service listens and keeps its certificate, for a service started again where its
// clients expect it: port 0 for one of the system's choosing, no path for a fresh certificate (see
// TestCertificate).
struct ServicePlace {
    uint16_t port = 0;
    std::filesystem::path certificate;
};

// Text from a request as one line of a log: control characters (and '%', so that nothing reads as one)
// percent-escaped, so that a request cannot end the line or forge the next.
std::string printable(std::string_view text);

class LoopbackServer {
public:
    // Runs on the connection's thread, so it may block (on a Gate) and be called for several requests at
    // once. Without a handler every request gets an empty 200.
    using Handler = std::function<ScriptedReply(const RecordedRequest&)>;

    using Limits = LoopbackLimits;

    // With a certificate the service speaks TLS with it. A port other than 0 is the one to listen on (a
    // service started again where its clients expect it): when it is taken the constructor throws
    // std::runtime_error naming it, rather than listen elsewhere.
    explicit LoopbackServer(Handler handler = {}, const TestCertificate* tls = nullptr, Limits limits = {},
                            uint16_t port = 0);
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

    // The requests still in the record, oldest first (the latest Limits::recordedRequests at most).
    std::vector<RecordedRequest> requests() const;
    // The requests from the first-th received on (counting every request since the start; those no
    // longer in the record are left out, none when fewer arrived). With next, sets it to the number of
    // the request after the last one returned, to ask from next time.
    std::vector<RecordedRequest> requestsFrom(size_t first, size_t* next = nullptr) const;
    // Every request received since the start, recorded or no longer.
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
    // Connections answered 503 and closed at once: over the cap, no thread to serve them, or accepted
    // only to be refused while the process had no file descriptor left.
    size_t refusedCount() const;
    // Times accepting a connection failed for want of a resource (file descriptors, memory).
    size_t acceptFailures() const;

    // Closes the port, ends every connection, opens every gate and joins every thread. Idempotent.
    void stop();

private:
    struct Connection;

    void acceptLoop();
    // Accepting failed with errno: frees a descriptor to refuse one waiting client, or waits a moment,
    // so that a process out of descriptors does not spin.
    void acceptFailed(int error);
    // Answers 503 and closes, on the accept thread: never blocks (a full socket buffer loses the answer).
    void refuse(int fd);
    void serve(Connection& connection);
    // Reads one request from the connection (data holds bytes already read past the last one) and
    // answers it; true when the connection stays open for another.
    bool serveOne(Connection& connection, std::string& data, char* buf, size_t bufSize);
    void record(const RecordedRequest& request);
    // Up to n bytes by the connection's deadline; 0 at the end of the stream, -1 on error or time-out.
    long readSome(Connection& connection, char* buf, size_t n);
    // Every byte, each piece within Limits::idle.
    bool writeAll(Connection& connection, const char* data, size_t n);
    // A status with no body, then the connection ends (what the client still sends is read and dropped
    // for a moment, so that the answer is not lost to a reset).
    void answerAndClose(Connection& connection, int status);
    // True once the socket is ready for events; false at the deadline or when the service stops.
    bool waitReady(Connection& connection, short events, std::chrono::steady_clock::time_point deadline);
    bool tlsHandshake(Connection& connection);
    bool waitForStall(Connection& connection, const ScriptedReply& reply);
    // True when the time passed with the client still there; false when it went away or the service stops.
    bool clientStays(Connection& connection, std::chrono::milliseconds time);

    Handler handler_;
    const Limits limits_;
    SSL_CTX* tls_ = nullptr;
    int listenFd_ = -1;
    int spareFd_ = -1;  // given up to refuse a client when the process is out of descriptors
    int wakePipe_[2] = {-1, -1};
    uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> keepAlive_{false};
    std::atomic<size_t> bodiesHeld_{0};  // body bytes announced by the requests being served
    std::thread acceptThread_;

    mutable std::mutex mutex_;  // guards everything below and the handler
    mutable std::condition_variable changed_;
    std::list<std::unique_ptr<Connection>> connections_;
    std::deque<RecordedRequest> requests_;
    size_t dropped_ = 0;        // requests received that are no longer in the record
    size_t recordedBytes_ = 0;  // bytes of the requests in the record
    std::vector<std::shared_ptr<Gate>> gates_;
    size_t finished_ = 0;
    size_t accepted_ = 0;
    size_t tlsAttempts_ = 0;
    size_t refused_ = 0;
    size_t acceptFailures_ = 0;
};

}  // namespace testsupport
