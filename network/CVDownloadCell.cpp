// The download cell.
#include "CVDownloadCell.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <future>
#include <limits>
#include <mutex>
#include <new>
#include <vector>

#include "CVNetWork.h"
#include "CVThread.h"
#include "CVThreadPool.h"
#include "CefTask.h"
#include "FileLogger.h"
#include "FileUtils.h"
#include "WinFiles.h"
#include "WinUtf.h"

namespace {

// The log-only kind's line (the start-up report's compensation call), followed by 1 or 0.
const std::wstring kLogOnlyLine = L"旧版DAU补偿调用是否成功:";

// Carries one attempt's events to its cell, on the transfer's thread (the client delivers at once). It
// holds the cell for the length of each call, so that a cell its owner drops meanwhile cannot go away
// under its handler, and the call runs under the cell's lock only while the cell is still on this
// attempt.
class AttemptRelay : public CVHttpClientDelegate {
public:
    AttemptRelay(std::weak_ptr<CVDownloadCell> cell, int32_t generation)
        : cell_(std::move(cell)), generation_(generation) {}

    CVHttpClientDelegate* find() {
        held_ = cell_.lock();
        return held_ ? this : nullptr;
    }

    void onHttpSuccess() override {
        forward([](CVDownloadCell& cell) { cell.onHttpSuccess(); });
    }
    void onHttpFailure() override {
        forward([](CVDownloadCell& cell) { cell.onHttpFailure(); });
    }
    void onHttpData(const char* data, int32_t length) override {
        // The writer first catches up, outside the cell's lock.
        if (held_) held_->waitForDisk(generation_);
        forward([&](CVDownloadCell& cell) { cell.onHttpData(data, length); });
    }
    void onHttpProgress(int32_t status, int64_t current, int64_t total) override {
        forward([&](CVDownloadCell& cell) { cell.onHttpProgress(status, current, total); });
    }
    void onHttpHead(int32_t status, const std::map<std::string, std::string>& headers) override {
        forward([&](CVDownloadCell& cell) { cell.onHttpHead(status, headers); });
    }
    // Nothing to tell the cell; the hold taken by find goes, or the cell would keep itself alive through
    // its client.
    void onHttpCancelled() override { held_.reset(); }

private:
    template <typename Event>
    void forward(const Event& event) {
        std::shared_ptr<CVDownloadCell> cell = std::move(held_);
        if (cell) cell->runForAttempt(generation_, [&] { event(*cell); });
    }

    std::weak_ptr<CVDownloadCell> cell_;
    int32_t generation_;
    std::shared_ptr<CVDownloadCell> held_;
};

// Whether the call comes from the transfer's thread, where the owner must not be called: everything
// else that drives the cell (the main thread, its owner) hears at once, as it always did.
bool onTransferThread() { return CefCurrentlyOn(TID_IO); }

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

// Files are written on worker threads, so that the main thread never waits for the disk. Work handed to
// one runs in the order handed over, so every file sees its writes in order. Never destroyed: work may
// still be handed over while the process ends.
CVThread* startedWorker() {
    auto* made = new CVThread(false, nullptr);
    made->start();
    return made;
}

// Song files: written, flushed and closed as the bytes arrive.
CVThread& diskWriter() {
    static CVThread* thread = startedWorker();
    return *thread;
}

// Bodies of other replies (pictures): gathered in a temp file beside the target as they arrive and put in
// place at the end; never behind a song's writes and flush.
CVThread& bodyWriter() {
    static CVThread* thread = startedWorker();
    return *thread;
}

// What waited for the writers, for the tests.
std::atomic<int64_t> g_mostAwaitingDisk{0};
std::atomic<int> g_waitingForDisk{0};

// A failed write is told in the log with what the system answered (a full disk, a file size limit) and the
// file's name: the owner hears only that the file could not be written.
void logWriteFailure(int error, const std::wstring& file) {
    logWString(L"Download file not written (" + plat::utf8ToWide(std::strerror(error)) + L"): " + file);
}

// Waits until everything handed to the writer before the call has run; false when the deadline passed.
bool drain(CVThread& writer, std::chrono::steady_clock::time_point deadline) {
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> waited = done->get_future();
    writer.postFunction([done] { done->set_value(); });
    return waited.wait_until(deadline) == std::future_status::ready;
}

// The most one write call takes. The kernel copies a call's bytes into the page cache without giving
// way (one that does not preempt system calls lets nothing else run on that core until the call
// returns): a burst of megabytes in one call would keep the main thread from its core for tens of
// milliseconds, though the writer runs below it. A call this size takes well under a millisecond.
constexpr size_t kWriteCallLimit = 256u << 10;

// Writes every block, in order, in calls of at most kWriteCallLimit bytes.
bool writeBlocks(int fd, const std::vector<std::string>& blocks) {
    std::vector<iovec> parts;
    parts.reserve(std::min<size_t>(blocks.size(), IOV_MAX));
    size_t next = 0;    // the block the next call starts in
    size_t offset = 0;  // bytes of that block already written
    while (next < blocks.size()) {
        parts.clear();
        size_t callBytes = 0;
        for (; next < blocks.size() && parts.size() < IOV_MAX && callBytes < kWriteCallLimit;) {
            const size_t left = blocks[next].size() - offset;
            const size_t take = std::min(left, kWriteCallLimit - callBytes);
            if (take > 0) parts.push_back({const_cast<char*>(blocks[next].data()) + offset, take});
            callBytes += take;
            if (take == left) {
                ++next;
                offset = 0;
            } else {
                offset += take;
            }
        }
        size_t first = 0;
        while (first < parts.size()) {
            const ssize_t n = ::writev(fd, parts.data() + first, static_cast<int>(parts.size() - first));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            // A short write: on from the first byte not written.
            for (size_t done = static_cast<size_t>(n); done > 0;) {
                iovec& part = parts[first];
                if (done < part.iov_len) {
                    part.iov_base = static_cast<char*>(part.iov_base) + done;
                    part.iov_len -= done;
                    done = 0;
                } else {
                    done -= part.iov_len;
                    ++first;
                }
            }
        }
    }
    return true;
}

}  // namespace

