// Loopback HTTP/1.1 service for tests and the local service, on 127.0.0.1 and a port of the system's
// choosing or one asked for, optionally over TLS, bounded in memory, connections and time.
#include "LoopbackServer.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include "TestCertificate.h"

namespace testsupport {

struct LoopbackServer::Connection {
    int fd = -1;  // non-blocking; guarded by the server's mutex once the thread runs; -1 when closed
    SSL* ssl = nullptr;
    std::thread thread;
    std::atomic<bool> done{false};
    std::chrono::steady_clock::time_point readBy;  // reads give up at this time
};

namespace {

using Clock = std::chrono::steady_clock;
// After a refusal, how long what the client still sends is read and dropped, and how much of it.
constexpr std::chrono::milliseconds kLinger{1000};
constexpr size_t kLingerBytes = 1 << 20;
// How long accepting pauses when it fails for want of a resource it cannot free.
constexpr int kAcceptBackoffMs = 100;
constexpr unsigned char kTlsHandshakeRecord = 0x16;  // first byte of a TLS ClientHello
constexpr std::chrono::seconds kLongestHold{30};

const char* reasonFor(int status) {
    switch (status) {
        case 100:
            return "Continue";
        case 200:
            return "OK";
        case 201:
            return "Created";
        case 204:
            return "No Content";
        case 206:
            return "Partial Content";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 304:
            return "Not Modified";
        case 307:
            return "Temporary Redirect";
        case 400:
            return "Bad Request";
        case 404:
            return "Not Found";
        case 412:
            return "Precondition Failed";
        case 413:
            return "Content Too Large";
        case 416:
            return "Range Not Satisfiable";
        case 431:
            return "Request Header Fields Too Large";
        case 500:
            return "Internal Server Error";
        case 503:
            return "Service Unavailable";
        default:
            return "Status";
    }
}

std::string gzipped(const std::string& data) {
    z_stream zs{};
    if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2");
    std::string out(deflateBound(&zs, data.size()) + 32, '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

std::string chunkedBody(const std::string& data, size_t chunkSize) {
    static const char hex[] = "0123456789abcdef";
    std::string out;
    if (chunkSize == 0) chunkSize = 64;
    for (size_t at = 0; at < data.size(); at += chunkSize) {
        const size_t n = std::min(chunkSize, data.size() - at);
        std::string size;
        for (size_t v = n; v; v >>= 4) size.insert(size.begin(), hex[v & 15]);
        out += size + "\r\n" + data.substr(at, n) + "\r\n";
    }
    return out + "0\r\n\r\n";
}

void splitTarget(RecordedRequest& request) {
    std::string rest = request.target;
    const size_t scheme = rest.find("://");
    if (scheme != std::string::npos && rest.compare(0, 4, "http") == 0) {
        const size_t slash = rest.find('/', scheme + 3);
        rest = slash == std::string::npos ? "/" : rest.substr(slash);
    }
    const size_t question = rest.find('?');
    request.path = rest.substr(0, question);
    request.query = question == std::string::npos ? "" : rest.substr(question + 1);
}

}  // namespace

std::string printable(std::string_view text) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        const auto byte = static_cast<unsigned char>(ch);
        if (byte < 0x20 || byte == 0x7F || byte == '%') {
            out += '%';
            out += hex[byte >> 4];
            out += hex[byte & 15];
        } else {
            out += ch;
        }
    }
    return out;
}

LoopbackServer::LoopbackServer(Handler handler, const TestCertificate* tls, Limits limits, uint16_t port)
    : handler_(std::move(handler)), limits_(std::move(limits)) {
    // A client that goes away mid-reply must not kill the test process with SIGPIPE.
    signal(SIGPIPE, SIG_IGN);
    if (tls) {
        tls_ = SSL_CTX_new(TLS_server_method());
        if (!tls_ || SSL_CTX_use_certificate(tls_, tls->certificate()) != 1 ||
            SSL_CTX_use_PrivateKey(tls_, tls->key()) != 1)
            throw std::runtime_error("loopback TLS set-up failed");
    }
    listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0 || pipe2(wakePipe_, O_CLOEXEC) != 0) throw std::runtime_error("loopback socket failed");
    spareFd_ = open("/dev/null", O_RDONLY | O_CLOEXEC);
    // A port asked for again is free as soon as the last service on it ended, even with its connections
    // still in TIME_WAIT; one another socket listens on stays taken.
    int yes = 1;
    setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    if (bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(listenFd_, 128) != 0) {
        const int error = errno;
        // The destructor does not run for a constructor that throws.
        close(listenFd_);
        close(wakePipe_[0]);
        close(wakePipe_[1]);
        if (spareFd_ >= 0) close(spareFd_);
        if (tls_) SSL_CTX_free(tls_);
        if (port == 0) throw std::runtime_error("loopback bind failed");
        throw std::runtime_error(
            "cannot listen on 127.0.0.1 port " + std::to_string(port) +
            (error == EADDRINUSE ? ": the port is taken" : ": " + std::string(std::strerror(error))));
    }
    socklen_t len = sizeof addr;
    getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    acceptThread_ = std::thread(&LoopbackServer::acceptLoop, this);
}

