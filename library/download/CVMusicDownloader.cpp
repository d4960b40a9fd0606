// CVMusicDownloader: the listen-file choice, the transfer and its resume, the record refresh, and what
// a finished download leaves behind.
#include "CVMusicDownloader.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <mutex>

#include "CVDataBase.h"
#include "CVDownloadCell.h"
#include "CVMusic.h"
#include "CVMusicLibrary.h"
#include "CVMusicManager.h"
#include "CVMusicOperationHandler.h"
#include "CVNetWork.h"
#include "CVSettingsCache.h"
#include "CVTagReader.h"
#include "CVTaskQueen.h"
#include "CVThreadPool.h"
#include "DownloadFaults.h"
#include "DownloadFiles.h"
#include "FileLogger.h"
#include "PendingRecords.h"
#include "ReplyLimits.h"
#include "TimeMillis.h"
#include "WinFiles.h"
#include "WinUtf.h"
#include "WritablePlace.h"

namespace {

namespace fs = std::filesystem;

// Writes the finished song's texts into its partial, before the partial gets its name and the song is
// listed: TagLib may rewrite the whole file (a new ID3v2 tag shifts the audio), and a program that ends
// meanwhile must leave no damaged file under a song's name. Holds copies: the library may drop the record.
// Tells the outcome to the done function on the queue's worker: true when the partial may be kept (its
// tags are written and on disk, or it is of a kind that holds none, which leaves it untouched).
class TempTask : public CVTask {
public:
    TempTask(std::wstring partial, std::string extension, const CVMusic& song, std::function<void(bool)> done)
        : partial_(std::move(partial)), extension_(std::move(extension)), done_(std::move(done)) {
        texts_.songName = song.songName;
        texts_.artistName = song.artistName;
        texts_.albumName = song.albumName;
    }
    void run() override {
        done_(writeTags());
        CVTask::run();
        finish();
    }

private:
    bool writeTags() {
        CVTagReader reader(partial_, CVTagReader::Access::ReadWrite, extension_);
        if (!reader.isOpen()) {
            logWString(L"No tags written, the file holds none: " + partial_);
            return true;
        }
        // The tag library tells no failed write: a file that cannot grow by what the tags take (a full
        // disk, a file size limit) would be cut short and still be reported written.
        if (!roomToGrow()) {
            logWString(L"No tags written, the file cannot grow by what they take: " + partial_);
            return false;
        }
        // A failed save may have left the file half rewritten.
        if (!reader.writeTags(texts_)) return false;
        const int fd = ::open(plat::nativePath(partial_).c_str(), O_RDONLY | O_CLOEXEC);
        const bool synced = fd >= 0 && ::fsync(fd) == 0;
        if (fd >= 0) ::close(fd);
        return synced;
    }

    // Whether the file may grow by kTagRoom: its file system has that room, and the process's file size
    // limit lets it.
    bool roomToGrow() const {
        const std::string path = plat::nativePath(partial_);
        struct stat st {};
        struct statvfs disk {};
        if (::stat(path.c_str(), &st) != 0 || ::statvfs(path.c_str(), &disk) != 0) return false;
        if (static_cast<uint64_t>(disk.f_bavail) * disk.f_frsize < kTagRoom) return false;
        rlimit limit{};
        return ::getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
               static_cast<uint64_t>(st.st_size) + kTagRoom <= limit.rlim_cur;
    }
    // What writing the texts may add to a file, padding included, with a wide margin.
    static constexpr uint64_t kTagRoom = 1 << 20;

    const std::wstring partial_;
    const std::string extension_;
    CVMusic texts_;
    const std::function<void(bool)> done_;
};

// One queue for every download's tag writing, run one task at a time on its own worker thread. Never
// freed: a write may still be under way when the program ends.
CVTaskQueen& postDownloadQueue() {
    static CVTaskQueen* const queue = [] {
        auto* q = new CVTaskQueen();
        q->setRunMode(CVTaskQueen::kRunOnWorker);
        return q;
    }();
    return *queue;
}

CVMusicLibrary* musicLibrary() { return CVMusicManager::sharedMusicLibrary(); }

// The hold on the name ends now, so that the song added again gets its name back. The partial and its
// ".d" go on the song writer, behind the stopped transfer's last work there, which would otherwise make
// them again after a deletion from here (an attempt's start creates its partial there). A task that
// reserves the name meanwhile starts its transfer there too, after the deletion, from an empty file.
void discardFilesOf(const fs::path& target, bool keepResumable) {
    if (target.empty()) return;
    downloadfiles::release(target, false);
    CVDownloadCell::afterSongWrites(
        [target, keepResumable] { downloadfiles::deletePartial(target, keepResumable); });
}

}  // namespace

