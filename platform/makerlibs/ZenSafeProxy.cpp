// Stand-in for the security library's signer: HMAC-SHA256 keyed by a key file beside the library,
// so that a test gateway holding the same key can check every signature.
#include <fcntl.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "StandInLasting.h"
#include "ZenSafeSdk.h"
#include "ZenSafeStandIn.h"
#include "ZenSafeStandInState.h"

namespace {

thread_local int32_t lastFailure = 0;

int fail(int32_t code) {
    lastFailure = code;
    return 0;
}

// Identity of the key file as one stat shows it: a rewrite changes the size or the modification or
// change time, a replacement the inode.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};

    static FileIdentity of(const struct stat& info) {
        return {info.st_dev, info.st_ino, info.st_size, info.st_mtim, info.st_ctim};
    }
    bool operator==(const FileIdentity& other) const {
        return device == other.device && inode == other.inode && size == other.size &&
               modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec &&
               changed.tv_sec == other.changed.tv_sec && changed.tv_nsec == other.changed.tv_nsec;
    }
};

// Reads the whole file; a buffer outgrown while reading is wiped before it is released.
bool readAll(int fd, size_t expected, std::vector<unsigned char>& bytes, size_t& length) {
    std::vector<unsigned char> buffer(expected + 1);
    size_t used = 0;
    for (;;) {
        if (used == buffer.size()) {
            std::vector<unsigned char> larger(2 * buffer.size());
            std::memcpy(larger.data(), buffer.data(), used);
            OPENSSL_cleanse(buffer.data(), buffer.size());
            buffer.swap(larger);
        }
        const ssize_t n = ::read(fd, buffer.data() + used, buffer.size() - used);
        if (n > 0) {
            used += static_cast<size_t>(n);
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            OPENSSL_cleanse(buffer.data(), buffer.size());
            return false;
        }
    }
    bytes.swap(buffer);
    length = used;
    return true;
}

// HMAC with SHA-256 chosen, made once and copied for every key: naming the digest in each new context
// has OpenSSL look it up in its providers again, under their locks, which costs more than the hashing
// itself. The template carries no key; it is freed when the library is unloaded.
class HmacTemplate {
public:
    // Frees the template; the caller makes sure that no key is set up with it any more.
    void release() {
        EVP_MAC_CTX_free(context_);
        EVP_MAC_free(mac_);
        context_ = nullptr;
        mac_ = nullptr;
    }

    // A new context set up with the key, ready for a message; null when HMAC-SHA256 is unavailable.
    EVP_MAC_CTX* keyed(const unsigned char* key, size_t length) {
        std::call_once(made_, [this] { make(); });
        EVP_MAC_CTX* context = context_ ? EVP_MAC_CTX_dup(context_) : nullptr;
        if (context && EVP_MAC_init(context, key, length, nullptr) != 1) {
            EVP_MAC_CTX_free(context);
            context = nullptr;
        }
        return context;
    }

private:
    void make() {
        mac_ = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
        if (!mac_) return;
        context_ = EVP_MAC_CTX_new(mac_);
        char digestName[] = "SHA256";
        const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digestName, 0),
                                     OSSL_PARAM_construct_end()};
        if (context_ && EVP_MAC_CTX_set_params(context_, params) != 1) {
            EVP_MAC_CTX_free(context_);
            context_ = nullptr;
        }
    }

    std::once_flag made_;
    EVP_MAC* mac_ = nullptr;
    EVP_MAC_CTX* context_ = nullptr;
};

makerlibs::Lasting<HmacTemplate> hmacTemplate;

// HMAC-SHA256 of the units' low bytes, on a context set up with the key and ready for a message. The
// bytes go through a small buffer on the stack, wiped afterwards: they carry the key and the session.
bool hmacSha256(EVP_MAC_CTX* context, const char16_t* units, size_t count, unsigned char* digest,
                size_t& length) {
    unsigned char chunk[256];
    bool ok = true;
    for (size_t done = 0; ok && done < count;) {
        const size_t n = std::min(sizeof chunk, count - done);
        for (size_t i = 0; i < n; ++i) chunk[i] = static_cast<unsigned char>(units[done + i] & 0xFF);
        ok = EVP_MAC_update(context, chunk, n) == 1;
        done += n;
    }
    OPENSSL_cleanse(chunk, sizeof chunk);
    return ok && EVP_MAC_final(context, digest, &length, EVP_MAX_MD_SIZE) == 1;
}

