// One song's download: chooses the listen file the user may download, fetches it into a reserved
// partial beside its final name through the network hub's download cell, and on success has the song's
// tags written into the partial on the post-download queue's worker thread, then puts the partial under
// its name and registers it as a local song.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "CVDownloadCallBack.h"
#include "CVMusicFecthCallback.h"
#include "CVTask.h"

class CVListenFile;
class CVMusic;
class CVMusicOperationHandler;

// Main thread only, like the download queue that runs it; only the tag writing it queues runs
// elsewhere, on copies. While the tags are written the task cannot be paused; stopping it or dropping it
// deletes the partial and the write's outcome goes unheard. Held through std::shared_ptr by the download
// queue and its readers.
//
// A result handler hears exactly once: onError when the download is refused (no right, the song cannot
// be fetched), else onResult (context 0, operation 0) when the download finishes, when another handler
// replaces it, or when the task goes away.
//
// A download that fails for want of a writable place (the download folder cannot be made or written, is
// full, takes no file of the song's name; the finished song's record cannot be stored), or whose file
// would be larger than announced (songFileBound), fails with the reason in the user's words
// (getFailReason), which the download manager shows; a file too large leaves no partial behind. A finished
// file whose record could not be stored stays under its name with its record kept beside it (PendingRecords),
// so a later start lists it; running the task again tries to store the record again.
class CVMusicDownloader : public CVTask, public CVDownloadCallBack, public CVMusicFecthCallback {
public:
    enum Status {
        kWaiting = 1001,
        kDownloading = 1003,
        kPaused = 1004,
        kFinished = 1005,
        kFailed = 1006,
    };

    // The record is the library's and stays readable through getMusic; it is not owned.
    explicit CVMusicDownloader(CVMusic* song);
    // Cancels the lookup and the transfer; deletes the partial unless a later run can continue it.
    ~CVMusicDownloader() override;

    // Starts the download in the download folder chosen now (see retry).
    void run() override;
    // Pauses the transfer (what arrived is kept); the pending lookup is cancelled.
    void pause() override;
    // Cancels the transfer and deletes the partial; the status stays.
    void stop() override;
    // Back to waiting, unless running.
    void reset() override;
    void fail() override;

    // Starts again and reports to the handler. A transfer under way in the download folder chosen now
    // resumes; one in another folder (the user chose a new one since) cannot be continued there: its
    // partial goes and the transfer starts afresh in the new folder.
    void retry(CVMusicOperationHandler* handler);

    int getDownloadStatus() const { return status_.load(); }
    // Why the last attempt failed, as the user reads it, when the user is told (no writable place, a
    // song file larger than announced); empty otherwise.
    const std::wstring& getFailReason() const { return failReason_; }
    // Fails the task with that reason, without running it (the download manager, when the download
    // folder cannot take a file at all).
    void failWithReason(const std::wstring& reason);
    // received / total in [0, 1]; 0 while the length is unknown.
    float getProgress() const;
    CVMusic* getMusic() const { return song_; }
    // The reserved final path while a transfer is under way, empty otherwise.
    std::filesystem::path getTargetPath() const { return target_; }
    // The path the finished file was given; empty before.
    std::filesystem::path getLocalPath() const { return localPath_; }

    void OnDownloadProgress(int64_t received, int64_t total) override;
    void OnDownloadSuccess() override;
    void OnDownloadFailed(int32_t code, int32_t detail) override;

    void onMusicsFetched(int requestId, std::vector<CVMusic*> musics, bool ok) override;
    void onFetchFailed() override;

    // The handler's error type for a refused download: from the listen file's upgrade role for
    // downloading, 0 when there is no listen file; -1 when the role names nothing to report.
    static int refusalType(const CVListenFile* file);

    // Waits until the tags of every download whose transfer ended before the call are written (the
    // download itself finishes on the main thread after); false when the limit passed first. Shut-down
    // and tests.
    static bool waitForPostDownloadTasks(std::chrono::milliseconds limit);

private:
    void startDownload(CVMusicOperationHandler* handler);
    // A fresh transfer from the chosen listen file; a refused one fails the task.
    void startTransfer(const std::string& url, const std::string& format);
    void requestSongInfo();
    void cancelLookup();
    // The transfer is cancelled, its partial deleted and its name given up.
    void endTransfer();
    // Whether the listen file the transfer under way came from may still be used.
    bool transferStillValid() const;
    void setHandler(CVMusicOperationHandler* handler);
    void reportError(int type);
    void settleHandler();
    // On the main thread after the tag write of the finished transfer numbered serial: names the file and
    // lists the song, or fails the download when the partial may not be kept.
    void onTagsWritten(int serial, bool keep);
    // Hands the finished file's record to the library; the outcome comes back to onRecordStored.
    void storeRecord();
    // Main thread: the library listed the record (the download is done), or could not store it (reason
    // says why; the record is kept beside the file unless kept is false, when the file went too).
    void onRecordStored(int serial, bool listed, bool kept, const std::wstring& reason);

    CVMusic* song_;
    int64_t received_ = 0;
    int64_t total_ = 0;
    std::filesystem::path target_;  // reserved final path of the transfer under way
    std::filesystem::path localPath_;
    std::string base_;    // the file name's base and format of the transfer under way
    std::string format_;  // (a finished file may get a "(n)" name after all)
    std::string url_;
    std::atomic<int> status_{kWaiting};
    int64_t bound_ = 0;  // the most bytes the transfer under way may bring (songFileBound)
    int32_t cellId_ = 0;
    int requestId_ = 0;
    int lookupSerial_ = 0;
    bool finishing_ = false;  // the transfer ended and the partial's tags are being written
    int finishSerial_ = 0;
    // The file is under its name but its record is not stored yet (localPath_ names it).
    bool recordPending_ = false;
    int recordSerial_ = 0;
    std::wstring failReason_;
    CVMusicOperationHandler* handler_ = nullptr;
};
