// A small HTTP(S) server on 127.0.0.1 for the engine's tests: scripted replies per path, replies that
// stall until the test releases them or that stop short of their announced length, and TLS with a
// certificate made when the server starts.
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

typedef struct ssl_ctx_st SSL_CTX;

class LoopbackHttpServer {
public:
    struct Reply {
        int status = 200;
        std::string body;
        // Content-Length sent; -1: the body's size; -2: none (the body ends when the connection closes).
        long long announcedLength = -1;
        // After this many body bytes the reply waits until releaseStall() (npos: never).
        size_t stallAt = std::string::npos;
        std::string location;  // a Location header, for redirects
    };

    // tls: serve HTTPS with a self-signed certificate for 127.0.0.1 (see certificatePath()).
    explicit LoopbackHttpServer(bool tls = false, const std::string& certificateFolder = "");
    ~LoopbackHttpServer();
    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    void route(const std::string& path, Reply reply);
    std::string url(const std::string& path) const;
    // PEM file of the server's certificate (TLS only): trusting it makes the server verifiable.
    const std::string& certificatePath() const { return certificatePath_; }

    bool waitStalled(std::chrono::milliseconds timeout);
    void releaseStall();
    int requests(const std::string& path) const;

private:
    void acceptLoop();
    void serve(int fd);
    bool makeCertificate(const std::string& folder);

    int listenFd_ = -1;
    int wakePipe_[2] = {-1, -1};
    int port_ = 0;
    SSL_CTX* tls_ = nullptr;
    std::string certificatePath_;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::string, Reply> routes_;
    std::map<std::string, int> requests_;
    bool stalled_ = false;
    bool released_ = false;
    bool stopping_ = false;
    std::vector<std::thread> connections_;
    std::thread acceptor_;
};