LoopbackServer::~LoopbackServer() {
    stop();
    if (listenFd_ >= 0) close(listenFd_);
    if (wakePipe_[0] >= 0) close(wakePipe_[0]);
    if (wakePipe_[1] >= 0) close(wakePipe_[1]);
    if (spareFd_ >= 0) close(spareFd_);
    if (tls_) SSL_CTX_free(tls_);
}

void LoopbackServer::setHandler(Handler handler) {
    std::lock_guard<std::mutex> lock(mutex_);
    handler_ = std::move(handler);
}

std::string LoopbackServer::url(const std::string& path) const {
    return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + path;
}

std::shared_ptr<Gate> LoopbackServer::makeGate() {
    auto gate = std::make_shared<Gate>();
    std::lock_guard<std::mutex> lock(mutex_);
    gates_.push_back(gate);
    if (stopping_) gate->open();
    return gate;
}

std::vector<RecordedRequest> LoopbackServer::requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::vector<RecordedRequest>(requests_.begin(), requests_.end());
}

std::vector<RecordedRequest> LoopbackServer::requestsFrom(size_t first, size_t* next) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const size_t total = dropped_ + requests_.size();
    if (next) *next = std::max(first, total);
    if (first >= total) return {};
    const size_t from = std::max(first, dropped_) - dropped_;
    return std::vector<RecordedRequest>(requests_.begin() + static_cast<std::ptrdiff_t>(from),
                                        requests_.end());
}

size_t LoopbackServer::requestCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return dropped_ + requests_.size();
}

bool LoopbackServer::waitForRequests(size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return dropped_ + requests_.size() >= count; });
}

size_t LoopbackServer::refusedCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return refused_;
}

size_t LoopbackServer::acceptFailures() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return acceptFailures_;
}

namespace {

size_t footprint(const RecordedRequest& r) {
    size_t n = sizeof r + r.method.size() + r.target.size() + r.path.size() + r.query.size() +
               r.version.size() + r.body.size() + r.rawHead.size();
    for (const std::string& line : r.headerLines) n += sizeof line + line.size();
    return n;
}

}  // namespace

void LoopbackServer::record(const RecordedRequest& request) {
    RecordedRequest kept;
    kept.method = request.method;
    kept.target = request.target;
    kept.path = request.path;
    kept.query = request.query;
    kept.version = request.version;
    kept.headerLines = request.headerLines;
    kept.rawHead = request.rawHead;
    if (request.body.size() <= limits_.recordedBody) kept.body = request.body;
    const size_t size = footprint(kept);
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.push_back(std::move(kept));
    recordedBytes_ += size;
    while (requests_.size() > 1 &&
           (requests_.size() > limits_.recordedRequests || recordedBytes_ > limits_.recordedBytes)) {
        recordedBytes_ -= footprint(requests_.front());
        requests_.pop_front();
        ++dropped_;
    }
    changed_.notify_all();
}

size_t LoopbackServer::tlsAttempts() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return tlsAttempts_;
}

size_t LoopbackServer::connectionCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return accepted_;
}

size_t LoopbackServer::finishedCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return finished_;
}

bool LoopbackServer::waitForFinished(size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return finished_ >= count; });
}