// The file a body goes to: a song's target, open for appending, or the temp file a held body gathers in
// before it is put in place. The file is touched only on its writer. Blocks handed over wait in a list,
// and one task at a time writes all that gathered meanwhile: a burst of blocks costs the transfer's
// thread a copy and at most one hand-off, and the writer a call per quarter megabyte. Work posted to the
// writer after a block was handed over runs after the block is written (the task that writes it was posted
// first and writes until the list is empty).
struct CVDownloadCell::DiskTarget {
    DiskTarget(CVThread& thread, int descriptor, std::wstring file)
        : writer(thread), fd(descriptor), name(std::move(file)) {}
    // A held body's temp file, made on the writer before the first write.
    DiskTarget(CVThread& thread, std::wstring target)
        : writer(thread), name(target), placeAt(std::move(target)) {}
    ~DiskTarget() {
        if (fd >= 0) ::close(fd);
        // A temp file that was never put in place goes.
        if (!tempPath.empty()) ::unlink(tempPath.c_str());
    }
    DiskTarget(const DiskTarget&) = delete;
    DiskTarget& operator=(const DiskTarget&) = delete;

    // Any thread; false when an earlier write failed (nothing more goes in).
    static bool hand(const std::shared_ptr<DiskTarget>& target, const char* data, size_t length) {
        if (target->failed) return false;
        {
            std::lock_guard<std::mutex> hold(target->mutex);
            target->pending.emplace_back(data, length);
            target->awaiting += static_cast<int64_t>(length);
            int64_t most = g_mostAwaitingDisk.load();
            while (target->awaiting > most &&
                   !g_mostAwaitingDisk.compare_exchange_weak(most, target->awaiting)) {
            }
            if (target->scheduled) return true;
            target->scheduled = true;
        }
        target->writer.postFunction([target] { target->writePending(); });
        return true;
    }

    // Any thread but the writer's: returns once less than kMostAwaitingDisk waits for the writer. The
    // writer takes every block handed over, written or not (a failed write drops the rest), so the wait
    // ends as soon as the disk has taken what came before.
    static void waitForRoom(const std::shared_ptr<DiskTarget>& target) {
        std::unique_lock<std::mutex> hold(target->mutex);
        if (target->awaiting < kMostAwaitingDisk) return;
        ++g_waitingForDisk;
        target->room.wait(hold, [&] { return target->awaiting < kMostAwaitingDisk; });
        --g_waitingForDisk;
    }

