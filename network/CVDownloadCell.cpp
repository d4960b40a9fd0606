// The download cell.
#include "CVDownloadCell.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>

#include "CVNetWork.h"
#include "FileLogger.h"
#include "FileUtils.h"
#include "WinFiles.h"

namespace {

// The log-only kind's line (the start-up report's compensation call), followed by 1 or 0.
const std::wstring kLogOnlyLine = L"旧版DAU补偿调用是否成功:";

// Carries one attempt's events to its cell on the main thread. Asked at delivery time, it answers only
// while the hub still has the cell and the cell is still on this attempt; it then holds the cell for the
// length of the one call, so that a cell the hub drops meanwhile cannot go away under its handler.
class AttemptRelay : public CVHttpClientDelegate {
public:
    AttemptRelay(int32_t cellId, int32_t generation) : cellId_(cellId), generation_(generation) {}

    CVHttpClientDelegate* find() {
        held_ = std::dynamic_pointer_cast<CVDownloadCell>(CVNetWork::getInstance()->findCell(cellId_));
        if (held_ && held_->generation() == generation_) return this;
        held_.reset();
        return nullptr;
    }

    void onHttpSuccess() override { take()->onHttpSuccess(); }
    void onHttpFailure() override { take()->onHttpFailure(); }
    void onHttpData(const char* data, int32_t length) override { take()->onHttpData(data, length); }
    void onHttpCancelled() override { take()->onHttpCancelled(); }
    void onHttpProgress(int32_t status, int64_t current, int64_t total) override {
        take()->onHttpProgress(status, current, total);
    }
    void onHttpHead(int32_t status, const std::map<std::string, std::string>& headers) override {
        take()->onHttpHead(status, headers);
    }

private:
    std::shared_ptr<CVDownloadCell> take() { return std::move(held_); }

    int32_t cellId_;
    int32_t generation_;
    std::shared_ptr<CVDownloadCell> held_;
};

const std::string kLastModifiedName = "Last-Modified:";

// The "Last-Modified" value a ".d" file holds for this URL; empty when the file is missing, unreadable,
// of another URL or without the line.
std::string storedLastModified(const std::wstring& propertyPath, const std::string& url) {
    DWORD length = 0;
    std::unique_ptr<char[]> bytes(readFileBytes(propertyPath, &length));
    if (!bytes) return {};
    const std::string_view all(bytes.get(), length);
    const size_t zero = all.find('\0');
    if (zero == std::string_view::npos || all.substr(0, zero) != url) return {};
    std::string_view line = all.substr(zero + 1);
    if (line.substr(0, kLastModifiedName.size()) != kLastModifiedName) return {};
    line.remove_prefix(kLastModifiedName.size());
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' '))
        line.remove_suffix(1);
    return std::string(line);
}

// The whole length a "Content-Range: bytes N-M/T" names; 0 when it names none.
int64_t wholeLength(const std::string& contentRange) {
    const size_t slash = contentRange.rfind('/');
    if (slash == std::string::npos) return 0;
    int64_t whole = 0;
    for (size_t i = slash + 1; i < contentRange.size(); ++i) {
        const char c = contentRange[i];
        if (c < '0' || c > '9' || whole > std::numeric_limits<int64_t>::max() / 10 - 10) return 0;
        whole = whole * 10 + (c - '0');
    }
    return whole;
}

}  // namespace

CVDownloadCell::~CVDownloadCell() { stop(); }

void CVDownloadCell::setCallback(CVDownloadCallBack* callback) {
    std::lock_guard<CVLock> hold(lock_);
    callback_ = callback;
}

int32_t CVDownloadCell::generation() {
    std::lock_guard<CVLock> hold(lock_);
    return generation_;
}

int32_t CVDownloadCell::start() {
    restart(true);
    return 0;
}

void CVDownloadCell::resume() { restart(false); }

void CVDownloadCell::pause() {
    std::lock_guard<CVLock> hold(lock_);
    ++generation_;
    if (client_) client_->cancel();
    closeTarget();
}

void CVDownloadCell::stop() {
    std::lock_guard<CVLock> hold(lock_);
    pause();
    reset();
}

void CVDownloadCell::removeDelegate() {
    std::lock_guard<CVLock> hold(lock_);
    callback_ = nullptr;
    stop();
}

void CVDownloadCell::reset() {
    std::lock_guard<CVLock> hold(lock_);
    resuming_ = false;
    bufferSize_ = 0;
    received_ = 0;
    status_ = 0;
    headSeen_ = false;
    lastModified_.clear();
    std::string().swap(body_);
    buffer_.reset();
    closeTarget();
}

bool CVDownloadCell::closeTarget() {
    std::lock_guard<CVLock> hold(lock_);
    if (fd_ < 0) return true;
    const bool closed = ::close(fd_) == 0;
    fd_ = -1;
    return closed;
}

