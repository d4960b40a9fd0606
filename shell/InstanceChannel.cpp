// The running copy's socket, its peer check, and a second start's request to restore the window.
#include "InstanceChannel.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <string>

#include "CVThread.h"
#include "CVThreadPool.h"
#include "TextUtils.h"

namespace {

std::string socketPath(const std::wstring& folder) { return wstringToUtf8(folder) + "/CorvoPC.sock"; }

// The socket's address. A path too long for the address (a runtime folder of any length) is reached
// through a descriptor of its folder, "/proc/self/fd/<n>/<name>", which the caller keeps open until the
// socket is bound or connected and then closes.
class SocketAddress {
public:
    explicit SocketAddress(const std::string& path) {
        std::memset(&address_, 0, sizeof(address_));
        address_.sun_family = AF_UNIX;
        std::string name = path;
        if (path.size() >= sizeof(address_.sun_path)) {
            const size_t slash = path.rfind('/');
            if (slash == std::string::npos) return;
            folder_ =
                ::open(slash == 0 ? "/" : path.substr(0, slash).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
            if (folder_ < 0) return;
            name = "/proc/self/fd/" + std::to_string(folder_) + path.substr(slash);
            if (name.size() >= sizeof(address_.sun_path)) return;
        }
        std::memcpy(address_.sun_path, name.c_str(), name.size() + 1);
        usable_ = true;
    }
    ~SocketAddress() {
        if (folder_ >= 0) ::close(folder_);
    }
    SocketAddress(const SocketAddress&) = delete;
    SocketAddress& operator=(const SocketAddress&) = delete;

    bool usable() const { return usable_; }
    const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&address_); }
    socklen_t size() const { return sizeof(address_); }

private:
    sockaddr_un address_{};
    int folder_ = -1;
    bool usable_ = false;
};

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
    const SocketAddress address(path_);
    if (!address.usable()) return false;
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return false;
    // Whoever holds the instance lock owns the name: a socket left by a copy that died is stale.
    ::unlink(path_.c_str());
    if (::bind(fd_, address.get(), address.size()) != 0 || ::listen(fd_, 4) != 0) {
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
    const SocketAddress address(socketPath(folder));
    if (!address.usable()) return false;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    bool ok = false;
    if (::connect(fd, address.get(), address.size()) == 0 && sameUser(fd) &&
        ::write(fd, "restore\n", 8) == 8) {
        std::string line;
        ok = readLine(fd, line, static_cast<int>(timeout.count())) && line == "ok";
    }
    ::close(fd);
    return ok;
}