    // Writer: what a held body gathered goes in place of the target; false when anything failed.
    bool place() {
        const bool placed = placeTempFile(fd, tempPath, placeAt, fd >= 0 && !failed);
        fd = -1;
        tempPath.clear();
        return placed;
    }

    CVThread& writer;
    int fd = -1;
    const std::wstring name;  // for the log
    // A write failed: the file misses bytes that were counted, so nothing more goes in. error: what the
    // system answered.
    std::atomic<bool> failed{false};
    std::atomic<int> error{0};

private:
    void writePending() {
        std::vector<std::string> blocks;
        for (;;) {
            {
                std::lock_guard<std::mutex> hold(mutex);
                // The blocks of the last round are on disk (or dropped after a failed write).
                if (!blocks.empty()) {
                    for (const std::string& block : blocks) awaiting -= static_cast<int64_t>(block.size());
                    blocks.clear();
                    room.notify_all();
                }
                blocks.swap(pending);
                if (blocks.empty()) {
                    scheduled = false;
                    return;
                }
            }
            if (fd < 0 && !placeAt.empty() && !opened) {
                opened = true;
                fd = openTempBeside(placeAt, &tempPath);
            }
            if (failed) continue;
            if (fd < 0 || !writeBlocks(fd, blocks)) {
                const int why = fd < 0 ? (errno ? errno : EBADF) : errno;
                logWriteFailure(why, name);
                error = why;
                failed = true;
            }
        }
    }

    // A held body's target, and its temp file once made.
    std::wstring placeAt;
    std::string tempPath;
    bool opened = false;
    std::mutex mutex;
    std::vector<std::string> pending;  // guarded by mutex
    bool scheduled = false;            // guarded by mutex: a task that writes the list is on its way
    int64_t awaiting = 0;              // guarded by mutex: bytes handed over and not yet written
    std::condition_variable room;      // awaiting went down
};

void CVDownloadCell::CellLock::lock() {
    mutex_.lock();
    ++depth_;
}

void CVDownloadCell::CellLock::unlock() {
    const bool last = --depth_ == 0;
    mutex_.unlock();
    if (!last) return;
    std::vector<std::function<void()>> retries;
    {
        std::lock_guard<std::mutex> hold(deferMutex_);
        retries.swap(deferred_);
    }
    for (auto& retry : retries) retry();
}

bool CVDownloadCell::CellLock::tryLockOrDefer(std::function<void()> retry) {
    // Under the list's lock, so that a holder leaving meanwhile either lets the try succeed or finds
    // the retry in the list.
    std::lock_guard<std::mutex> hold(deferMutex_);
    if (mutex_.try_lock()) {
        ++depth_;
        return true;
    }
    deferred_.push_back(std::move(retry));
    return false;
}

bool CVDownloadCell::waitForDiskWrites(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    return drain(diskWriter(), deadline) && drain(bodyWriter(), deadline);
}

void CVDownloadCell::afterSongWrites(std::function<void()> work) {
    diskWriter().postFunction(std::move(work));
}

void CVDownloadCell::waitForDisk(int32_t attempt) {
    std::shared_ptr<DiskTarget> target;
    {
        std::lock_guard<CellLock> hold(lock_);
        if (attempt != generation_) return;
        target = validatedResume ? disk_ : held_;
    }
    if (target) DiskTarget::waitForRoom(target);
}

int64_t CVDownloadCell::mostAwaitingDiskForTests(bool reset) {
    return reset ? g_mostAwaitingDisk.exchange(0) : g_mostAwaitingDisk.load();
}

int CVDownloadCell::transfersWaitingForDiskForTests() { return g_waitingForDisk.load(); }

CVDownloadCell::~CVDownloadCell() { stop(); }

void CVDownloadCell::setCallback(CVDownloadCallBack* callback) {
    std::lock_guard<CellLock> hold(lock_);
    callback_ = callback;
}

int32_t CVDownloadCell::generation() {
    std::lock_guard<CellLock> hold(lock_);
    return generation_;
}

void CVDownloadCell::runForAttempt(int32_t attempt, const std::function<void()>& event) {
    std::lock_guard<CellLock> hold(lock_);
    if (attempt == generation_) event();
}