// Counts the changes to the key file's name in its folder, from a thread of its own that inotify wakes,
// so that a signing learns of a change by reading a counter instead of asking the system. The thread
// starts with the first read of the key and is stopped and joined when the library is unloaded. When
// the folder cannot be watched, or stops being watchable (removed, moved, unmounted), watching() is
// false and the caller checks the file itself.
class KeyFileWatch {
public:
    ~KeyFileWatch() { stop(); }

    // Starts watching, once (later calls do nothing); caller holds the key cache's lock exclusively.
    void start(const std::string& folder, const char* name) {
        if (tried_) return;
        tried_ = true;
        if (folder.empty()) return;
        name_ = name;
        notify_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        wake_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        const uint32_t events = IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO |
                                IN_CREATE | IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
        if (notify_ < 0 || wake_ < 0 || ::inotify_add_watch(notify_, folder.c_str(), events) < 0) {
            closeAll();
            return;
        }
        // Set before the thread runs, so that a failure it meets at once is not overwritten.
        watching_.store(true, std::memory_order_release);
        try {
            owner_ = ::getpid();
            thread_ = std::thread([this] { run(); });
        } catch (const std::system_error&) {
            watching_.store(false, std::memory_order_release);
            closeAll();
        }
    }

    // Stops the thread and waits for it; the watch is not started again.
    void stop() {
        if (thread_.joinable()) {
            if (::getpid() == owner_) {
                const uint64_t one = 1;
                // An eventfd write of one to a counter far from its limit does not fail.
                [[maybe_unused]] const ssize_t written = ::write(wake_, &one, sizeof one);
                thread_.join();
            } else {
                // A child made by fork has no such thread, and waking it would stop the parent's.
                thread_.detach();
            }
        }
        watching_.store(false, std::memory_order_release);
        closeAll();
        std::string().swap(name_);  // only the thread read it
    }

    // Read the counter first, then this: a watch lost after the counter was read also moves the counter.
    bool watching() const { return watching_.load(std::memory_order_acquire); }
    uint64_t changes() const { return changes_.load(std::memory_order_acquire); }

private:
    void run() {
        // Room for many events at once; each is a header and the name, padded.
        alignas(inotify_event) char events[4096];
        pollfd waits[2] = {{notify_, POLLIN, 0}, {wake_, POLLIN, 0}};
        for (;;) {
            if (::poll(waits, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return lost();
            }
            if (waits[1].revents != 0) return;  // told to stop
            if (waits[0].revents & (POLLERR | POLLHUP | POLLNVAL)) return lost();
            if (!(waits[0].revents & POLLIN)) continue;
            const ssize_t n = ::read(notify_, events, sizeof events);
            if (n < 0) {
                if (errno == EINTR || errno == EAGAIN) continue;
                return lost();
            }
            bool changed = false;
            bool gone = false;
            for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(events + at);
                // Events were dropped: any of them may have been the key file's.
                if (event->mask & IN_Q_OVERFLOW) changed = true;
                if (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT | IN_IGNORED)) gone = true;
                if (event->len > 0 && std::strcmp(event->name, name_.c_str()) == 0) changed = true;
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
            if (gone) return lost();
            if (changed) changes_.fetch_add(1, std::memory_order_release);
        }
    }

    // Nothing is counted from here on: the flag drops before the counter moves, so a reader that sees
    // the new count also sees the flag down.
    void lost() {
        watching_.store(false, std::memory_order_release);
        changes_.fetch_add(1, std::memory_order_release);
    }

    void closeAll() {
        if (notify_ >= 0) ::close(notify_);
        if (wake_ >= 0) ::close(wake_);
        notify_ = wake_ = -1;
    }

    bool tried_ = false;
    pid_t owner_ = 0;  // the process the thread runs in
    int notify_ = -1;
    int wake_ = -1;
    std::string name_;
    std::thread thread_;
    std::atomic<bool> watching_{false};
    std::atomic<uint64_t> changes_{0};
};

