// The download behind a network source. Only http and https are followed (also on redirects), TLS peers
// and host names are always verified, and the cache file is announced complete only once it holds every
// byte of a transfer that ended without error and has been closed. A cache file that cannot be made or
// written (no room, a folder that cannot be written) costs the song its cache, never its play: the bytes
// go to an unnamed temporary file, else to memory. Open connections stay with the multi
// handle that made them, and idle multi handles wait in a park for the next source, so the next song
// from the same server goes over the connection the last one used.
#include "HttpSource.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <new>
#include <string_view>
#include <vector>

#include "CurlGlobal.h"
#include "IRBMediaPlayer.h"

namespace trill {

namespace {

bool writeAll(int fd, const char* data, size_t size, int64_t offset) {
    while (size > 0) {
        ssize_t put = ::pwrite(fd, data, size, offset);
        if (put < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += put;
        size -= static_cast<size_t>(put);
        offset += put;
    }
    return true;
}

// Multi handles no source is using, each with the connections it keeps open. A handle is used by one
// transfer thread at a time: taken when a source is made, put back when its transfer ends.
class MultiPark {
public:
    // Parked handles beyond this are cleaned up: a player has one source playing and one preparing.
    static constexpr size_t kKept = 4;

    CURLM* take() {
        {
            std::lock_guard lock(mutex_);
            if (!idle_.empty()) {
                CURLM* multi = idle_.back();
                idle_.pop_back();
                return multi;
            }
        }
        return curl_multi_init();
    }

    void put(CURLM* multi) {
        if (!multi) return;
        {
            std::lock_guard lock(mutex_);
            if (idle_.size() < kKept) {
                idle_.push_back(multi);
                return;
            }
        }
        curl_multi_cleanup(multi);
    }

private:
    std::mutex mutex_;
    std::vector<CURLM*> idle_;
};

// Never destroyed: a source may end its transfer while the process exits.
MultiPark& multiPark() {
    static auto* park = new MultiPark();
    return *park;
}

std::atomic<int64_t> g_mostBytes{HttpSource::kMostBytes};
std::atomic<int64_t> g_mostInMemory{HttpSource::kMostInMemory};

}  // namespace

void HttpSource::setBoundsForTests(int64_t mostBytes, int64_t mostInMemory) {
    g_mostBytes = mostBytes > 0 ? mostBytes : kMostBytes;
    g_mostInMemory = mostInMemory > 0 ? mostInMemory : kMostInMemory;
}

HttpSource::HttpSource(std::string url, std::string cachePath, std::string caFile, Events events)
    : url_(std::move(url)),
      cachePath_(std::move(cachePath)),
      caFile_(std::move(caFile)),
      events_(std::move(events)),
      mostBytes_(g_mostBytes.load()),
      mostInMemory_(g_mostInMemory.load()) {
    plat::curl::ensureGlobalInit();
    multi_ = multiPark().take();
}

HttpSource::~HttpSource() {
    abort();
    if (thread_.joinable()) thread_.join();
    multiPark().put(multi_);  // a source whose transfer never ran
    closeBackingFile();
}

bool HttpSource::openBackingFile() {
    if (!cachePath_.empty()) {
        std::error_code ec;
        std::filesystem::path path(cachePath_);
        if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
        writeFd_ = ::open(cachePath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (writeFd_ >= 0) readFd_ = ::open(cachePath_.c_str(), O_RDONLY | O_CLOEXEC);
        if (readFd_ >= 0) return true;
        closeBackingFile();
        cached_ = false;
    }
    // No cache file: the bytes still need a home the demuxer can read back; the name goes at once.
    std::error_code ec;
    std::string pattern = (std::filesystem::temp_directory_path(ec) / "trill-XXXXXX").string();
    if (ec) pattern = "/tmp/trill-XXXXXX";
    writeFd_ = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (writeFd_ >= 0) {
        readFd_ = ::open(pattern.c_str(), O_RDONLY | O_CLOEXEC);
        ::unlink(pattern.c_str());
    }
    if (readFd_ < 0) {
        // Nowhere on disk: memory holds the song from its first byte.
        closeBackingFile();
        spillFrom_ = 0;
    }
    return true;
}

void HttpSource::closeBackingFile() {
    if (writeFd_ >= 0) ::close(writeFd_);
    if (readFd_ >= 0) ::close(readFd_);
    writeFd_ = -1;
    readFd_ = -1;
}

bool HttpSource::start() {
    if (!openBackingFile()) {
        fail(kErrorCacheWrite, 0);
        return false;
    }
    if (!multi_) {
        fail(kErrorNetwork, 0);
        return false;
    }
    thread_ = std::thread([this] { transfer(); });
    return true;
}

size_t HttpSource::onHeader(char* data, size_t size, size_t count, void* opaque) {
    auto* self = static_cast<HttpSource*>(opaque);
    size_t bytes = size * count;
    std::string_view line(data, bytes);
    if (self->headersSeen_) return bytes;
    // Each response (redirects and interim answers included) starts with its status line; only the
    // length of the response the body comes with counts.
    if (line.substr(0, 5) == "HTTP/") {
        self->blockLength_ = -1;
        self->blockRedirects_ = false;
        return bytes;
    }
    if (line.size() > 15 && strncasecmp(line.data(), "content-length:", 15) == 0) {
        std::string value(line.substr(15));
        char* end = nullptr;
        long long length = std::strtoll(value.c_str(), &end, 10);
        if (end != value.c_str() && length >= 0) self->blockLength_ = length;
        return bytes;
    }
    if (line.size() > 9 && strncasecmp(line.data(), "location:", 9) == 0) {
        self->blockRedirects_ = true;
        return bytes;
    }
    bool blankLine = line == "\r\n" || line == "\n";
    if (!blankLine) return bytes;
    long status = 0;
    curl_easy_getinfo(self->easy_, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200) return bytes;
    // curl follows a redirect that names its target; the next response is the one that counts.
    if (status >= 300 && status < 400 && self->blockRedirects_) return bytes;
    self->headersSeen_ = true;
    self->status_ = status;
    if (status < 400) {
        std::lock_guard lock(self->mutex_);
        self->announced_ = self->blockLength_;
    }
    if (self->events_.firstResponse) self->events_.firstResponse();
    return bytes;
}

size_t HttpSource::onBody(char* data, size_t size, size_t count, void* opaque) {
    auto* self = static_cast<HttpSource*>(opaque);
    size_t bytes = size * count;
    // An error page is not audio: end the transfer without keeping it.
    if (self->status_ >= 400) return 0;
    int64_t offset;
    int64_t spillFrom;
    {
        std::lock_guard lock(self->mutex_);
        if (self->aborted_) return 0;
        offset = self->received_;
        spillFrom = self->spillFrom_;
        // Past the most a song brings: the transfer ends here, and the source fails.
        if (static_cast<int64_t>(bytes) > self->mostBytes_ - offset) {
            self->tooLarge_ = true;
            return 0;
        }
    }
    if (spillFrom < 0 && !writeAll(self->writeFd_, data, bytes, offset)) {
        // The disk takes no more (full, or gone read-only): the rest goes to memory, and the file is
        // no cache. What the file holds before this block is still read from it.
        std::lock_guard lock(self->mutex_);
        self->spillFrom_ = spillFrom = offset;
        self->cached_ = false;
    }
    {
        std::lock_guard lock(self->mutex_);
        if (spillFrom >= 0) {
            // Memory holds what no disk takes, up to its bound.
            if (static_cast<int64_t>(self->spilled_.size() + bytes) > self->mostInMemory_) {
                self->writeFailed_ = true;
                return 0;
            }
            try {
                self->spilled_.append(data, bytes);
            } catch (const std::bad_alloc&) {
                self->writeFailed_ = true;
                return 0;
            }
        }
        self->received_ += static_cast<int64_t>(bytes);
    }
    self->arrived_.notify_all();
    return bytes;
}

void HttpSource::transfer() {
    CURL* easy = curl_easy_init();
    if (!easy) {
        fail(kErrorNetwork, 0);
        return;
    }
    easy_ = easy;
    curl_easy_setopt(easy, CURLOPT_URL, url_.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!caFile_.empty()) curl_easy_setopt(easy, CURLOPT_CAINFO, caFile_.c_str());
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, 15L);
    // A server that sends nothing for half a minute is gone; shorter stalls are buffering.
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, 30L);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    // The next song from the same server skips the lookup and the full TLS handshake.
    if (CURLSH* share = plat::curl::sessionShare()) curl_easy_setopt(easy, CURLOPT_SHARE, share);
    curl_easy_setopt(easy, CURLOPT_USERAGENT, "trill/1.0");
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &HttpSource::onHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &HttpSource::onBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
    curl_multi_add_handle(multi_, easy);

