// The user's download list: a queue of CVMusicDownloader tasks that transfers one song at a time, its
// copy in the local database's list_items, the listeners that show it, and the answers to the download
// page's operations.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "CVTaskQueen.h"
#include "CVTaskQueenDelegate.h"

class CVMusic;
class CVMusicDownloadDelegate;
class CVMusicDownloader;
class CVMusicOperationHandler;

// Main thread only; listeners hear on the main thread. A finished download leaves the list at once, so
// the list holds waiting, running, paused and failed downloads. The list is saved after every change.
//
// Every addDownloads tells its handler exactly once, whatever else runs meanwhile: onResult (context 0,
// operation 2, no info) when songs were queued, onError 5 when every song is already queued, 6 when every
// other one is downloaded already, 0 to 3 when the one song asked for may not be downloaded, 4 when
// nothing was found (no ids, a failed lookup, no song), 7 when the songs were queued but the download
// folder cannot take them (they are listed as failed with the reason).
//
// A download that fails for want of a writable place is told in a toast with its reason (which names the
// folder), once per attempt: one add, start, retry or restart of the list tells a reason once, however
// many of its downloads fail for it.
class CVMusicDownloadManager : public CVTaskQueenDelegate {
public:
    using DownloaderList = std::vector<std::shared_ptr<CVMusicDownloader>>;

    CVMusicDownloadManager();
    // Tests only: cancels the lookups under way and drops the tasks.
    ~CVMusicDownloadManager() override;

    // The quality and the flag change nothing: each task chooses its own quality.
    void addDownloads(const std::vector<std::string>& songIds, const std::string& quality, bool flag,
                      CVMusicOperationHandler* handler);
    DownloaderList getDownloadTasks();
    DownloaderList getRunningDownloadTasks();
    // The queued task of the song, or null.
    CVMusicDownloader* findDownloader(const std::string& songId);

    void removeDownloads(const std::vector<std::string>& songIds);
    void pauseDownloads(const std::vector<std::string>& songIds);
    void startDownloads(const std::vector<std::string>& songIds);
    // The download page's retry: the song's queued task starts again and reports to the handler (which
    // hears nothing when the song is not queued). False when it is not.
    bool retryDownload(const std::string& songId, CVMusicOperationHandler* handler);
    // Pauses every download; no listener hears of it and nothing else starts.
    void pauseAll();
    // Every download not running goes back to waiting, and the first is run.
    void startAll();
    void removeAll();

    void addDelegate(CVMusicDownloadDelegate* delegate);
    // Once it returns the delegate hears nothing more, also from a notification pass under way.
    void removeDelegate(CVMusicDownloadDelegate* delegate);
    // Start-up: lists the finished downloads whose records an earlier run could not store (kept beside
    // their files in the download folder and the default one), then queues the stored list again (or the
    // list an earlier run kept beside the database, for want of storing it); the first download starts
    // when the library has answered.
    void loadFromLocal();
    // Rewrites the stored list from the queue, on the database's worker; a list the database does not
    // take is kept whole beside it until a rewrite succeeds.
    void saveToLocal();

    void onTaskRemoved(CVTaskQueen* queue, const std::shared_ptr<CVTask>& task) override;
    void onTaskStateChanged(CVTaskQueen* queue, const std::shared_ptr<CVTask>& task, int oldState) override;
    void onTasksChanged(CVTaskQueen* queue, const std::vector<std::shared_ptr<CVTask>>& tasks,
                        int currentIndex) override;
    void onCurrentIndexChanged(CVTaskQueen*, int) override {}

    // One addDownloads whose library request is under way.
    class PendingAdd;
    class KeptListAnswer;

private:
    friend class PendingAdd;
    // The answer to one addDownloads: filtered again (the list may have changed meanwhile) and queued.
    void answerAdd(CVMusicOperationHandler* handler, const std::vector<CVMusic*>& musics);
    // The ids neither queued nor downloaded; tells the handler 5 or 6 when none is left.
    std::vector<std::string> filterIds(const std::vector<std::string>& songIds,
                                       CVMusicOperationHandler* handler);
    bool isQueued(const std::string& songId);
    int indexOf(const std::string& songId);
    void finishAdd(PendingAdd* pending);
    void notifyListChanged();
    void notifyStatusChanged(CVMusicDownloader* task);
    // A new attempt of the user's (or of the start-up): its reasons are told again.
    void beginAttempt() { told_.clear(); }
    // Toasts the reason unless this attempt told it already.
    void tellOnce(const std::wstring& reason);
    void restoreKeptRecords();
    // Why the records of finished downloads could not be stored now (the database cannot be used, its
    // folder is full or read-only), as the user reads it; empty when they could.
    static std::wstring recordFaultNow();

    std::set<CVMusicDownloadDelegate*> delegates_;
    CVTaskQueen queue_;
    bool busy_ = false;
    std::map<PendingAdd*, std::unique_ptr<PendingAdd>> pending_;
    std::set<std::wstring> told_;  // the reasons toasted in this attempt
    std::unique_ptr<KeptListAnswer> keptAnswer_;
};