// The key, kept in memory between calls, with the file it was read from kept open. A test may rewrite,
// replace or remove the file at any time; the key is read again once a change is known. Changes are
// known from the folder's watch, without a system call per signing, and so shortly after they happen
// rather than at the very next call. Without a watch (none possible, or the key file is reached through
// a link, which changes elsewhere than in the watched folder), each call checks the open file with one
// fstat instead: a rewrite changes its size or times, and a file removed or renamed over has no link
// left, upon which the path is opened again. Once the file is gone or empty, the kept key is wiped and
// signing fails. The key is also wiped when replaced and when the library is unloaded, and with it every
// HMAC context set up with it (null when HMAC-SHA256 is unavailable, which fails the signing). A signing
// borrows one of the contexts kept for reuse and resets it to the key's starting state, which spares
// copying a context (and its allocations) per call.
class KeyCache {
public:
    // Ends the cache for good, as the library is unloaded or the process ends: the watch is stopped
    // and joined, the key and every context are wiped and their memory released, under the exclusive
    // hold so that no signing uses them meanwhile. The object stays valid: a signing that comes later
    // (a pool thread still at work while the process ends) finds no key and fails.
    void close() {
        // The lock favours readers: with threads signing back to back, the exclusive hold would never
        // come. Signings that start from here on fail at once, so those under way are the last.
        closing_.store(true, std::memory_order_release);
        std::unique_lock<std::shared_mutex> hold(lock_);
        closed_ = true;
        watch_.stop();
        wipe();
        std::vector<unsigned char>().swap(key_);
        std::lock_guard<std::mutex> spareHold(spareLock_);
        std::vector<EVP_MAC_CTX*>().swap(spare_);
    }

    // Runs use(context) with a context set up with the current key and ready for a message (null when
    // HMAC-SHA256 is unavailable), under a shared hold; false without a usable key file.
    template <typename Use>
    bool withKey(Use&& use) {
        if (closing_.load(std::memory_order_acquire)) return false;
        {
            std::shared_lock<std::shared_mutex> hold(lock_);
            if (current()) return useBorrowed(use);
        }
        std::unique_lock<std::shared_mutex> hold(lock_);
        // Checked again under the exclusive hold: another signing may have read the file meanwhile.
        if (closed_) return false;
        if (!current() && !reload(keyPath())) return false;
        return useBorrowed(use);
    }

private:
    // Caller holds the lock, shared or exclusively. True when a key is kept and its file, as far as is
    // known, is as it was read: no change counted since, or when unwatched, still linked, not empty and
    // of the same identity.
    bool current() const {
        if (length_ == 0 || file_ < 0) return false;
        if (watched_) return watch_.changes() == readAt_;
        struct stat info {};
        return ::fstat(file_, &info) == 0 && info.st_nlink > 0 && info.st_size > 0 &&
               identity_ == FileIdentity::of(info);
    }

    // Caller holds the lock, shared or exclusively: the contexts stay those of the current key until
    // every borrowed one is back.
    template <typename Use>
    bool useBorrowed(Use& use) {
        EVP_MAC_CTX* context = nullptr;
        {
            std::lock_guard<std::mutex> hold(spareLock_);
            if (!spare_.empty()) {
                context = spare_.back();
                spare_.pop_back();
            }
        }
        if (!context && keyed_) context = EVP_MAC_CTX_dup(keyed_);
        if (context && EVP_MAC_init(context, nullptr, 0, nullptr) != 1) {
            EVP_MAC_CTX_free(context);
            context = nullptr;
        }
        const bool used = use(context);
        if (context) {
            std::lock_guard<std::mutex> hold(spareLock_);
            try {
                spare_.push_back(context);
                context = nullptr;
            } catch (...) {
            }
        }
        EVP_MAC_CTX_free(context);  // only when it could not be kept
        return used;
    }

    // Made at each reading of the key, which is rare: a string kept for the library's life would be
    // destroyed at exit under the threads still signing.
    static std::string keyPath() {
        std::string folder = zensafe_standin::ownFolder();
        return folder.empty() ? folder : folder + "/" ZENSAFE_KEY_FILE;
    }

    // Caller holds the lock exclusively. The identity recorded is that of the file actually read, which
    // stays open for the next calls' checks.
    bool reload(const std::string& file) {
        wipe();
        if (file.empty()) return false;
        watch_.start(zensafe_standin::ownFolder(), ZENSAFE_KEY_FILE);
        // Counted before the file is opened: a change made while it is read moves the counter after
        // this, so the next signing reads the key again and no change is missed for good.
        const uint64_t seen = watch_.changes();
        const bool watching = watch_.watching();
        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return false;
        struct stat info {};
        std::vector<unsigned char> bytes;
        size_t length = 0;
        const bool ok = ::fstat(fd, &info) == 0 &&
                        readAll(fd, static_cast<size_t>(std::max<off_t>(info.st_size, 0)), bytes, length);
        if (!ok || length == 0) {
            ::close(fd);
            OPENSSL_cleanse(bytes.data(), bytes.size());
            return false;
        }
        // The watch sees changes made through the file's name in its folder only: a key reached
        // through a symbolic link, or with another name elsewhere, is checked at every call instead.
        struct stat named {};
        watched_ = watching && info.st_nlink == 1 && ::lstat(file.c_str(), &named) == 0 &&
                   S_ISREG(named.st_mode) && named.st_dev == info.st_dev && named.st_ino == info.st_ino;
        readAt_ = seen;
        file_ = fd;
        key_.swap(bytes);
        length_ = length;
        identity_ = FileIdentity::of(info);
        keyed_ = hmacTemplate->keyed(key_.data(), length_);
        return true;
    }