int CVMusicDownloader::refusalType(const CVListenFile* file) {
    if (!file) return CVMusicOperationHandler::kNoRightRole1;
    switch (file->getUpgradeRole(CVMusic::kDownload)) {
        case 1:
            return CVMusicOperationHandler::kNoRightRole1;
        case 2:
            return CVMusicOperationHandler::kNoRightRole2;
        case 3:
            return CVMusicOperationHandler::kNoRightRole3;
        case 4:
            return CVMusicOperationHandler::kNoRightRole4;
        default:
            return -1;
    }
}

namespace {

std::string songIdOrEmpty(const CVMusic* song) { return song ? song->songId : std::string(); }

// Whether two paths name the same folder, written with or without a final separator.
bool sameFolder(const fs::path& a, const fs::path& b) {
    return (a / "").lexically_normal() == (b / "").lexically_normal();
}

}  // namespace

CVMusicDownloader::CVMusicDownloader(CVMusic* song) : song_(song) { postDownloadQueue(); }

CVMusicDownloader::~CVMusicDownloader() {
    settleHandler();
    cancelLookup();
    // The program is ending or the task is dropped: a partial that can be continued stays for the next
    // run, whose download list brings the song back.
    if (cellId_ != 0) CVNetWork::getInstance()->cancelRequest(cellId_);
    cellId_ = 0;
    discardFilesOf(target_, true);
}

void CVMusicDownloader::run() { startDownload(nullptr); }

void CVMusicDownloader::retry(CVMusicOperationHandler* handler) { startDownload(handler); }

void CVMusicDownloader::pause() {
    // The transfer is over and the file is being finished: that takes moments and is not held up.
    if (finishing_) return;
    status_.store(kPaused);
    if (cellId_ != 0) CVNetWork::getInstance()->pauseRequest(cellId_);
    cancelLookup();
    CVTask::pause();
}

void CVMusicDownloader::stop() {
    endTransfer();
    cancelLookup();
    CVTask::stop();
}

void CVMusicDownloader::reset() {
    if (getState() == kRunning) return;
    status_.store(kWaiting);
    CVTask::reset();
}

void CVMusicDownloader::fail() {
    status_.store(kFailed);
    CVTask::fail();
}

void CVMusicDownloader::failWithReason(const std::wstring& reason) {
    failReason_ = reason;
    logWString(reason + L": song " + plat::utf8ToWide(song_ ? song_->songId : std::string()));
    fail();
}

float CVMusicDownloader::getProgress() const {
    if (total_ <= 0) return 0.0f;
    return std::clamp(static_cast<float>(static_cast<double>(received_) / static_cast<double>(total_)), 0.0f,
                      1.0f);
}

