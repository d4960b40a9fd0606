// Loopback HTTP(S) for the engine's tests: blocking sockets, one thread per connection, one request per
// connection.
#include "LoopbackHttpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

namespace {

// A status outside the list still gets a phrase, so the status line that serve() builds has all
// its parts.
const char* reason(int status) {
    switch (status) {
    case 200: return "OK";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    default: return "Status";
    }
}

// Owns the accepted descriptor and, with TLS, the session on it, so each early return in serve()
// closes both. The handshake runs in the constructor, on the connection's own thread, so a slow
// client does not hold up acceptLoop().
class Connection {
public:
    Connection(int fd, SSL_CTX* tls) : fd_(fd) {
        if (tls) {
            ssl_ = SSL_new(tls);
            SSL_set_fd(ssl_, fd);
            if (SSL_accept(ssl_) <= 0) ok_ = false;
        }
    }
    ~Connection() {
        if (ssl_) {
            // OpenSSL forbids a shutdown on a session whose handshake failed, so that one is only
            // freed.
            if (ok_) SSL_shutdown(ssl_);
            SSL_free(ssl_);
        }
        ::close(fd_);
    }
    bool ok() const { return ok_; }
    long receive(char* buffer, size_t size) {
        if (ssl_) return SSL_read(ssl_, buffer, static_cast<int>(size));
        return ::recv(fd_, buffer, size, 0);
    }
    bool send(const char* data, size_t size) {
        // Either call may take only part of the data, so the loop advances until nothing is left.
        // On the plain path MSG_NOSIGNAL turns a client that has hung up into a false return
        // instead of a SIGPIPE that would end the test process.
        while (size > 0) {
            long put = ssl_ ? SSL_write(ssl_, data, static_cast<int>(size)) : ::send(fd_, data, size, MSG_NOSIGNAL);
            if (put <= 0) return false;
            data += put;
            size -= static_cast<size_t>(put);
        }
        return true;
    }

private:
    int fd_;
    SSL* ssl_ = nullptr;
    bool ok_ = true;
};

}  // namespace

LoopbackHttpServer::LoopbackHttpServer(bool tls, const std::string& certificateFolder) {
    if (tls && !makeCertificate(certificateFolder)) throw std::runtime_error("cannot make a test certificate");
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free port; getsockname() below reads it back for url().
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listenFd_, 16) != 0 || ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        ::pipe(wakePipe_) != 0)
        throw std::runtime_error("cannot listen on 127.0.0.1");
    port_ = ntohs(address.sin_port);
    // Started last, because the thread uses the listening socket, the wake pipe and tls_ at once.
    acceptor_ = std::thread([this] { acceptLoop(); });
}

// The order matters: stopping_ frees replies held in a stall, the pipe byte ends acceptLoop(), and
// joining the acceptor first means connections_ no longer grows while its threads are joined.
// Descriptors and tls_ go last, since those threads use them.
LoopbackHttpServer::~LoopbackHttpServer() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    char byte = 0;
    if (::write(wakePipe_[1], &byte, 1) < 0) std::perror("wake");
    acceptor_.join();
    for (std::thread& connection : connections_) connection.join();
    ::close(listenFd_);
    ::close(wakePipe_[0]);
    ::close(wakePipe_[1]);
    if (tls_) SSL_CTX_free(tls_);
}

bool LoopbackHttpServer::makeCertificate(const std::string& folder) {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    bool ok = key && cert;
    if (ok) {
        ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
        X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
        X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
        X509_set_pubkey(cert, key);
        X509_NAME* name = X509_get_subject_name(cert);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1,
                                   -1, 0);
        // Issuer and subject are the same, so the certificate is self-signed, and a client given
        // the PEM file as its CA can verify the server with it.
        X509_set_issuer_name(cert, name);
        X509V3_CTX context;
        X509V3_set_ctx_nodb(&context);
        X509V3_set_ctx(&context, cert, cert, nullptr, nullptr, 0);
        for (const char* ext : {"subjectAltName=IP:127.0.0.1", "basicConstraints=critical,CA:TRUE"}) {
            std::string text = ext;
            size_t eq = text.find('=');
            X509_EXTENSION* extension =
                X509V3_EXT_conf(nullptr, &context, text.substr(0, eq).c_str(), text.substr(eq + 1).c_str());
            ok = ok && extension && X509_add_ext(cert, extension, -1) == 1;
            // X509_add_ext() stores a copy, so the extension is freed here whether or not it was
            // added; freeing null does nothing.
            X509_EXTENSION_free(extension);
        }
        // Signed after every field is set, because the signature covers them all.
        ok = ok && X509_sign(cert, key, EVP_sha256()) > 0;
    }
    if (ok) {
        certificatePath_ = folder + "/loopback-cert.pem";
        FILE* file = std::fopen(certificatePath_.c_str(), "w");
        ok = file && PEM_write_X509(file, cert) == 1;
        if (file) std::fclose(file);
    }
    if (ok) {
        tls_ = SSL_CTX_new(TLS_server_method());
        ok = tls_ && SSL_CTX_use_certificate(tls_, cert) == 1 && SSL_CTX_use_PrivateKey(tls_, key) == 1;
    }
    // The context holds its own references to both, so these are released on success and failure
    // alike.
    X509_free(cert);
    EVP_PKEY_free(key);
    return ok;
}