    int running = 1;
    while (running) {
        if (curl_multi_perform(multi_, &running) != CURLM_OK) break;
        {
            std::lock_guard lock(mutex_);
            if (aborted_) break;
        }
        if (!running) break;
        if (curl_multi_poll(multi_, nullptr, 0, 1000, nullptr) != CURLM_OK) break;
    }
    CURLcode result = CURLE_FAILED_INIT;
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
        if (message->msg == CURLMSG_DONE && message->easy_handle == easy) result = message->data.result;
    }
    long status = status_;
    curl_multi_remove_handle(multi_, easy);
    curl_easy_cleanup(easy);
    easy_ = nullptr;
    // Parked before the end is announced, so that a source made on hearing of it finds the connection.
    // A connection cut short (abort, error page) was closed by the removal; only a whole one stays open.
    CURLM* multi;
    {
        std::lock_guard lock(mutex_);
        multi = multi_;
        multi_ = nullptr;
    }
    multiPark().put(multi);
    finish(result, status);
}

void HttpSource::finish(int curlResult, long status) {
    {
        std::lock_guard lock(mutex_);
        if (aborted_) return;
    }
    // A transfer that failed leaves no part of a cache file (what arrived stays readable through the
    // descriptor the demuxer reads).
    const auto failed = [this](int errorId, int httpStatus) {
        if (!cachePath_.empty()) ::unlink(cachePath_.c_str());
        fail(errorId, httpStatus);
    };
    if (writeFailed_) return failed(kErrorCacheWrite, 0);
    if (tooLarge_) return failed(kErrorNetwork, 0);
    if (status >= 400) return failed(kErrorHttpStatus, static_cast<int>(status));
    if (curlResult != CURLE_OK) return failed(kErrorNetwork, 0);
    int64_t received;
    int64_t announced;
    {
        std::lock_guard lock(mutex_);
        received = received_;
        announced = announced_;
    }
    if (announced >= 0 && received != announced) return failed(kErrorNetwork, 0);
    // Closing is the last write: only a file that closed cleanly holds the whole source.
    int fd = writeFd_;
    writeFd_ = -1;
    bool cached;
    {
        std::lock_guard lock(mutex_);
        cached = cached_ && spillFrom_ < 0;
    }
    if (fd >= 0 && ::close(fd) != 0) cached = false;
    if (!cached && !cachePath_.empty()) ::unlink(cachePath_.c_str());  // an incomplete cache file
    if (cached && !cachePath_.empty() && events_.cacheCompleted) events_.cacheCompleted();
    {
        std::lock_guard lock(mutex_);
        complete_ = true;
        announced_ = received_;
    }
    arrived_.notify_all();
}