void CVMusicDownloader::startDownload(CVMusicOperationHandler* handler) {
    setHandler(handler);
    if (finishing_) return;  // the handler hears when the file is done
    failReason_.clear();
    if (recordPending_) {
        // The file came whole; only its record is missing: that is tried again, not the transfer.
        std::error_code error;
        if (fs::is_regular_file(localPath_, error)) {
            status_.store(kDownloading);
            CVTask::run();
            storeRecord();
            return;
        }
        recordPending_ = false;
        pendingrecords::forget(localPath_);
        localPath_.clear();
    }
    if (!target_.empty() && !sameFolder(target_.parent_path(), downloadfiles::downloadFolder(
                                                                   CVSettingsCache::getDownloadFolder()))) {
        // The user chose another download folder since this transfer began: the song goes there, and
        // what arrived in the old folder cannot be continued in the new one. It goes, and the transfer
        // starts afresh.
        logString("Download starts afresh in the download folder chosen since: song " + songIdOrEmpty(song_));
        endTransfer();
    }
    if (cellId_ != 0) {
        if (!transferStillValid()) {
            // The listen file may no longer be used: start afresh from a refreshed record, which the
            // library fetches again only when it is marked expired.
            endTransfer();
            if (song_) {
                std::lock_guard guard(musicLibrary()->cacheLock());
                song_->expired = true;
            }
            status_.store(kDownloading);
            CVTask::run();
            requestSongInfo();
            return;
        }
        CVNetWork::getInstance()->resumeRequest(cellId_);
        status_.store(kDownloading);
        CVTask::run();
        return;
    }
    const std::string setting = CVSettingsCache::getVoiceQuality();
    const std::string quality = setting.empty() ? std::string("l") : setting;
    CVListenFile* file = nullptr;
    if (song_ && song_->checkPurview(CVMusic::kDownload, quality, true, &file) && file) {
        startTransfer(file->listenFile, file->format);
        return;
    }
    url_.clear();
    target_.clear();
    if (song_ && song_->expired) {
        // Set first: the library may answer inside the request.
        status_.store(kDownloading);
        CVTask::run();
        requestSongInfo();
        return;
    }
    const int type = refusalType(file);
    if (type >= 0) reportError(type);
    fail();
}

void CVMusicDownloader::startTransfer(const std::string& url, const std::string& format) {
    // The format becomes part of a path: only a plain extension may.
    if (!downloadfiles::isSafeFormat(format)) {
        logString("Download refused, the format is no file extension: song " + songIdOrEmpty(song_));
        fail();
        return;
    }
    base_ = downloadfiles::baseName(CVSettingsCache::getDownloadNameType(), song_->songName, song_->singers);
    format_ = format;
    const fs::path folder = downloadfiles::downloadFolder(CVSettingsCache::getDownloadFolder());
    int error = 0;
    target_ = downloadfiles::reserve(folder, base_, format_, &error);
    if (target_.empty()) {
        logString("Download not started, no file can be made in the download folder (" +
                  std::string(std::strerror(error)) + "): song " + songIdOrEmpty(song_));
        failWithReason(downloadfaults::folderText(placeFaultOf(error), folder,
                                                  downloadfiles::fileName(base_, format_, 0)));
        return;
    }
    url_ = url;
    received_ = 0;
    total_ = 0;
    // The song's record announces about how large its file can be; a file past that is refused.
    bound_ = songFileBound(song_->length);
    const std::wstring partial = plat::widePath(downloadfiles::partialOf(target_).string());
    cellId_ = CVNetWork::getInstance()->download(url_, partial, this, true, bound_);
    status_.store(kDownloading);
    CVTask::run();
}

bool CVMusicDownloader::transferStillValid() const {
    if (!song_ || song_->expired) return false;
    const int64_t now = currentTimeMillis();
    for (const CVListenFile& file : song_->listenFiles)
        if (file.listenFile == url_) return file.expire >= now;
    return false;
}

void CVMusicDownloader::endTransfer() {
    finishing_ = false;  // a tag write or a record store under way is answered to nobody
    ++recordSerial_;
    if (cellId_ != 0) CVNetWork::getInstance()->cancelRequest(cellId_);
    cellId_ = 0;
    discardFilesOf(target_, false);
    target_.clear();
    received_ = 0;
    total_ = 0;
}

void CVMusicDownloader::requestSongInfo() {
    cancelLookup();
    if (!song_ || song_->songId.empty()) {
        reportError(CVMusicOperationHandler::kNotFetched);
        fail();
        return;
    }
    const int serial = ++lookupSerial_;
    const CVMusicLibrary::Options options{{L"requireRemote", L"1"}};
    const int id = musicLibrary()->requireSongs({song_->songId}, this, -1, &options);
    // An answer given inside the call may have started another lookup already.
    if (serial == lookupSerial_) requestId_ = id;
}

void CVMusicDownloader::cancelLookup() {
    ++lookupSerial_;
    if (requestId_ > 0) musicLibrary()->cancelRequire(requestId_);
    requestId_ = 0;
}

