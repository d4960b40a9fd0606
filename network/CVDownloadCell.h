// The network cell that GETs one URL into a file: it keeps what has arrived, can resume from the byte it
// reached, reports to a CVDownloadCallBack on the main thread and writes the file when the transfer ends.
// The log-only kind (deliverResult false) only logs whether the call succeeded.
//
// The transfer's events are handled on the transfer's own thread: the body goes from there to memory or
// to the disk writer without passing the main thread, which hears only of progress (one message at a
// time, telling the count of the moment when it runs, and the last bytes before the outcome) and of the
// outcome. Events of an attempt that was left (paused, stopped, started again) change nothing, and
// nothing is told to it.
//
// A download succeeds only with status 200, or 206 to a range request; a range request answered otherwise
// starts again from byte 0. A cell with validatedResume keeps to a stricter rule (below). Any thread may
// drive the cell: its state is under its re-entrant lock, which is also held around every callback call (a
// callback may call the cell back on the same thread).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "CVDownloadCallBack.h"
#include "CVHttpClientDelegate.h"
#include "CVHttpClient_Cef.h"
#include "CVNetWorkCell.h"

class CVThread;

class CVDownloadCell : public CVNetWorkCell,
                       public CVHttpClientDelegate,
                       public std::enable_shared_from_this<CVDownloadCell> {
public:
    CVDownloadCell() = default;
    ~CVDownloadCell() override;

    // Set by the hub before start.
    std::string url;
    std::wstring targetPath;
    bool deliverResult = true;
    // Resume only what a server can be trusted to continue: a body whose first reply carried
    // "Last-Modified" (else resume starts from byte 0), continued by a 206 that carries "Accept-Ranges", a
    // "Content-Range" from the byte reached and no other "Last-Modified". A 200 starts over from byte 0;
    // any other reply fails the attempt (-1, status) and drops what was received.
    //
    // Such a cell writes the body straight into targetPath as it arrives, and keeps the first reply's
    // "Last-Modified" line beside it in "<targetPath>.d" (the URL, one 0 byte, the line), so that a later
    // cell, in this run or the next, continues the same file: start and resume both go on from the bytes
    // on disk when the ".d" names this URL. A missing, unreadable or other ".d" starts afresh. Pause,
    // stop and a broken connection keep both files; a reply that does not continue them empties the
    // target and deletes the ".d"; success deletes the ".d". Deleting the target is its owner's,
    // after the writes the cell handed over (afterSongWrites).
    bool validatedResume = false;
    // The largest body, after decoding, the cell keeps; 0: no limit. A cell without validatedResume
    // gathers the body in a temp file beside the target and puts it in place only when it is whole; a
    // larger one, or one announced larger, fails with kReplyTooLarge and leaves nothing behind. For a
    // cell with validatedResume it bounds the whole file, the bytes continued on disk included: a reply
    // announced larger fails before its body is read, one that brings more fails as soon as it does,
    // and so does a body that brings more than its reply announced; the target is emptied and its ".d"
    // deleted.
    int64_t maxBodySize = 0;
    // OnDownloadFailed's code for a body over maxBodySize (detail 0), or over the length its reply
    // announced (detail kMoreThanAnnounced).
    static constexpr int32_t kReplyTooLarge = -3;
    static constexpr int32_t kMoreThanAnnounced = 1;
    // The most bytes of one transfer that wait for its writer: while the disk is slower than the
    // network, the transfer waits (off the main thread, its connection unread) until the writer has
    // caught up, so a fast reply never fills memory.
    static constexpr int64_t kMostAwaitingDisk = int64_t{4} << 20;
    void setCallback(CVDownloadCallBack* callback);

    // From byte 0.
    int32_t start() override;
    // Ends the transfer, keeps what was received; events of the ended transfer no longer count.
    void pause() override;
    // pause, and what was received is dropped.
    void stop() override;
    // Asks for the rest of what was received before (from 0 when the body had no announced length).
    void resume() override;
    void removeDelegate() override;

    void onHttpSuccess() override;
    void onHttpFailure() override;
    void onHttpData(const char* data, int32_t length) override;
    void onHttpCancelled() override {}
    void onHttpProgress(int32_t status, int64_t current, int64_t total) override;
    void onHttpHead(int32_t status, const std::map<std::string, std::string>& headers) override;

    // The attempt the client of the moment belongs to; events of other attempts are stale.
    int32_t generation();
    // Runs the event under the cell's lock when the cell is still on the attempt; else drops it.
    void runForAttempt(int32_t attempt, const std::function<void()>& event);

    // Files are written off the main thread: with validatedResume on a disk-writer thread as the bytes
    // arrive (in their order), flushed and closed there at the end; without, gathered in a temp file on
    // a writer of their own as they arrive and renamed over the target at the end. The outcome is reported
    // (on the main thread) once the file is written, and only to an attempt that was not left meanwhile; a
    // cell that is not owned by a std::shared_ptr hears no outcome. Waits until everything handed to the
    // writers before the call is done; false when the limit passed first.
    static bool waitForDiskWrites(std::chrono::milliseconds limit);
    // Runs the work on the song writer once everything handed to it before the call is done. Its owner
    // deletes a stopped cell's files from there: work the cell handed over before it stopped (opening
    // its target at the start of an attempt, saving the ".d") may create them again after any deletion
    // from another thread, but not after one that comes behind it.
    static void afterSongWrites(std::function<void()> work);
    // A writer's answer to the end of an attempt, or to a failed write of its ".d" (main thread); error:
    // the errno value of a failed write, 0 when unknown.
    void finishOnDisk(int32_t attempt, bool written, int error = 0);
    // Hands a writer's answer to the cell on the main thread, unless the cell is gone meanwhile.
    static void answerOnMainThread(std::weak_ptr<CVDownloadCell> cell, int32_t attempt, bool written,
                                   int error = 0);
    // The transfer's thread, before the attempt's next bytes are handed over, without the cell's lock
    // (the writer may need it): waits until the attempt's writer holds less than kMostAwaitingDisk.
    void waitForDisk(int32_t attempt);
    // Tests: the most bytes that waited for one writer at a time since the last reset, and the transfers
    // waiting for their writer now.
    static int64_t mostAwaitingDiskForTests(bool reset = false);
    static int transfersWaitingForDiskForTests();

private:
    void restart(bool fromScratch);
    void reset();
    // Stops, and tells the callback (when set).
    void fail(int32_t code, int32_t detail);
    // Runs the call on the main thread under the cell's lock, never waiting there for another thread
    // that holds it: the call then goes to the back of the main thread's queue and tries again.
    static void onMainThreadLocked(std::weak_ptr<CVDownloadCell> cell,
                                   std::function<void(CVDownloadCell&)> call);
    // Calls the owner's callback: from the transfer's thread posted to the main thread and called only if
    // this attempt is still the cell's when it runs; from any other thread (the main thread) now. With
    // `after`, the post leaves from that writer once the work handed to it so far is done.
    void tellOwner(std::function<void(CVDownloadCallBack&)> tell, CVThread* after = nullptr);
    // The count received so far for the owner, throttled on the transfer's thread; last: the body is whole.
    void reportProgress(bool last);
    // Main thread: tells the owner the count of the moment, unless it heard that count already.
    void showProgress();
    // The current attempt's client, made and started from the received count.
    void startClient();
    void logOutcome(bool succeeded);
    // Fails with kReplyTooLarge; a cell with validatedResume empties its target first.
    void failTooLarge(int32_t detail = 0);
    // validatedResume: whether the head of the current attempt continues what was received.
    bool continuesPartial() const;
    // validatedResume: the transfer of the bytes on disk. What the disk holds is looked at on the disk
    // writer (readDisk), and the attempt starts from there (openOnDisk) unless it was left meanwhile.
    void restartOnDisk();
    struct DiskState {
        int fd = -1;    // open for appending, or -1
        int error = 0;  // why the file could not be opened
        int64_t received = 0;
        std::string lastModified;
    };
    static DiskState readDisk(const std::string& target, const std::wstring& properties,
                              const std::string& address);
    void openOnDisk(int32_t attempt, DiskState state);
    // The head of the current attempt, once its status passed.
    void judgeOnDisk(int64_t total);
    // Hands the bytes to the disk writer; false when the file is not open or an earlier write failed.
    bool writeOnDisk(const char* data, int32_t length);
    // Without validatedResume: the body gathered so far goes, and its temp file with it.
    void dropHeld();
    void closeTarget();
    // Empties the target and deletes its ".d": the next attempt starts from byte 0.
    void discardPartial();
    // The ".d" file's bytes.
    std::string propertiesText() const;
    std::wstring propertyPath() const { return targetPath + L".d"; }

    // The cell's re-entrant lock. Where the main thread must not wait (onMainThreadLocked) it only tries
    // it; a try that fails leaves a retry, which runs when the holder leaves the cell.
    class CellLock {
    public:
        void lock();
        void unlock();
        // Takes the lock, or keeps the retry for the holder's last unlock and answers false.
        bool tryLockOrDefer(std::function<void()> retry);

    private:
        std::recursive_mutex mutex_;
        int depth_ = 0;  // the holder's
        std::mutex deferMutex_;
        std::vector<std::function<void()>> deferred_;  // guarded by deferMutex_
    };
    CellLock lock_;
    CVDownloadCallBack* callback_ = nullptr;
    // The announced length of the body (0 when none was announced) and the bytes of it received.
    int64_t bufferSize_ = 0;
    int64_t received_ = 0;
    int32_t generation_ = 0;
    bool resuming_ = false;
    // Status of the response of the current attempt, and whether its head was judged.
    int32_t status_ = 0;
    bool headSeen_ = false;
    // A progress message is on its way to the main thread; the count the owner heard last (-1: none in
    // this attempt).
    bool progressPosted_ = false;
    int64_t progressShown_ = -1;
    // "Last-Modified" of the reply the received bytes came from; empty when it sent none.
    std::string lastModified_;
    int openError_ = 0;  // why the current attempt's file could not be opened
    // The head lines of the current attempt that decide a resume.
    std::string replyLastModified_;
    std::string replyAcceptRanges_;
    std::string replyContentRange_;
    CefRefPtr<CVHttpClient_Cef> client_;
    // validatedResume: the target, open for appending while a transfer runs (null when it cannot be).
    struct DiskTarget;
    std::shared_ptr<DiskTarget> disk_;
    // Without validatedResume: the temp file the body so far gathers in beside the target (null until the
    // first bytes), and the bytes handed to it.
    std::shared_ptr<DiskTarget> held_;
    int64_t heldBytes_ = 0;
};