// A second call for the same path replaces the reply for later requests; one already being served
// keeps its copy.
void LoopbackHttpServer::route(const std::string& path, Reply reply) {
    std::lock_guard lock(mutex_);
    routes_[path] = std::move(reply);
}

std::string LoopbackHttpServer::url(const std::string& path) const {
    return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + path;
}

// A stall that began before this call counts too, since the flag is tested before waiting.
bool LoopbackHttpServer::waitStalled(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [this] { return stalled_; });
}

void LoopbackHttpServer::releaseStall() {
    {
        std::lock_guard lock(mutex_);
        released_ = true;
    }
    changed_.notify_all();
}

// Counts requests for unrouted paths as well, which serve() answers with 404.
int LoopbackHttpServer::requests(const std::string& path) const {
    std::lock_guard lock(mutex_);
    auto it = requests_.find(path);
    return it == requests_.end() ? 0 : it->second;
}

void LoopbackHttpServer::acceptLoop() {
    for (;;) {
        pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakePipe_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) continue;
        // Checked before accepting, so a connection still queued at shutdown is not taken.
        if (fds[1].revents) return;
        int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        std::lock_guard lock(mutex_);
        connections_.emplace_back([this, fd] { serve(fd); });
    }
}

void LoopbackHttpServer::serve(int fd) {
    Connection connection(fd, tls_);
    if (!connection.ok()) return;
    std::string request;
    char buffer[4096];
    // Searching the whole text each time finds a blank line split between two reads.
    while (request.find("\r\n\r\n") == std::string::npos) {
        long got = connection.receive(buffer, sizeof buffer);
        if (got <= 0) return;
        request.append(buffer, static_cast<size_t>(got));
    }
    // For "GET /a HTTP/1.1" start is 4 and the path is "/a".
    size_t start = request.find(' ') + 1;
    std::string path = request.substr(start, request.find(' ', start) - start);
    Reply reply;
    {
        std::lock_guard lock(mutex_);
        ++requests_[path];
        auto it = routes_.find(path);
        if (it == routes_.end()) {
            reply.status = 404;
            reply.body = "not found";
        } else {
            // Copied under the lock, so that sending needs no lock.
            reply = it->second;
        }
    }
    std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " + reason(reply.status) + "\r\n";
    // -2 leaves the length out, and the close marks the end of the body. A value of 0 or more is
    // sent as given: 1000 announced for a 400-byte body leaves the client 600 short.
    if (reply.announcedLength != -2) {
        long long length = reply.announcedLength >= 0 ? reply.announcedLength : static_cast<long long>(reply.body.size());
        head += "Content-Length: " + std::to_string(length) + "\r\n";
    }
    if (!reply.location.empty()) head += "Location: " + reply.location + "\r\n";
    head += "Content-Type: application/octet-stream\r\nConnection: close\r\n\r\n";
    if (!connection.send(head.data(), head.size())) return;
    // A stallAt of 1000 on a 400-byte body is cut to 400, so everything is sent and no stall
    // happens.
    size_t first = std::min(reply.stallAt, reply.body.size());
    if (!connection.send(reply.body.data(), first)) return;
    if (first < reply.body.size()) {
        std::unique_lock lock(mutex_);
        stalled_ = true;
        changed_.notify_all();
        // The wait gives up the mutex, so other requests go on meanwhile. After 20 seconds without
        // a release, or on shutdown, the connection closes with the rest unsent.
        if (!changed_.wait_for(lock, std::chrono::seconds(20), [this] { return released_ || stopping_; }) || stopping_)
            return;
        lock.unlock();
        connection.send(reply.body.data() + first, reply.body.size() - first);
    }
}