void CVMusicDownloader::onMusicsFetched(int requestId, std::vector<CVMusic*> musics, bool ok) {
    if (requestId != requestId_ && requestId != -1) return;
    requestId_ = 0;
    if (!ok || musics.empty() || !musics.front()) {
        // Nothing came back: the queue must not wait on this task.
        reportError(CVMusicOperationHandler::kNotFetched);
        fail();
        return;
    }
    // The library updates its record in place; a record it made anew replaces the one held.
    song_ = musics.front();
    if (song_->expired) {
        fail();
        return;
    }
    if (status_.load() == kDownloading) startDownload(handler_);
}

void CVMusicDownloader::onFetchFailed() {
    requestId_ = 0;
    fail();
}

void CVMusicDownloader::OnDownloadProgress(int64_t received, int64_t total) {
    received_ = received;
    total_ = total;
}

void CVMusicDownloader::OnDownloadSuccess() {
    // The cell is done with the transfer; the partial is complete and stays held until it has its name.
    cellId_ = 0;
    finishing_ = true;
    const int serial = ++finishSerial_;
    std::shared_ptr<TempTask> tags;
    {
        // Another thread may be merging fresh data into the library's record.
        std::lock_guard guard(musicLibrary()->cacheLock());
        std::weak_ptr<CVTask> self = weak_from_this();
        tags = std::make_shared<TempTask>(
            plat::widePath(downloadfiles::partialOf(target_).string()), format_, *song_,
            [self, serial](bool keep) {
                runOnThread(mainThreadId(), [self, serial, keep] {
                    if (std::shared_ptr<CVTask> alive = self.lock())
                        static_cast<CVMusicDownloader*>(alive.get())->onTagsWritten(serial, keep);
                });
            });
    }
    postDownloadQueue().addTask(tags, CVTaskQueen::kAppend);
}

void CVMusicDownloader::onTagsWritten(int serial, bool keep) {
    // Stopped meanwhile: the partial went with the transfer.
    if (!finishing_ || serial != finishSerial_) return;
    finishing_ = false;
    // Failed meanwhile: the partial goes when the task does.
    if (status_.load() != kDownloading) return;
    const fs::path folder = target_.parent_path();
    if (!keep) {
        logString("Download not kept, its tags could not be written: song " + songIdOrEmpty(song_));
        endTransfer();
        // A tag rewrite needs room for a second copy of the file: a folder that is full now says why.
        const PlaceFault fault = checkWritableFolder(plat::widePath(folder.string()));
        const std::string name = downloadfiles::fileName(base_, format_, 0);
        // Else the file would not take them (a size limit, a file the tag library cannot rewrite): the
        // user hears that too.
        failWithReason(fault != PlaceFault::kNone ? downloadfaults::folderText(fault, folder, name)
                                                  : downloadfaults::tagsText(name, folder));
        return;
    }
    int error = 0;
    const fs::path used = downloadfiles::commit(target_, base_, format_, &error);
    if (used.empty()) {
        logString("Download not kept, its file could not be put under its name (" +
                  std::string(std::strerror(error)) + "): song " + songIdOrEmpty(song_));
        failWithReason(downloadfaults::folderText(placeFaultOf(error), folder,
                                                  downloadfiles::fileName(base_, format_, 0)));
        return;
    }
    target_.clear();
    localPath_ = used;
    recordPending_ = true;
    storeRecord();
}

void CVMusicDownloader::storeRecord() {
    CVMusicLibrary* songs = musicLibrary();
    CVMusic* copy;
    {
        std::lock_guard guard(songs->cacheLock());
        copy = new CVMusic(*song_);
    }
    copy->localPath = localPath_.string();
    copy->autoId = 0;
    // The library owns the record handed over: what a kept record needs is copied first.
    auto texts = std::make_shared<const CVMusic>(*copy);
    finishing_ = true;
    const int serial = ++recordSerial_;
    std::weak_ptr<CVTask> self = weak_from_this();
    CVMusicManager* hub = CVMusicManager::GetInstance();
    CVDataBase* database = hub->dataBase;
    const std::wstring databasePath = hub->databasePath;
    // Listed only now that the file under its name is whole. The outcome comes on the database's worker,
    // where the record is kept beside the file when the library cannot store it.
    std::vector<CVMusic*> added{copy};
    songs->addLocalMusics(added, [self, serial, texts, database, databasePath](bool listed) {
        bool kept = true;
        std::wstring reason;
        if (listed) {
            pendingrecords::forget(texts->localPath);
        } else {
            const std::wstring folder = fs::path(databasePath).parent_path().wstring();
            const PlaceFault fault = folder.empty() ? PlaceFault::kNotWritable : checkWritableFolder(folder);
            reason = downloadfaults::recordText(database && database->isUsable(), fault, databasePath);
            kept = pendingrecords::keep(*texts);
            if (kept) {
                logString("Downloaded song's record kept beside it until the library can store it: " +
                          texts->localPath);
            } else {
                // Neither the library nor the folder keeps what the file is: it is not left unlisted.
                logString("Downloaded song removed, its record can be kept nowhere: " + texts->localPath);
                ::unlink(texts->localPath.c_str());
            }
        }
        runOnThread(mainThreadId(), [self, serial, listed, kept, reason] {
            if (std::shared_ptr<CVTask> alive = self.lock())
                static_cast<CVMusicDownloader*>(alive.get())->onRecordStored(serial, listed, kept, reason);
        });
    });
}