void HttpSource::fail(int errorId, int httpStatus) {
    {
        std::lock_guard lock(mutex_);
        if (failed_ || complete_) return;
        failed_ = true;
        errorId_ = errorId;
        httpStatus_ = httpStatus;
    }
    arrived_.notify_all();
}

int HttpSource::readAt(int64_t offset, uint8_t* buffer, int size) {
    if (offset < 0) return -1;
    bool starved = false;
    int result = 0;
    {
        std::unique_lock lock(mutex_);
        auto ready = [&] { return aborted_ || failed_ || complete_ || offset < received_; };
        if (!ready()) {
            starved = true;
            if (events_.bufferingStart) events_.bufferingStart();
            arrived_.wait(lock, ready);
        }
        if (aborted_) return -1;
        if (offset >= received_) {
            if (!complete_) return -1;  // failed: nothing more will come
            result = 0;
        } else {
            result = static_cast<int>(std::min<int64_t>(size, received_ - offset));
        }
    }
    if (starved && events_.bufferingDone) events_.bufferingDone();
    if (result == 0) return 0;
    {
        std::lock_guard lock(mutex_);
        if (spillFrom_ >= 0 && offset >= spillFrom_) {
            // Appended only after it was counted in received_: the bytes asked for are there.
            std::memcpy(buffer, spilled_.data() + (offset - spillFrom_), static_cast<size_t>(result));
            return result;
        }
        if (spillFrom_ >= 0) result = static_cast<int>(std::min<int64_t>(result, spillFrom_ - offset));
    }
    for (;;) {
        ssize_t got = ::pread(readFd_, buffer, static_cast<size_t>(result), offset);
        if (got >= 0) return static_cast<int>(got);
        if (errno != EINTR) return -1;
    }
}

int64_t HttpSource::size() const {
    std::lock_guard lock(mutex_);
    return announced_;
}

void HttpSource::abort() {
    {
        std::lock_guard lock(mutex_);
        if (aborted_) return;
        aborted_ = true;
    }
    arrived_.notify_all();
    // Under the lock: once the transfer has parked its handle, another source may be using it.
    std::lock_guard lock(mutex_);
    if (multi_) curl_multi_wakeup(multi_);
}

bool HttpSource::failure(int& errorId, int& httpStatus) const {
    std::lock_guard lock(mutex_);
    if (!failed_) return false;
    errorId = errorId_;
    httpStatus = httpStatus_;
    return true;
}

}  // namespace trill