void LoopbackServer::stop() {
    if (stopping_.exchange(true)) return;
    const char wake = 1;
    (void)!write(wakePipe_[1], &wake, 1);
    if (acceptThread_.joinable()) acceptThread_.join();
    // Closing the port resets the connections still waiting to be accepted, so a client in the middle
    // of connecting fails at once instead of waiting for a reply that never comes.
    if (listenFd_ >= 0) {
        close(listenFd_);
        listenFd_ = -1;
    }
    std::list<std::unique_ptr<Connection>> running;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto& gate : gates_) gate->open();
        for (auto& connection : connections_)
            if (connection->fd >= 0) shutdown(connection->fd, SHUT_RDWR);
        running.swap(connections_);
        changed_.notify_all();
    }
    for (auto& connection : running) connection->thread.join();
}

void LoopbackServer::acceptLoop() {
    for (;;) {
        pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakePipe_[0], POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) continue;
        if (stopping_ || (fds[1].revents & POLLIN)) return;
        if (!(fds[0].revents & POLLIN)) continue;
        const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            acceptFailed(errno);
            continue;
        }
        int yes = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
        auto connection = std::make_unique<Connection>();
        connection->fd = fd;
        Connection* raw = connection.get();
        std::list<std::unique_ptr<Connection>> ended;
        bool started = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            for (auto it = connections_.begin(); it != connections_.end();) {
                auto next = std::next(it);
                if ((*it)->done) ended.splice(ended.end(), connections_, it);
                it = next;
            }
            if (connections_.size() < limits_.maxConnections) {
                try {
                    std::function<void()> body = [this, raw] { serve(*raw); };
                    raw->thread = limits_.startThread ? limits_.startThread(std::move(body))
                                                      : std::thread(std::move(body));
                    started = true;
                    ++accepted_;
                    connections_.push_back(std::move(connection));
                } catch (const std::system_error&) {
                    // No thread to be had: this client is refused, the service goes on.
                }
            }
        }
        if (!started) refuse(fd);
        for (auto& old : ended) old->thread.join();
    }
}

void LoopbackServer::acceptFailed(int error) {
    if (error == EINTR || error == EAGAIN || error == ECONNABORTED) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++acceptFailures_;
    }
    // Out of descriptors the waiting client stays ready, and accepting again at once would spin: the spare
    // descriptor makes room to take that one client and refuse it, so it learns at once.
    bool refused = false;
    if ((error == EMFILE || error == ENFILE) && spareFd_ >= 0) {
        close(spareFd_);
        const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd >= 0) {
            refuse(fd);
            refused = true;
        }
        spareFd_ = open("/dev/null", O_RDONLY | O_CLOEXEC);
    }
    if (!refused) {
        // Nothing to free: wait a moment (or until the service stops) before accepting again.
        pollfd wake{wakePipe_[0], POLLIN, 0};
        poll(&wake, 1, kAcceptBackoffMs);
    }
}

void LoopbackServer::refuse(int fd) {
    if (!tls_) {
        static const char kBusy[] =
            "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        (void)!send(fd, kBusy, sizeof kBusy - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
        shutdown(fd, SHUT_WR);
    }
    close(fd);
    std::lock_guard<std::mutex> lock(mutex_);
    ++refused_;
    changed_.notify_all();
}

bool LoopbackServer::waitReady(Connection& c, short events, Clock::time_point deadline) {
    for (;;) {
        if (stopping_) return false;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        pollfd pfd{c.fd, events, 0};
        const int n = poll(&pfd, 1, static_cast<int>(std::min<long long>(left + 1, 1000)));
        if (n > 0) return true;
        if (n < 0 && errno != EINTR) return false;
    }
}

long LoopbackServer::readSome(Connection& c, char* buf, size_t n) {
    for (;;) {
        if (c.ssl) {
            const int got = SSL_read(c.ssl, buf, static_cast<int>(std::min<size_t>(n, 1 << 30)));
            if (got > 0) return got;
            const int error = SSL_get_error(c.ssl, got);
            if (error == SSL_ERROR_ZERO_RETURN) return 0;
            short events = error == SSL_ERROR_WANT_READ    ? POLLIN
                           : error == SSL_ERROR_WANT_WRITE ? POLLOUT
                                                           : 0;
            if (!events || !waitReady(c, events, c.readBy)) {
                ERR_clear_error();
                return -1;
            }
        } else {
            const long got = recv(c.fd, buf, n, 0);
            if (got >= 0) return got;
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return -1;
            if (!waitReady(c, POLLIN, c.readBy)) return -1;
        }
    }
}