void CVDownloadCell::onMainThreadLocked(std::weak_ptr<CVDownloadCell> cell,
                                        std::function<void(CVDownloadCell&)> call) {
    runOnThread(mainThreadId(), [cell = std::move(cell), call = std::move(call)]() mutable {
        const std::shared_ptr<CVDownloadCell> held = cell.lock();
        if (!held) return;
        // Another thread is in the cell: the main thread does not wait for it. The call goes back to
        // the main thread's queue when that thread leaves the cell, not sooner: trying again at once
        // would spin the main thread while a background thread below its priority holds the lock.
        if (!held->lock_.tryLockOrDefer(
                [cell, call]() mutable { onMainThreadLocked(cell, std::move(call)); }))
            return;
        std::lock_guard<CellLock> hold(held->lock_, std::adopt_lock);
        call(*held);
    });
}

void CVDownloadCell::tellOwner(std::function<void(CVDownloadCallBack&)> tell, CVThread* after) {
    std::lock_guard<CellLock> hold(lock_);
    if (!callback_) return;
    if (!onTransferThread()) {
        tell(*callback_);
        return;
    }
    // Heard on the main thread, by the attempt of the moment only: one that was left meanwhile (paused,
    // stopped, started again, its owner gone) hears nothing.
    auto told = [attempt = generation_, tell = std::move(tell)](CVDownloadCell& cell) {
        if (attempt == cell.generation_ && cell.callback_) tell(*cell.callback_);
    };
    if (!after) {
        onMainThreadLocked(weak_from_this(), std::move(told));
        return;
    }
    after->postFunction([cell = weak_from_this(), told = std::move(told)]() mutable {
        onMainThreadLocked(std::move(cell), std::move(told));
    });
}

void CVDownloadCell::reportProgress(bool last) {
    std::lock_guard<CellLock> hold(lock_);
    if (!callback_ || bufferSize_ <= 0) return;
    if (!onTransferThread()) {
        showProgress();
        return;
    }
    // One message at a time: it reads the count when it runs, so it tells whatever arrived meanwhile,
    // and the main thread hears at the pace it takes messages, never once per block behind its back.
    (void)last;
    if (progressPosted_) return;
    progressPosted_ = true;
    onMainThreadLocked(weak_from_this(), [attempt = generation_](CVDownloadCell& cell) {
        if (attempt != cell.generation_) return;
        cell.progressPosted_ = false;
        cell.showProgress();
    });
}

void CVDownloadCell::showProgress() {
    if (!callback_ || bufferSize_ <= 0 || received_ == progressShown_) return;
    progressShown_ = received_;
    callback_->OnDownloadProgress(received_, bufferSize_);
}

int32_t CVDownloadCell::start() {
    restart(true);
    return 0;
}

void CVDownloadCell::resume() { restart(false); }

void CVDownloadCell::pause() {
    std::lock_guard<CellLock> hold(lock_);
    ++generation_;
    progressPosted_ = false;
    if (client_) client_->cancel();
    closeTarget();
}

void CVDownloadCell::stop() {
    std::lock_guard<CellLock> hold(lock_);
    pause();
    reset();
}

void CVDownloadCell::removeDelegate() {
    std::lock_guard<CellLock> hold(lock_);
    callback_ = nullptr;
    stop();
}

void CVDownloadCell::reset() {
    std::lock_guard<CellLock> hold(lock_);
    resuming_ = false;
    bufferSize_ = 0;
    received_ = 0;
    status_ = 0;
    headSeen_ = false;
    progressShown_ = -1;
    lastModified_.clear();
    dropHeld();
    closeTarget();
}

void CVDownloadCell::closeTarget() {
    std::lock_guard<CellLock> hold(lock_);
    if (!disk_) return;
    // Closed after the writes handed over before.
    diskWriter().postFunction([target = std::move(disk_)]() mutable { target.reset(); });
}

bool CVDownloadCell::writeOnDisk(const char* data, int32_t length) {
    return disk_ && DiskTarget::hand(disk_, data, static_cast<size_t>(length));
}

void CVDownloadCell::dropHeld() {
    std::lock_guard<CellLock> hold(lock_);
    heldBytes_ = 0;
    if (!held_) return;
    // After the writes handed over before; the temp file goes with the last hold on it.
    bodyWriter().postFunction([target = std::move(held_)]() mutable { target.reset(); });
}

