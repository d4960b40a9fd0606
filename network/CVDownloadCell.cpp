// The download cell.
#include "CVDownloadCell.h"

#include <cstring>
#include <limits>
#include <mutex>
#include <new>

#include "CVNetWork.h"
#include "FileLogger.h"
#include "FileUtils.h"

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
}

void CVDownloadCell::restart(bool fromScratch) {
    std::lock_guard<CVLock> hold(lock_);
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
        restart(true);
        return;
    }
    if (resuming_ && validatedResume && (status != 206 || !continuesPartial())) {
        // Not the rest of this body: what was received goes, and the next attempt starts afresh.
        fail(-1, status);
        return;
    }
    if (!resuming_ && status == 200) lastModified_ = replyLastModified_;
    if (!resuming_ && status != 200) {
        fail(-1, status);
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

void CVDownloadCell::onHttpData(const char* data, int32_t length) {
    std::lock_guard<CVLock> hold(lock_);
    if (!deliverResult || length <= 0 || !data) return;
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