bool LoopbackServer::writeAll(Connection& c, const char* data, size_t n) {
    while (n > 0) {
        const size_t piece = std::min<size_t>(n, 1 << 30);
        long sent;
        short events = POLLOUT;
        if (c.ssl) {
            sent = SSL_write(c.ssl, data, static_cast<int>(piece));
            if (sent <= 0) {
                const int error = SSL_get_error(c.ssl, static_cast<int>(sent));
                events = error == SSL_ERROR_WANT_WRITE ? POLLOUT : error == SSL_ERROR_WANT_READ ? POLLIN : 0;
            }
        } else {
            sent = send(c.fd, data, piece, MSG_NOSIGNAL);
            if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) events = 0;
        }
        if (sent > 0) {
            data += sent;
            n -= static_cast<size_t>(sent);
            continue;
        }
        // A client that takes nothing for a whole idle time is gone as far as the service cares.
        if (!events || !waitReady(c, events, Clock::now() + limits_.idle)) {
            if (c.ssl) ERR_clear_error();
            return false;
        }
    }
    return true;
}

void LoopbackServer::answerAndClose(Connection& c, int status) {
    const std::string head = "HTTP/1.1 " + std::to_string(status) + " " + reasonFor(status) +
                             "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    if (!writeAll(c, head.data(), head.size())) return;
    if (c.ssl) SSL_shutdown(c.ssl);
    shutdown(c.fd, SHUT_WR);
    // Closing with unread bytes would reset the connection and could take the answer with it.
    c.readBy = Clock::now() + kLinger;
    char buf[16384];
    size_t dropped = 0;
    while (dropped < kLingerBytes) {
        const long n = c.ssl ? SSL_read(c.ssl, buf, sizeof buf) : recv(c.fd, buf, sizeof buf, 0);
        if (n > 0) {
            dropped += static_cast<size_t>(n);
            continue;
        }
        if (n == 0 || (!c.ssl && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) break;
        short events = POLLIN;
        if (c.ssl) {
            const int error = SSL_get_error(c.ssl, static_cast<int>(n));
            events = error == SSL_ERROR_WANT_READ ? POLLIN : error == SSL_ERROR_WANT_WRITE ? POLLOUT : 0;
        }
        if (!events || !waitReady(c, events, c.readBy)) break;
    }
    if (c.ssl) ERR_clear_error();
}

bool LoopbackServer::tlsHandshake(Connection& c) {
    c.ssl = SSL_new(tls_);
    if (!c.ssl) return false;
    SSL_set_fd(c.ssl, c.fd);
    const auto deadline = Clock::now() + limits_.handshake;
    for (;;) {
        const int done = SSL_accept(c.ssl);
        if (done == 1) return true;
        const int error = SSL_get_error(c.ssl, done);
        const short events = error == SSL_ERROR_WANT_READ    ? POLLIN
                             : error == SSL_ERROR_WANT_WRITE ? POLLOUT
                                                             : 0;
        if (!events || !waitReady(c, events, deadline)) {
            ERR_clear_error();
            return false;
        }
    }
}

void LoopbackServer::serve(Connection& c) {
    auto finish = [&] {
        std::lock_guard<std::mutex> lock(mutex_);
        if (c.ssl) SSL_free(c.ssl);
        c.ssl = nullptr;
        if (c.fd >= 0) close(c.fd);
        c.fd = -1;
        ++finished_;
        changed_.notify_all();
        c.done = true;
    };

    if (!tls_) {
        // A client that speaks TLS to the plain service: counted and closed, never taken for a request.
        unsigned char first = 0;
        if (!waitReady(c, POLLIN, Clock::now() + limits_.idle)) {
            finish();
            return;
        }
        if (recv(c.fd, &first, 1, MSG_PEEK) == 1 && first == kTlsHandshakeRecord) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                ++tlsAttempts_;
            }
            finish();
            return;
        }
    }
    if (tls_ && !tlsHandshake(c)) {
        finish();
        return;
    }

    // Requests one after another while the service keeps connections; otherwise one.
    std::string data;
    char buf[16384];
    while (serveOne(c, data, buf, sizeof buf)) {
    }
    finish();
}

