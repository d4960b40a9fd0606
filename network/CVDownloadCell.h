// The network cell that GETs one URL into a file: it keeps what has arrived, can resume from the byte it
// reached, reports to a CVDownloadCallBack on the main thread and writes the file when the transfer ends.
// The log-only kind (deliverResult false) only logs whether the call succeeded.
//
// A download succeeds only with status 200, or 206 to a range request; a range request answered otherwise
// starts again from byte 0. A cell with validatedResume keeps to a stricter rule (below). Any thread may
// drive the cell: its state is under its re-entrant lock, which is also held around every callback call (a
// callback may call the cell back on the same thread).
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "CVDownloadCallBack.h"
#include "CVHttpClientDelegate.h"
#include "CVHttpClient_Cef.h"
#include "CVLock.h"
#include "CVNetWorkCell.h"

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
    // target and deletes the ".d"; success deletes the ".d". Deleting the target is its owner's.
    bool validatedResume = false;
    // The largest body, after decoding, a cell without validatedResume keeps (it holds the body in memory
    // until the end); a larger one, or one announced larger, fails with kReplyTooLarge and writes
    // nothing. 0: no limit. A cell with validatedResume writes to its file as bytes arrive and has none.
    int64_t maxBodySize = 0;
    // OnDownloadFailed's code for a body over maxBodySize (detail 0).
    static constexpr int32_t kReplyTooLarge = -3;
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

    // Files are written off the main thread: with validatedResume on a disk-writer thread as the bytes
    // arrive (in their order), flushed and closed there at the end; without, saved whole at the end on
    // a writer of their own. The outcome is reported (on the main thread) once the file is written, and
    // only to an attempt that was not left meanwhile; a cell that is not owned by a std::shared_ptr
    // hears no outcome. Waits until everything handed to the writers before the call is done; false
    // when the limit passed first.
    static bool waitForDiskWrites(std::chrono::milliseconds limit);
    // A writer's answer to the end of an attempt (main thread).
    void finishOnDisk(int32_t attempt, bool written);

private:
    void restart(bool fromScratch);
    void reset();
    // Tells the callback (when set) and stops.
    void fail(int32_t code, int32_t detail);
    void logOutcome(bool succeeded);
    void failTooLarge();
    // validatedResume: whether the head of the current attempt continues what was received.
    bool continuesPartial() const;
    // validatedResume: the transfer of the bytes on disk.
    void restartOnDisk();
    // The head of the current attempt, once its status passed.
    void judgeOnDisk(int64_t total);
    // Hands the bytes to the disk writer; false when the file is not open or an earlier write failed.
    bool writeOnDisk(const char* data, int32_t length);
    void closeTarget();
    // Empties the target and deletes its ".d": the next attempt starts from byte 0.
    void discardPartial();
    bool saveProperties();
    std::wstring propertyPath() const { return targetPath + L".d"; }

    CVLock lock_;
    CVDownloadCallBack* callback_ = nullptr;
    // The announced length of the body (0 when none was announced) and the bytes of it received.
    int64_t bufferSize_ = 0;
    int64_t received_ = 0;
    // The body so far, without validatedResume.
    std::string body_;
    int32_t generation_ = 0;
    bool resuming_ = false;
    // Status of the response of the current attempt, and whether its head was judged.
    int32_t status_ = 0;
    bool headSeen_ = false;
    // "Last-Modified" of the reply the received bytes came from; empty when it sent none.
    std::string lastModified_;
    // The head lines of the current attempt that decide a resume.
    std::string replyLastModified_;
    std::string replyAcceptRanges_;
    std::string replyContentRange_;
    CefRefPtr<CVHttpClient_Cef> client_;
    // validatedResume: the target, open for appending while a transfer runs (null when it cannot be).
    struct DiskTarget;
    std::shared_ptr<DiskTarget> disk_;
};