void CVDownloadCell::discardPartial() {
    std::lock_guard<CellLock> hold(lock_);
    closeTarget();
    // After the writes handed over before, which it undoes.
    diskWriter().postFunction([target = plat::nativePath(targetPath), properties = propertyPath()] {
        deleteFileIfExists(properties);
        const int fd = ::open(target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW);
        if (fd >= 0) ::close(fd);
    });
    received_ = 0;
    lastModified_.clear();
}

std::string CVDownloadCell::propertiesText() const {
    std::string bytes = url;
    bytes.push_back('\0');
    bytes.append(kLastModifiedName).append(" ").append(lastModified_).append("\r\n");
    return bytes;
}

void CVDownloadCell::restartOnDisk() {
    std::lock_guard<CellLock> hold(lock_);
    pause();
    reset();
    ++generation_;
    client_ = nullptr;
    // What is on disk decides where the transfer goes on, so what was handed over must be there first:
    // the file is looked at on the disk writer, after those writes, and the transfer starts from there.
    // The calling thread (often the main thread) never waits for the disk.
    std::weak_ptr<CVDownloadCell> cell = weak_from_this();
    if (cell.expired()) {
        // Not owned by a std::shared_ptr: nothing could find the cell later, so it is done here.
        drain(diskWriter(), std::chrono::steady_clock::now() + std::chrono::seconds(60));
        openOnDisk(generation_, readDisk(plat::nativePath(targetPath), propertyPath(), url));
        return;
    }
    diskWriter().postFunction([cell = std::move(cell), attempt = generation_,
                               target = plat::nativePath(targetPath), properties = propertyPath(),
                               address = url] {
        DiskState state = readDisk(target, properties, address);
        if (const std::shared_ptr<CVDownloadCell> held = cell.lock())
            held->openOnDisk(attempt, std::move(state));
    });
}