bool CVDownloadCell::writeOnDisk(const char* data, int32_t length) {
    for (int32_t at = 0; fd_ >= 0 && at < length;) {
        const ssize_t n = ::write(fd_, data + at, static_cast<size_t>(length - at));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        at += static_cast<int32_t>(n);
    }
    return fd_ >= 0;
}

void CVDownloadCell::discardPartial() {
    std::lock_guard<CVLock> hold(lock_);
    closeTarget();
    deleteFileIfExists(propertyPath());
    const int fd = ::open(plat::nativePath(targetPath).c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW);
    if (fd >= 0) ::close(fd);
    received_ = 0;
    lastModified_.clear();
}

bool CVDownloadCell::saveProperties() {
    std::string bytes = url;
    bytes.push_back('\0');
    bytes.append(kLastModifiedName).append(" ").append(lastModified_).append("\r\n");
    return saveFileAtomically(bytes.data(), bytes.size(), propertyPath());
}

void CVDownloadCell::restartOnDisk() {
    std::lock_guard<CVLock> hold(lock_);
    pause();
    reset();
    const std::string target = plat::nativePath(targetPath);
    const std::string stored = storedLastModified(propertyPath(), url);
    struct stat st {};
    const bool onDisk = ::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 &&
                        st.st_size <= std::numeric_limits<int32_t>::max();
    if (!stored.empty() && onDisk) {
        fd_ = ::open(target.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
        received_ = st.st_size;
        lastModified_ = stored;
    }
    if (fd_ < 0) {
        // Nothing that can be continued: the file starts empty.
        received_ = 0;
        lastModified_.clear();
        deleteFileIfExists(propertyPath());
        fd_ = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
    }
    ++generation_;
    client_ = new CVHttpClient_Cef;
    auto relay = std::make_shared<AttemptRelay>(getCellId(), generation_);
    client_->setDelegateGetter([relay]() { return relay->find(); });
    resuming_ = received_ > 0;
    status_ = 0;
    headSeen_ = false;
    replyLastModified_.clear();
    replyAcceptRanges_.clear();
    replyContentRange_.clear();
    client_->start(url, static_cast<int32_t>(received_));
}

void CVDownloadCell::restart(bool fromScratch) {
    std::lock_guard<CVLock> hold(lock_);
    if (validatedResume) {
        // Whatever was asked, the bytes on disk and their ".d" decide.
        restartOnDisk();
        return;
    }
    // The range offset is 32-bit: beyond it, start over. So does a body no validator vouches for.
    if (received_ > std::numeric_limits<int32_t>::max()) fromScratch = true;
    if (validatedResume && lastModified_.empty()) fromScratch = true;
    if (fromScratch) {
        stop();
    } else {
        pause();
        // Without an announced length nothing counts as received: the new request starts at byte 0, so
        // what the body holds would come twice.
        if (!buffer_) std::string().swap(body_);
    }
    ++generation_;
    client_ = new CVHttpClient_Cef;
    auto relay = std::make_shared<AttemptRelay>(getCellId(), generation_);
    client_->setDelegateGetter([relay]() { return relay->find(); });
    const int32_t offset = received_ > 0 ? static_cast<int32_t>(received_) : 0;
    resuming_ = offset > 0;
    status_ = 0;
    headSeen_ = false;
    replyLastModified_.clear();
    replyAcceptRanges_.clear();
    replyContentRange_.clear();
    client_->start(url, offset);
}

void CVDownloadCell::fail(int32_t code, int32_t detail) {
    std::lock_guard<CVLock> hold(lock_);
    CVDownloadCallBack* callback = callback_;
    // Stopped before the callback hears of it, so that a callback that starts the cell again keeps its
    // new transfer.
    stop();
    if (callback) callback->OnDownloadFailed(code, detail);
}

void CVDownloadCell::logOutcome(bool succeeded) { logWString(kLogOnlyLine + (succeeded ? L"1" : L"0")); }

void CVDownloadCell::onHttpHead(int32_t, const std::map<std::string, std::string>& headers) {
    std::lock_guard<CVLock> hold(lock_);
    const auto take = [&headers](const char* name) {
        const auto it = headers.find(name);
        return it == headers.end() ? std::string() : it->second;
    };
    replyLastModified_ = take("last-modified");
    replyAcceptRanges_ = take("accept-ranges");
    replyContentRange_ = take("content-range");
}

bool CVDownloadCell::continuesPartial() const {
    if (replyAcceptRanges_.empty() || replyAcceptRanges_ == "none") return false;
    if (!replyLastModified_.empty() && replyLastModified_ != lastModified_) return false;
    const std::string from = "bytes " + std::to_string(received_) + "-";
    return replyContentRange_.compare(0, from.size(), from) == 0;
}

void CVDownloadCell::onHttpProgress(int32_t status, int64_t, int64_t total) {
    std::lock_guard<CVLock> hold(lock_);
    status_ = status;
    if (!deliverResult || headSeen_) return;
    // The first progress event of an attempt carries the response's head: judge it once.
    headSeen_ = true;
    if (resuming_ && status != 206 && (!validatedResume || status == 200)) {
        // The server ignored the range.
        if (validatedResume) discardPartial();
        restart(true);
        return;
    }
    if (resuming_ && validatedResume && (status != 206 || !continuesPartial())) {
        // Not the rest of this body: what was received goes, and the next attempt starts afresh.
        discardPartial();
        fail(-1, status);
        return;
    }
    if (!resuming_ && status == 200) lastModified_ = replyLastModified_;
    if (!resuming_ && status != 200) {
        fail(-1, status);
        return;
    }
    if (validatedResume) {
        judgeOnDisk(total);
        return;
    }
    if (resuming_ && total > 0 && received_ + total != bufferSize_) {
        // A range that does not end where the announced length did is not the rest of this body.
        restart(true);
        return;
    }
    if (buffer_ || bufferSize_ != 0 || total <= 0) return;
    buffer_.reset(new (std::nothrow) char[static_cast<size_t>(total)]);
    if (!buffer_) {
        fail(-1, 0);
        return;
    }
    bufferSize_ = total;
}

void CVDownloadCell::judgeOnDisk(int64_t total) {
    std::lock_guard<CVLock> hold(lock_);
    if (fd_ < 0) {
        fail(-2, 0);
        return;
    }
    if (!resuming_) {
        bufferSize_ = total > 0 ? total : 0;
        // Only a body of known length with a validator can be continued later.
        const bool resumable = !lastModified_.empty() && total > 0;
        if (!resumable) {
            deleteFileIfExists(propertyPath());
        } else if (!saveProperties()) {
            discardPartial();
            fail(-2, 0);
        }
        return;
    }
    const int64_t whole = wholeLength(replyContentRange_);
    bufferSize_ = whole > 0 ? whole : (total > 0 ? received_ + total : 0);
    if (total > 0 && received_ + total != bufferSize_) {
        // A range that does not end where the whole length does is not the rest of this body.
        discardPartial();
        restart(true);
    }
}

void CVDownloadCell::onHttpData(const char* data, int32_t length) {
    std::lock_guard<CVLock> hold(lock_);
    if (!deliverResult || length <= 0 || !data) return;
    if (validatedResume) {
        // Never past the whole length: a server that sends more fails the transfer.
        if (bufferSize_ > 0 && length > bufferSize_ - received_) {
            discardPartial();
            fail(-1, 0);
            return;
        }
        if (!writeOnDisk(data, length)) {
            // A short write leaves bytes nobody counted: nothing of it can be continued.
            discardPartial();
            fail(-2, 0);
            return;
        }
        received_ += length;
        if (callback_ && bufferSize_ > 0) callback_->OnDownloadProgress(received_, bufferSize_);
        return;
    }
    if (!buffer_) {
        body_.append(data, static_cast<size_t>(length));
        return;
    }
    // Never past the announced length: a server that sends more fails the transfer.
    if (length > bufferSize_ - received_) {
        fail(-1, 0);
        return;
    }
    std::memcpy(buffer_.get() + received_, data, static_cast<size_t>(length));
    received_ += length;
    if (callback_) callback_->OnDownloadProgress(received_, bufferSize_);
}

void CVDownloadCell::onHttpSuccess() {
    std::lock_guard<CVLock> hold(lock_);
    const bool statusOk = status_ == (resuming_ ? 206 : 200);
    if (!deliverResult) {
        logOutcome(statusOk);
        return;
    }
    if (!statusOk) {
        fail(-1, status_);
        return;
    }
    if (validatedResume) {
        // A body that ended short stays on disk to be continued.
        if (bufferSize_ > 0 && received_ != bufferSize_) {
            fail(-1, 0);
            return;
        }
        const bool written = fd_ >= 0 && ::fsync(fd_) == 0;
        const bool closed = closeTarget();
        if (written && closed) deleteFileIfExists(propertyPath());
        CVDownloadCallBack* callback = callback_;
        reset();
        if (!callback) return;
        if (written && closed)
            callback->OnDownloadSuccess();
        else
            callback->OnDownloadFailed(-2, 0);
        return;
    }
    if (buffer_ && received_ != bufferSize_) {
        fail(-1, 0);
        return;
    }
    const bool saved = buffer_ ? saveFileAtomically(buffer_.get(), static_cast<size_t>(received_), targetPath)
                               : saveFileAtomically(body_.data(), body_.size(), targetPath);
    CVDownloadCallBack* callback = callback_;
    reset();
    if (!callback) return;
    if (saved)
        callback->OnDownloadSuccess();
    else
        callback->OnDownloadFailed(-2, 0);
}

void CVDownloadCell::onHttpFailure() {
    std::lock_guard<CVLock> hold(lock_);
    if (!deliverResult) {
        logOutcome(false);
        return;
    }
    fail(-1, 0);
}
