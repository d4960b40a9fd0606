// The running copy's socket, its peer check, and a second start's request to restore the window.
#include "InstanceChannel.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>

#include "CVThread.h"
#include "CVThreadPool.h"
#include "TextUtils.h"

namespace {

std::string socketPath(const std::wstring& folder) { return wstringToUtf8(folder) + "/CorvoPC.sock"; }

bool fillAddress(const std::string& path, sockaddr_un& address) {
    std::memset(&address, 0, sizeof(address));
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof(address.sun_path)) return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// A peer of this user only: another user's process never moves our window.
bool sameUser(int fd) {
    ucred credentials{};
    socklen_t length = sizeof(credentials);
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0 &&
           credentials.uid == ::getuid();
}

bool readLine(int fd, std::string& line, int timeoutMs) {
    char c = 0;
    while (line.size() < 64) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0) return false;
        if (::read(fd, &c, 1) != 1) return false;
        if (c == '\n') return true;
        line.push_back(c);
    }
    return false;
}

}  // namespace

InstanceChannel::~InstanceChannel() { stop(); }

bool InstanceChannel::listen(const std::wstring& folder, std::function<bool()> restore) {
    if (fd_ >= 0) return true;
    path_ = socketPath(folder);
    sockaddr_un address{};
    if (!fillAddress(path_, address)) return false;
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return false;
    // Whoever holds the instance lock owns the name: a socket left by a copy that died is stale.
    ::unlink(path_.c_str());
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || ::listen(fd_, 4) != 0) {
        ::close(fd_);
        fd_ = -1;
        return false;
    }
    ::chmod(path_.c_str(), 0600);
    restore_ = std::move(restore);
    thread_ = std::make_unique<CVThread>(false, nullptr);
    thread_->start();
    thread_->postFunction([this] { serve(); });
    return true;
}

void InstanceChannel::stop() {
    if (fd_ < 0) return;
    ::shutdown(fd_, SHUT_RDWR);  // wakes the accept
    thread_.reset();
    ::close(fd_);
    fd_ = -1;
    ::unlink(path_.c_str());
}

void InstanceChannel::serve() {
    for (;;) {
        const int peer = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (peer < 0) {
            if (errno == EINTR) continue;
            return;  // shut down
        }
        std::string line;
        if (sameUser(peer) && readLine(peer, line, 1000) && line == "restore") {
            // The window is the main thread's: ask there and wait, boundedly, for the answer.
            auto answer = std::make_shared<std::promise<bool>>();
            std::future<bool> shown = answer->get_future();
            // A copy of the function: the channel may be gone by the time the main thread runs this.
            runOnThread(mainThreadId(),
                        [answer, restore = restore_] { answer->set_value(restore ? restore() : false); });
            bool ok = false;
            if (shown.wait_for(std::chrono::seconds(3)) == std::future_status::ready) {
                try {
                    ok = shown.get();
                } catch (...) {
                    ok = false;  // the main thread was gone before it could answer
                }
            }
            const char* reply = ok ? "ok\n" : "no\n";
            (void)!::write(peer, reply, std::strlen(reply));
        }
        ::close(peer);
    }
}

bool InstanceChannel::askRestore(const std::wstring& folder, std::chrono::milliseconds timeout) {
    sockaddr_un address{};
    if (!fillAddress(socketPath(folder), address)) return false;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    bool ok = false;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 && sameUser(fd) &&
        ::write(fd, "restore\n", 8) == 8) {
        std::string line;
        ok = readLine(fd, line, static_cast<int>(timeout.count())) && line == "ok";
    }
    ::close(fd);
    return ok;
}