CVDownloadCell::DiskState CVDownloadCell::readDisk(const std::string& target, const std::wstring& properties,
                                                   const std::string& address) {
    DiskState state;
    const std::string stored = storedLastModified(properties, address);
    struct stat st {};
    const bool onDisk = ::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 &&
                        st.st_size <= std::numeric_limits<int32_t>::max();
    if (!stored.empty() && onDisk) {
        state.fd = ::open(target.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
        state.received = st.st_size;
        state.lastModified = stored;
    }
    if (state.fd < 0) {
        // Nothing that can be continued: the file starts empty.
        state.received = 0;
        state.lastModified.clear();
        deleteFileIfExists(properties);
        state.fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (state.fd < 0) state.error = errno;
    }
    return state;
}

void CVDownloadCell::openOnDisk(int32_t attempt, DiskState state) {
    std::lock_guard<CellLock> hold(lock_);
    auto target = std::make_shared<DiskTarget>(diskWriter(), state.fd, targetPath);
    // Left meanwhile: the file is closed again and the attempt goes no further.
    if (attempt != generation_) return;
    if (state.fd >= 0) disk_ = std::move(target);
    openError_ = state.error;
    received_ = state.received;
    lastModified_ = std::move(state.lastModified);
    startClient();
}

void CVDownloadCell::startClient() {
    client_ = new CVHttpClient_Cef;
    // The request stops reading a byte past what the cell may keep; a song's whole file counts, so a
    // resume may bring only the rest (at least a byte, to show that even one more is too much).
    client_->setMaxBodySize(validatedResume && maxBodySize > 0 ? std::max<int64_t>(maxBodySize - received_, 1)
                                                               : maxBodySize);
    // The body goes from the transfer's thread to the cell and on to the writers; the main thread hears
    // only of progress (one message at a time) and of the outcome.
    client_->setDirectDelivery(true);
    auto relay = std::make_shared<AttemptRelay>(weak_from_this(), generation_);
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

void CVDownloadCell::restart(bool fromScratch) {
    std::lock_guard<CellLock> hold(lock_);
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
        if (bufferSize_ == 0) dropHeld();
    }
    ++generation_;
    startClient();
}

void CVDownloadCell::fail(int32_t code, int32_t detail) {
    std::lock_guard<CellLock> hold(lock_);
    // The bytes received so far are told first, as they would have been without the failure.
    const int64_t received = received_, total = bufferSize_, shown = progressShown_;
    // A body's temp file is removed (on its writer) before the owner hears: nothing half-written is left
    // once the failure is known.
    const bool gathered = held_ != nullptr;
    // Stopped before the callback hears of it, so that a callback that starts the cell again keeps its
    // new transfer.
    stop();
    tellOwner(
        [=](CVDownloadCallBack& callback) {
            if (total > 0 && received > shown) callback.OnDownloadProgress(received, total);
            callback.OnDownloadFailed(code, detail);
        },
        gathered ? &bodyWriter() : nullptr);
}

void CVDownloadCell::logOutcome(bool succeeded) { logWString(kLogOnlyLine + (succeeded ? L"1" : L"0")); }

void CVDownloadCell::onHttpHead(int32_t, const std::map<std::string, std::string>& headers) {
    std::lock_guard<CellLock> hold(lock_);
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
    std::lock_guard<CellLock> hold(lock_);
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
    if (bufferSize_ != 0 || total <= 0) return;
    // Announced over the limit: refused before any of it is read. The length is only a promise, so the
    // body's memory grows with what arrives, never from it.
    if (maxBodySize > 0 && total > maxBodySize) {
        failTooLarge();
        return;
    }
    bufferSize_ = total;
}

void CVDownloadCell::failTooLarge(int32_t detail) {
    const std::string address = url.substr(0, url.find_first_of("?#"));
    if (detail == kMoreThanAnnounced)
        logString("Download refused: reply longer than the " + std::to_string(bufferSize_) +
                  " bytes it announced: " + address);
    else
        logString("Download refused: reply larger than " + std::to_string(maxBodySize) +
                  " bytes: " + address);
    // Nothing of a body too large is kept to be continued.
    if (validatedResume) discardPartial();
    fail(kReplyTooLarge, detail);
}

void CVDownloadCell::judgeOnDisk(int64_t total) {
    std::lock_guard<CellLock> hold(lock_);
    if (!disk_) {
        fail(-2, openError_);
        return;
    }
    if (!resuming_) {
        // Announced over the bound: refused before a byte of it is written.
        if (maxBodySize > 0 && total > maxBodySize) {
            failTooLarge();
            return;
        }
        bufferSize_ = total > 0 ? total : 0;
        // Only a body of known length with a validator can be continued later.
        const bool resumable = !lastModified_.empty() && total > 0;
        // On the disk writer, before the body's writes. A ".d" that cannot be saved fails the attempt
        // there: nothing more is written, the file is emptied and the owner hears of it.
        diskWriter().postFunction([target = disk_, path = plat::nativePath(targetPath),
                                   properties = propertyPath(),
                                   bytes = resumable ? propertiesText() : std::string(), resumable,
                                   cell = weak_from_this(), attempt = generation_] {
            if (!resumable) {
                deleteFileIfExists(properties);
                return;
            }
            errno = 0;
            if (saveFileAtomically(bytes.data(), bytes.size(), properties)) return;
            target->error = errno ? errno : EIO;
            target->failed = true;
            deleteFileIfExists(properties);
            const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW);
            if (fd >= 0) ::close(fd);
            CVDownloadCell::answerOnMainThread(cell, attempt, false, target->error);
        });
        return;
    }
    const int64_t whole = wholeLength(replyContentRange_);
    bufferSize_ = whole > 0 ? whole : (total > 0 ? received_ + total : 0);
    if (maxBodySize > 0 && bufferSize_ > maxBodySize) {
        failTooLarge();
        return;
    }
    if (total > 0 && received_ + total != bufferSize_) {
        // A range that does not end where the whole length does is not the rest of this body.
        discardPartial();
        restart(true);
    }
}

void CVDownloadCell::onHttpData(const char* data, int32_t length) {
    std::lock_guard<CellLock> hold(lock_);
    if (!deliverResult || length <= 0 || !data) return;
    if (validatedResume) {
        // Never past the whole length, nor past the bound: a server that sends more fails the transfer.
        if (bufferSize_ > 0 && length > bufferSize_ - received_) {
            failTooLarge(kMoreThanAnnounced);
            return;
        }
        if (maxBodySize > 0 && length > maxBodySize - received_) {
            failTooLarge();
            return;
        }
        if (!writeOnDisk(data, length)) {
            const int error = disk_ ? disk_->error.load() : openError_;
            // A short write leaves bytes nobody counted: nothing of it can be continued.
            discardPartial();
            fail(-2, error);
            return;
        }
        received_ += length;
        reportProgress(false);
        return;
    }
    // Counted after decoding: a small compressed body may inflate far beyond any length it announced.
    if (maxBodySize > 0 && heldBytes_ + length > maxBodySize) {
        failTooLarge();
        return;
    }
    // Never past the announced length: a server that sends more fails the transfer.
    if (bufferSize_ > 0 && length > bufferSize_ - received_) {
        fail(-1, 0);
        return;
    }
    // To the temp file, on the body writer; a failed write shows when the body is put in place.
    if (!held_) held_ = std::make_shared<DiskTarget>(bodyWriter(), targetPath);
    DiskTarget::hand(held_, data, static_cast<size_t>(length));
    heldBytes_ += length;
    if (bufferSize_ == 0) return;
    received_ += length;
    reportProgress(false);
}