void CVMusicDownloader::onRecordStored(int serial, bool listed, bool kept, const std::wstring& reason) {
    if (serial != recordSerial_ || !recordPending_) return;
    finishing_ = false;
    if (!listed) {
        if (!kept) {
            recordPending_ = false;
            localPath_.clear();
        }
        failWithReason(reason);
        return;
    }
    recordPending_ = false;
    status_.store(kFinished);
    settleHandler();
    // Last: the queue drops a finished task, which may end this object.
    finish();
}

void CVMusicDownloader::OnDownloadFailed(int32_t code, int32_t detail) {
    std::string what;
    if (code == -2)
        what = "its file could not be written";
    else if (code == CVDownloadCell::kReplyTooLarge)
        what = detail == CVDownloadCell::kMoreThanAnnounced
                   ? "the reply brought more than it announced"
                   : "the reply was larger than " + std::to_string(bound_) + " bytes";
    else if (detail > 0)
        what = "the server answered " + std::to_string(detail);
    else
        what = "the transfer failed";
    std::wstring line = plat::utf8ToWide("Download failed, " + what + ": song " + songIdOrEmpty(song_));
    if (!target_.empty()) line += L", file " + plat::widePath(downloadfiles::partialOf(target_).string());
    logWString(line);
    if (code == CVDownloadCell::kReplyTooLarge) {
        // Nothing of it is kept: the partial goes (its name with it) and a retry starts afresh. The user
        // hears which song, and why.
        endTransfer();
        const std::string name =
            song_ && !song_->songName.empty() ? song_->songName : downloadfiles::fileName(base_, format_, 0);
        failWithReason(
            downloadfaults::tooLargeText(name, detail == CVDownloadCell::kMoreThanAnnounced, bound_));
        return;
    }
    // An empty partial holds nothing to continue: it goes (behind the transfer's last writes, which may
    // have emptied it), and a retry makes it again. The name stays held for the retry.
    if (!target_.empty())
        CVDownloadCell::afterSongWrites([target = target_] { downloadfiles::deleteEmptyPartial(target); });
    if (code == -2) {
        // The user hears which folder could not take the song, and why.
        const fs::path folder = target_.empty()
                                    ? downloadfiles::downloadFolder(CVSettingsCache::getDownloadFolder())
                                    : target_.parent_path();
        failWithReason(downloadfaults::folderText(downloadfaults::faultOfWrite(detail, folder), folder,
                                                  downloadfiles::fileName(base_, format_, 0)));
        return;
    }
    fail();
}

bool CVMusicDownloader::waitForPostDownloadTasks(std::chrono::milliseconds limit) {
    return postDownloadQueue().waitForQueuedTasks(limit);
}

void CVMusicDownloader::setHandler(CVMusicOperationHandler* handler) {
    if (handler_ && handler_ != handler) settleHandler();
    handler_ = handler;
}

void CVMusicDownloader::reportError(int type) {
    CVMusicOperationHandler* handler = handler_;
    handler_ = nullptr;
    if (handler) handler->onError(0, 0, type);
}

void CVMusicDownloader::settleHandler() {
    CVMusicOperationHandler* handler = handler_;
    handler_ = nullptr;
    if (handler) handler->onResult(0, 0, nullptr);
}