bool LoopbackServer::serveOne(Connection& c, std::string& data, char* buf, size_t bufSize) {
    // The head, byte for byte up to the empty line; whatever follows it is the start of the body. A client
    // has idle time to start a request and request time to send all of it.
    auto start = [&] { c.readBy = Clock::now() + limits_.request; };
    if (data.empty())
        c.readBy = Clock::now() + limits_.idle;
    else
        start();
    size_t headEnd = std::string::npos;
    while ((headEnd = data.find("\r\n\r\n")) == std::string::npos || headEnd + 4 > limits_.maxHead) {
        if (data.size() >= limits_.maxHead) {
            answerAndClose(c, 431);
            return false;
        }
        const bool first = data.empty();
        const long n = readSome(c, buf, bufSize);
        if (n <= 0) return false;
        if (first) start();
        data.append(buf, static_cast<size_t>(n));
    }
    RecordedRequest request;
    request.rawHead = data.substr(0, headEnd + 4);
    size_t lineEnd = data.find("\r\n");
    const std::string requestLine = data.substr(0, lineEnd);
    const size_t sp1 = requestLine.find(' ');
    const size_t sp2 = requestLine.rfind(' ');
    request.method = requestLine.substr(0, sp1);
    if (sp1 != std::string::npos && sp2 > sp1) {
        request.target = requestLine.substr(sp1 + 1, sp2 - sp1 - 1);
        request.version = requestLine.substr(sp2 + 1);
    }
    splitTarget(request);
    for (size_t at = lineEnd + 2; at < headEnd + 2;) {
        const size_t end = data.find("\r\n", at);
        request.headerLines.push_back(data.substr(at, end - at));
        at = end + 2;
    }
    request.body = data.substr(headEnd + 4);
    // A length past the limit (or past what a number holds) is refused before any of the body is read.
    const size_t length = std::strtoull(request.header("Content-Length").c_str(), nullptr, 10);
    if (length > limits_.maxBody) {
        request.body.clear();
        record(request);
        answerAndClose(c, 413);
        return false;
    }
    // Bodies held at once have a budget of their own: many connections each sending a body under the
    // limit would otherwise hold their sum. A body that does not fit waits for nothing: 503.
    struct BodyBudget {
        std::atomic<size_t>& held;
        size_t taken = 0;
        void release() {
            held -= taken;
            taken = 0;
        }
        ~BodyBudget() { release(); }
    } budget{bodiesHeld_};
    if (length > 0) {
        size_t before = bodiesHeld_.load();
        do {
            if (before + length > limits_.bodiesAtOnce) {
                record(request);
                answerAndClose(c, 503);
                return false;
            }
        } while (!bodiesHeld_.compare_exchange_weak(before, before + length));
        budget.taken = length;
        request.body.reserve(length);
    }
    if (request.body.size() < length && !strcasecmp(request.header("Expect").c_str(), "100-continue")) {
        static const char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
        writeAll(c, kContinue, sizeof kContinue - 1);
    }
    while (request.body.size() < length) {
        const long n = readSome(c, buf, bufSize);
        if (n <= 0) return false;
        request.body.append(buf, static_cast<size_t>(n));
    }
    // With kept connections, bytes past this request's body are the next request's; otherwise they are
    // recorded as part of the body, as they came.
    data.clear();
    if (keepAlive_ && request.body.size() > length) {
        data = request.body.substr(length);
        request.body.resize(length);
    }

    record(request);
    // A HEAD is answered with the head of the GET it stands for: the handler is asked for that GET (with
    // its range, if any), and its reply's body is measured but never sent.
    const bool headOnly = request.method == "HEAD";
    if (headOnly) {
        request.method = "GET";
        request.headOnly = true;
    }
    Handler handler;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        handler = handler_;
    }
    ScriptedReply reply = handler ? handler(request) : ScriptedReply{};

    if (reply.delay.count() > 0) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait_for(lock, reply.delay, [&] { return stopping_.load(); });
    }
    if (reply.hold) reply.hold->wait(kLongestHold);
    if (reply.closeWithoutReply || stopping_) return false;
    // The connection stays for the next request only when the service keeps connections, the client did
    // not ask to close, and the reply's end is marked.
    // A HEAD's answer ends with its head, whatever its body would have done.
    const bool keep = keepAlive_ && strcasecmp(request.header("Connection").c_str(), "close") != 0 &&
                      reply.rawHead.empty() &&
                      (headOnly || ((reply.chunked || !reply.omitContentLength) &&
                                    reply.closeAfter == static_cast<size_t>(-1) &&
                                    reply.trickle.count() == 0 && reply.endlessFill.empty()));

    std::string body = reply.gzip ? gzipped(reply.body) : std::move(reply.body);
    std::string head = reply.rawHead;
    if (head.empty()) {
        head = "HTTP/1.1 " + std::to_string(reply.status) + " " +
               (reply.reason.empty() ? reasonFor(reply.status) : reply.reason) + "\r\n";
        for (const std::string& line : reply.headers) head += line + "\r\n";
        if (reply.gzip) head += "Content-Encoding: gzip\r\n";
        if (reply.chunked)
            head += "Transfer-Encoding: chunked\r\n";
        else if (!reply.omitContentLength && reply.endlessFill.empty())
            head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
        head += keep ? "\r\n" : "Connection: close\r\n\r\n";
    }
    if (headOnly) {
        budget.release();
        const bool sent = writeAll(c, head.data(), head.size());
        if (sent && keep) return true;
        if (sent && c.ssl) SSL_shutdown(c.ssl);
        if (sent) shutdown(c.fd, SHUT_WR);
        return false;
    }
    if (reply.chunked) body = chunkedBody(body, reply.chunkSize);

    // Body bytes [from, to) in the reply's pieces, pausing between two of them.
    auto sendBody = [&](size_t from, size_t to) -> bool {
        const size_t piece = reply.pieceSize ? reply.pieceSize : std::max<size_t>(to - from, 1);
        for (size_t at = from; at < to; at += piece) {
            if (at > from && reply.pieceDelay.count() > 0) {
                std::unique_lock<std::mutex> lock(mutex_);
                changed_.wait_for(lock, reply.pieceDelay, [&] { return stopping_.load(); });
            }
            if (stopping_ || !writeAll(c, body.data() + at, std::min(piece, to - at))) return false;
        }
        return true;
    };
    // The body has been handled: its room is free before the client can see any of the answer, so a
    // client that sends again once answered finds it free.
    budget.release();
    const size_t end = std::min(body.size(), reply.closeAfter);
    bool ok = writeAll(c, head.data(), head.size());
    if (ok && reply.trickle.count() > 0) {
        for (size_t i = 0; ok && i < end; ++i)
            ok = writeAll(c, body.data() + i, 1) && (i + 1 == body.size() || clientStays(c, reply.trickle));
    } else if (ok && reply.stallAfter < end) {
        ok = sendBody(0, reply.stallAfter);
        if (ok && reply.stallReached) reply.stallReached->open();
        ok = ok && waitForStall(c, reply);
        ok = ok && sendBody(reply.stallAfter, end);
    } else if (ok) {
        ok = sendBody(0, end);
    }
    if (ok && !reply.endlessFill.empty()) {
        const auto until = Clock::now() + reply.endlessFor;
        while (!stopping_ && Clock::now() < until &&
               writeAll(c, reply.endlessFill.data(), reply.endlessFill.size())) {
        }
        return false;
    }
    // Closed mid-body: no orderly end, the client sees the stream stop short.
    if (end < body.size()) return false;
    if (ok && keep) return true;
    if (ok && c.ssl) SSL_shutdown(c.ssl);
    if (ok) shutdown(c.fd, SHUT_WR);
    return false;
}

bool LoopbackServer::clientStays(Connection& c, std::chrono::milliseconds time) {
    const auto deadline = std::chrono::steady_clock::now() + time;
    while (!stopping_ && std::chrono::steady_clock::now() < deadline) {
        pollfd pfd{c.fd, POLLIN | POLLRDHUP, 0};
        if (poll(&pfd, 1, 20) > 0) return false;  // readable at end of stream: the client went
    }
    return !stopping_;
}

bool LoopbackServer::waitForStall(Connection& c, const ScriptedReply& reply) {
    // Wait for the gate, or for the client to go away (it then becomes readable at end of stream).
    const auto deadline = std::chrono::steady_clock::now() + kLongestHold;
    while (!stopping_ && std::chrono::steady_clock::now() < deadline) {
        if (reply.stallGate && reply.stallGate->wait(std::chrono::milliseconds(0))) return true;
        pollfd pfd{c.fd, POLLIN | POLLRDHUP, 0};
        if (poll(&pfd, 1, 20) > 0) return false;
    }
    return false;
}

}  // namespace testsupport