void CVDownloadCell::onHttpSuccess() {
    std::lock_guard<CellLock> hold(lock_);
    const bool statusOk = status_ == (resuming_ ? 206 : 200);
    if (!deliverResult) {
        logOutcome(statusOk);
        return;
    }
    if (!statusOk) {
        fail(-1, status_);
        return;
    }
    // The owner hears of the last bytes before the outcome, however soon after the last message.
    reportProgress(true);
    if (validatedResume) {
        // A body that ended short stays on disk to be continued.
        if (bufferSize_ > 0 && received_ != bufferSize_) {
            fail(-1, 0);
            return;
        }
        // The flush of a whole song can take long: it runs on the disk writer after the last write, and
        // the outcome comes back to the main thread, where this attempt hears it unless it was left.
        std::shared_ptr<DiskTarget> target = std::move(disk_);
        diskWriter().postFunction([target, path = plat::nativePath(targetPath), properties = propertyPath(),
                                   cell = weak_from_this(), attempt = generation_]() mutable {
            bool written = target && target->fd >= 0 && !target->failed;
            int error = target ? target->error.load() : 0;
            if (written && ::fsync(target->fd) != 0) {
                error = errno;
                logWriteFailure(error, target->name);
                written = false;
            }
            if (target && target->fd >= 0) {
                if (::close(target->fd) != 0 && written) {
                    error = errno;
                    logWriteFailure(error, target->name);
                    written = false;
                }
                target->fd = -1;
            }
            if (written) {
                deleteFileIfExists(properties);
            } else {
                // A write that failed after the last bytes were handed over (a full disk) left a file
                // that misses counted bytes: emptied, as a failure seen while receiving empties it,
                // before the failure is told.
                deleteFileIfExists(properties);
                const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW);
                if (fd >= 0) ::close(fd);
            }
            CVDownloadCell::answerOnMainThread(std::move(cell), attempt, written, written ? 0 : error);
        });
        return;
    }
    if (bufferSize_ > 0 && received_ != bufferSize_) {
        fail(-1, 0);
        return;
    }
    // Renaming the gathered file into place can wait for the disk (another file's flush): done on the
    // body writer after the body's writes, and the outcome comes back as a song's does. An empty body
    // gathered no file.
    std::shared_ptr<DiskTarget> held = std::move(held_);
    heldBytes_ = 0;
    bodyWriter().postFunction(
        [held = std::move(held), target = targetPath, cell = weak_from_this(), attempt = generation_] {
            const bool written = held ? held->place() : saveFileAtomically("", 0, target);
            CVDownloadCell::answerOnMainThread(cell, attempt, written);
        });
}

void CVDownloadCell::answerOnMainThread(std::weak_ptr<CVDownloadCell> cell, int32_t attempt, bool written,
                                        int error) {
    onMainThreadLocked(std::move(cell), [attempt, written, error](CVDownloadCell& held) {
        held.finishOnDisk(attempt, written, error);
    });
}

void CVDownloadCell::finishOnDisk(int32_t attempt, bool written, int error) {
    std::lock_guard<CellLock> hold(lock_);
    if (attempt != generation_) return;
    CVDownloadCallBack* callback = callback_;
    // The last bytes are told before the outcome.
    showProgress();
    // A writer may answer while the transfer still runs (the ".d" could not be saved): it ends too.
    stop();
    if (!callback) return;
    if (written)
        callback->OnDownloadSuccess();
    else
        callback->OnDownloadFailed(-2, error);
}

void CVDownloadCell::onHttpFailure() {
    std::lock_guard<CellLock> hold(lock_);
    if (!deliverResult) {
        logOutcome(false);
        return;
    }
    fail(-1, 0);
}