    // Caller holds the lock exclusively, so no context is borrowed.
    void wipe() {
        if (file_ >= 0) ::close(file_);
        file_ = -1;
        for (EVP_MAC_CTX* context : spare_) EVP_MAC_CTX_free(context);  // each cleanses what it holds
        spare_.clear();
        EVP_MAC_CTX_free(keyed_);
        keyed_ = nullptr;
        OPENSSL_cleanse(key_.data(), key_.size());
        key_.clear();
        length_ = 0;
        identity_ = {};
        watched_ = false;
    }

    std::shared_mutex lock_;
    bool closed_ = false;               // set once, by close()
    std::atomic<bool> closing_{false};  // set once, as close() begins
    KeyFileWatch watch_;
    bool watched_ = false;  // the kept key is current while the watch counts no change after readAt_
    uint64_t readAt_ = 0;
    int file_ = -1;  // the key file as read, open
    std::vector<unsigned char> key_;
    size_t length_ = 0;
    FileIdentity identity_;
    EVP_MAC_CTX* keyed_ = nullptr;
    // Contexts set up with the key, free for the next signing: at most one per signing that ran at once.
    std::mutex spareLock_;
    std::vector<EVP_MAC_CTX*> spare_;
};

makerlibs::Lasting<KeyCache> keyCache;

// Runs when the library is unloaded and, in a process that keeps it to the end, after the exit
// handlers, while pool threads may still sign: the cache goes first, so no key is set up with the
// template once it is freed.
__attribute__((destructor)) void releaseOnUnload() {
    keyCache->close();
    hmacTemplate->release();
}

class UrlSignProxy final : public IUrlSignProxy {
public:
    int32_t initProxy() override {
        zensafe_standin::countInit();
        return 1;
    }

    void releaseProxy() override { zensafe_standin::countRelease(); }

    int signUrl(const char16_t* appKey, int, char16_t* buf, uint32_t* len) override {
        zensafe_standin::countSign();
        if (int32_t forced = zensafe_standin::forcedSignFailure()) return fail(forced);
        if (!appKey || !buf || !len || *len == 0) return fail(ZENSAFE_ERR_BAD_ARGUMENT);
        uint32_t units = 0;
        while (units < *len && buf[units] != u'\0') ++units;
        unsigned char digest[EVP_MAX_MD_SIZE];
        size_t digestLen = 0;
        bool ok = false;
        const bool keyed = keyCache->withKey([&](EVP_MAC_CTX* context) {
            ok = context && hmacSha256(context, buf, units, digest, digestLen);
            return true;
        });
        if (!keyed) return fail(ZENSAFE_ERR_NO_KEY);
        if (!ok) return fail(ZENSAFE_ERR_DIGEST);
        if (*len < 2 * digestLen + 1) return fail(ZENSAFE_ERR_BAD_ARGUMENT);
        static const char hex[] = "0123456789abcdef";
        for (size_t i = 0; i < digestLen; ++i) {
            buf[2 * i] = static_cast<char16_t>(hex[digest[i] >> 4]);
            buf[2 * i + 1] = static_cast<char16_t>(hex[digest[i] & 0x0F]);
        }
        buf[2 * digestLen] = u'\0';
        *len = static_cast<uint32_t>(2 * digestLen);
        return 1;
    }
};

class ErrorCode final : public IErrorCode {
public:
    int32_t getErrorCode() override {
        if (lastFailure != 0) return lastFailure;
        return zensafe_standin::forcedSignFailure();
    }
};

UrlSignProxy signInterface;
ErrorCode errorInterface;

}  // namespace

ZENSAFE_EXPORT int QueryInterface(uint32_t id, void** out) {
    if (!out) return 0;
    *out = nullptr;
    if (zensafe_standin::interfaceRefused(id)) return 0;
    if (id == ZENSAFE_IID_URL_SIGN_PROXY) {
        *out = static_cast<IUrlSignProxy*>(&signInterface);
        return 1;
    }
    if (id == ZENSAFE_IID_ERROR_CODE) {
        *out = static_cast<IErrorCode*>(&errorInterface);
        return 1;
    }
    return 0;
}
