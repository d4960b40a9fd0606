// CVMusicDownloadManager: adding songs (filters, the one-song rights check, one answer per call), the
// page's operations, the listeners and the stored list.
#include "CVMusicDownloadManager.h"

#include <filesystem>
#include <map>
#include <optional>
#include <unordered_set>

#include "CVDataBase.h"
#include "CVDataBaseBatchAction.h"
#include "CVJson.h"
#include "CVMusic.h"
#include "CVMusicDownloadDelegate.h"
#include "CVMusicDownloader.h"
#include "CVMusicFecthCallback.h"
#include "CVMusicLibrary.h"
#include "CVMusicManager.h"
#include "CVMusicOperationHandler.h"
#include "CVSettingsCache.h"
#include "CVTracker.h"
#include "DownloadFaults.h"
#include "DownloadFiles.h"
#include "FileLogger.h"
#include "KeptLists.h"
#include "PendingRecords.h"
#include "ToastPresenter.h"
#include "UrlCodec.h"
#include "UrlParser.h"
#include "WinFiles.h"
#include "WritablePlace.h"

namespace {

constexpr int kDownloadOperation = 2;
constexpr char kListItems[] = "list_items";
// The download list's rows: list_type "2", list_id "main", item_type "2", item_id the song id.
constexpr char kDownloadList[] = "2";
constexpr char kMainList[] = "main";
constexpr char kSongItem[] = "2";

CVMusicLibrary* library() { return CVMusicManager::sharedMusicLibrary(); }
CVDataBase* dataBase() { return CVMusicManager::GetInstance()->dataBase; }
// The file that keeps the list while the database cannot store it.
std::filesystem::path keptFile() {
    return keptlists::fileOf(CVMusicManager::GetInstance()->databasePath, "downloads");
}

CVMusicDownloader* downloaderOf(const std::shared_ptr<CVTask>& task) {
    return static_cast<CVMusicDownloader*>(task.get());
}

std::string songIdOf(const std::shared_ptr<CVTask>& task) {
    const CVMusic* song = task ? downloaderOf(task)->getMusic() : nullptr;
    return song ? song->songId : std::string();
}

void tell(CVMusicOperationHandler* handler, int type) {
    if (handler) handler->onError(0, kDownloadOperation, type);
}

// The service's usage event of a downloaded song: its listen-file address's query, for web addresses.
void trackDownloadedSong(const std::string& url) {
    UrlParser parser(url);
    parser.parse();
    if (parser.scheme != "http" && parser.scheme != "https") return;
    std::map<std::string, std::string> properties;
    parseQueryToMap(properties, parser.query, false);
    CVTracker::getInstance()->trackCustomEvent("music", "downloadsonginfo", properties);
}

// Rewrites the download list's rows: the song ids in queue order, taken when the batch was queued so
// the worker reads nothing of the tasks. Batches run in order, so the last one leaves the last list. A
// list the database does not take is kept whole beside it, until a rewrite succeeds.
class downloaderBatch : public CVDataBaseBatchAction {
public:
    downloaderBatch(std::vector<std::string> songIds, std::filesystem::path kept)
        : songIds_(std::move(songIds)), kept_(std::move(kept)) {}
    void doBatch() override {
        written_ = dataBase()->deleteValues(kListItems, {{"list_type", kDownloadList}}, false);
        for (const std::string& id : songIds_)
            written_ = written_ && dataBase()->saveValues(kListItems,
                                                          {{"item_id", id},
                                                           {"item_type", kSongItem},
                                                           {"list_id", kMainList},
                                                           {"list_type", kDownloadList}},
                                                          false);
    }
    void afterBatch(bool committed) override {
        if (committed && written_) {
            keptlists::forget(kept_);
            return;
        }
        logString("Download list not stored: " + std::to_string(songIds_.size()) + " songs");
        rapidjson::Document list(rapidjson::kObjectType);
        auto& memory = list.GetAllocator();
        rapidjson::Value songs(rapidjson::kArrayType);
        for (const std::string& id : songIds_)
            songs.PushBack(rapidjson::Value(id.data(), static_cast<rapidjson::SizeType>(id.size()), memory),
                           memory);
        list.AddMember("songs", songs, memory);
        if (!keptlists::keep(kept_, list))
            logString("Download list can be kept nowhere, it is lost at the end of the run");
    }

private:
    const std::vector<std::string> songIds_;
    const std::filesystem::path kept_;
    bool written_ = false;
};

// The download list kept by an earlier run that could not store it, when there is one.
std::optional<std::vector<std::string>> keptSongIds() {
    const std::optional<rapidjson::Document> list = keptlists::read(keptFile());
    if (!list) return std::nullopt;
    std::vector<std::string> ids;
    const auto songs = list->FindMember("songs");
    if (songs == list->MemberEnd() || !songs->value.IsArray()) return ids;
    for (const rapidjson::Value& id : songs->value.GetArray())
        if (id.IsString() && id.GetStringLength() > 0) ids.emplace_back(id.GetString(), id.GetStringLength());
    return ids;
}

// Deletes the download list's rows of some songs (play-queue rows of the same songs stay), or of every
// song when none is named. On the database's worker, in order with the list's other batches, so the main
// thread never waits for the file behind a running batch.
class downloadRowsRemoval : public CVDataBaseBatchAction {
public:
    explicit downloadRowsRemoval(std::vector<std::string> songIds) : songIds_(std::move(songIds)) {}
    void doBatch() override {
        if (songIds_.empty()) {
            dataBase()->deleteValues(kListItems, {{"list_type", kDownloadList}}, false);
            return;
        }
        for (const std::string& id : songIds_)
            dataBase()->deleteValues(kListItems,
                                     {{"item_id", id},
                                      {"item_type", kSongItem},
                                      {"list_id", kMainList},
                                      {"list_type", kDownloadList}},
                                     false);
    }

private:
    const std::vector<std::string> songIds_;
};

void removeDownloadRows(CVDataBase* database, std::vector<std::string> songIds) {
    if (database) database->runBatch(std::make_shared<downloadRowsRemoval>(std::move(songIds)), true, true);
}

}  // namespace

class CVMusicDownloadManager::PendingAdd : public CVMusicFecthCallback {
public:
    PendingAdd(CVMusicDownloadManager* manager, CVMusicOperationHandler* handler)
        : manager_(manager), handler_(handler) {}

    void onMusicsFetched(int, std::vector<CVMusic*> musics, bool) override {
        if (done) return;
        done = true;
        manager_->answerAdd(handler_, musics);
        manager_->finishAdd(this);  // may end this object: nothing after
    }
    void onFetchFailed() override {
        if (done) return;
        done = true;
        tell(handler_, CVMusicOperationHandler::kNotFetched);
        manager_->finishAdd(this);
    }

    int requestId = 0;
    bool done = false;

private:
    CVMusicDownloadManager* const manager_;
    CVMusicOperationHandler* const handler_;
};

// The answer to the list an earlier run kept: once its songs are settled (queued, or none left to queue)
// the database takes the list as it is then, and the kept file goes; a lookup that failed leaves the file
// for the next start.
class CVMusicDownloadManager::KeptListAnswer : public CVMusicOperationHandler {
public:
    explicit KeptListAnswer(CVMusicDownloadManager* manager) : manager_(manager) {}
    void onResult(intptr_t, int, std::map<std::string, int>*) override { manager_->saveToLocal(); }
    void onError(intptr_t, int, int type) override {
        if (type != kNotFetched) manager_->saveToLocal();
    }

private:
    CVMusicDownloadManager* const manager_;
};

CVMusicDownloadManager::CVMusicDownloadManager() {
    queue_.setParallel(1);
    queue_.setMaxRunning(1);
    queue_.addDelegate(this);
}

CVMusicDownloadManager::~CVMusicDownloadManager() {
    for (auto& [raw, pending] : pending_) library()->cancelRequire(pending->requestId);
    pending_.clear();
    // The tasks go with the queue; none reports to it while going.
    busy_ = true;
    for (const auto& task : queue_.getTasks()) task->setQueue(nullptr);
}

void CVMusicDownloadManager::addDownloads(const std::vector<std::string>& songIds, const std::string&, bool,
                                          CVMusicOperationHandler* handler) {
    beginAttempt();
    if (songIds.empty()) {
        tell(handler, CVMusicOperationHandler::kNotFetched);
        return;
    }
    const std::vector<std::string> ids = filterIds(songIds, handler);
    if (ids.empty()) return;
    auto pending = std::make_unique<PendingAdd>(this, handler);
    PendingAdd* raw = pending.get();
    const int requestId = library()->requireSongs(ids, raw, 0, nullptr);
    // An answer from the caches came inside the call; otherwise it comes after the fetch.
    if (raw->done) return;
    raw->requestId = requestId;
    pending_.emplace(raw, std::move(pending));
}

void CVMusicDownloadManager::finishAdd(PendingAdd* pending) { pending_.erase(pending); }

std::vector<std::string> CVMusicDownloadManager::filterIds(const std::vector<std::string>& songIds,
                                                           CVMusicOperationHandler* handler) {
    std::vector<std::string> ids;
    for (const std::string& id : songIds)
        if (!isQueued(id)) ids.push_back(id);
    if (ids.empty()) {
        tell(handler, CVMusicOperationHandler::kAllQueued);
        return ids;
    }
    std::unordered_set<std::string> local;
    for (const CVMusic* music : library()->getLocalMusics())
        if (!music->songId.empty()) local.insert(music->songId);
    std::erase_if(ids, [&](const std::string& id) { return local.count(id) > 0; });
    if (ids.empty()) tell(handler, CVMusicOperationHandler::kAllDownloaded);
    return ids;
}

void CVMusicDownloadManager::answerAdd(CVMusicOperationHandler* handler,
                                       const std::vector<CVMusic*>& musics) {
    std::unordered_set<std::string> local;
    for (const CVMusic* music : library()->getLocalMusics())
        if (!music->songId.empty()) local.insert(music->songId);
    // Filtered again: another call, or two rows of one song, may have queued a song meanwhile.
    std::vector<CVMusic*> chosen;
    std::unordered_set<std::string> taken;
    bool queued = false;
    bool downloaded = false;
    size_t answered = 0;
    for (CVMusic* music : musics) {
        if (!music) continue;
        ++answered;
        if (isQueued(music->songId) || taken.count(music->songId)) {
            queued = true;
        } else if (local.count(music->songId)) {
            downloaded = true;
        } else {
            taken.insert(music->songId);
            chosen.push_back(music);
        }
    }
    if (chosen.empty()) {
        tell(handler, queued       ? CVMusicOperationHandler::kAllQueued
                      : downloaded ? CVMusicOperationHandler::kAllDownloaded
                                   : CVMusicOperationHandler::kNotFetched);
        return;
    }
    // One song asked for is checked at the list's quality before it is queued; several are queued as
    // they are, and each that may not be downloaded fails later on its own.
    if (answered == 1 && !chosen.front()->expired) {
        CVListenFile* file = nullptr;
        if (!chosen.front()->checkPurview(CVMusic::kDownload, "l", false, &file)) {
            const int type = CVMusicDownloader::refusalType(file);
            tell(handler, type >= 0 ? type : CVMusicOperationHandler::kNotFetched);
            return;
        }
    }
    CVTaskQueen::TaskList tasks;
    for (CVMusic* music : chosen) {
        tasks.push_back(std::make_shared<CVMusicDownloader>(music));
        if (!music->listenFiles.empty()) trackDownloadedSong(music->listenFiles.front().listenFile);
    }
    // A folder that cannot take a file now fails the new downloads at once, whatever runs before them:
    // they are listed with the reason, and the user hears it instead of a success.
    const std::filesystem::path folder = downloadfiles::downloadFolder(CVSettingsCache::getDownloadFolder());
    const PlaceFault fault = checkWritableFolder(plat::widePath(folder.string()));
    if (fault != PlaceFault::kNone) {
        const std::wstring reason = downloadfaults::folderText(fault, folder, std::string());
        for (const auto& task : tasks) downloaderOf(task)->failWithReason(reason);
        tellOnce(reason);
    }
    // Where the finished songs' records would not be stored, the user hears it now, not that they were
    // added: they are downloaded all the same, and kept beside their files until a start can list them.
    const std::wstring recordFault = fault == PlaceFault::kNone ? recordFaultNow() : std::wstring();
    if (!recordFault.empty()) tellOnce(recordFault);
    queue_.addTasks(tasks, CVTaskQueen::kAppend);
    // The first may have run (and failed) inside the add.
    bool placeFailed = fault != PlaceFault::kNone || !recordFault.empty();
    for (const auto& task : tasks)
        if (!downloaderOf(task)->getFailReason().empty()) placeFailed = true;
    if (placeFailed) {
        tell(handler, CVMusicOperationHandler::kNoPlace);
        return;
    }
    if (handler) handler->onResult(0, kDownloadOperation, nullptr);
}

std::wstring CVMusicDownloadManager::recordFaultNow() {
    CVMusicManager* hub = CVMusicManager::GetInstance();
    const std::wstring& path = hub->databasePath;
    if (!hub->dataBase || path.empty()) return {};
    // Cheap looks only, on the main thread: the database's own lock may be held by a running batch.
    std::error_code error;
    const std::filesystem::path file(path);
    const bool usable = hub->dataBase->isUsable() && (!std::filesystem::exists(file, error) ||
                                                      std::filesystem::is_regular_file(file, error));
    const PlaceFault folderFault = checkWritableFolder(file.parent_path().wstring());
    if (usable && folderFault == PlaceFault::kNone) return {};
    return downloadfaults::recordText(usable, folderFault, path);
}

CVMusicDownloadManager::DownloaderList CVMusicDownloadManager::getDownloadTasks() {
    DownloaderList list;
    for (const auto& task : queue_.getTasks())
        list.push_back(std::static_pointer_cast<CVMusicDownloader>(task));
    return list;
}

CVMusicDownloadManager::DownloaderList CVMusicDownloadManager::getRunningDownloadTasks() {
    DownloaderList list;
    for (const auto& task : queue_.getRunningTasks())
        list.push_back(std::static_pointer_cast<CVMusicDownloader>(task));
    return list;
}

bool CVMusicDownloadManager::isQueued(const std::string& songId) { return indexOf(songId) >= 0; }

int CVMusicDownloadManager::indexOf(const std::string& songId) {
    const CVTaskQueen::TaskList tasks = queue_.getTasks();
    for (size_t i = 0; i < tasks.size(); ++i)
        if (songIdOf(tasks[i]) == songId) return static_cast<int>(i);
    return -1;
}

CVMusicDownloader* CVMusicDownloadManager::findDownloader(const std::string& songId) {
    const int index = indexOf(songId);
    return index < 0 ? nullptr : downloaderOf(queue_.getTaskAt(index));
}

void CVMusicDownloadManager::removeDownloads(const std::vector<std::string>& songIds) {
    std::vector<std::string> removed;
    for (const std::string& id : songIds)
        if (indexOf(id) >= 0) removed.push_back(id);
    // Queued before the tasks go, so that it precedes the list's rewrite their removal queues.
    if (!removed.empty()) removeDownloadRows(dataBase(), removed);
    for (const std::string& id : removed) {
        const int index = indexOf(id);
        if (index < 0) continue;
        const std::shared_ptr<CVTask> task = queue_.getTaskAt(index);
        queue_.removeTaskAt(index);
        // Whatever its state: its transfer ends and its partial goes now, not when its last holder lets go.
        if (task) task->stop();
    }
}

void CVMusicDownloadManager::pauseDownloads(const std::vector<std::string>& songIds) {
    for (const std::string& id : songIds)
        if (CVMusicDownloader* task = findDownloader(id)) task->pause();
}

void CVMusicDownloadManager::startDownloads(const std::vector<std::string>& songIds) {
    beginAttempt();
    for (const std::string& id : songIds) {
        const int index = indexOf(id);
        if (index >= 0) queue_.runTaskAt(index, false);
    }
}

void CVMusicDownloadManager::pauseAll() {
    busy_ = true;
    queue_.pauseAll();
    busy_ = false;
}

bool CVMusicDownloadManager::retryDownload(const std::string& songId, CVMusicOperationHandler* handler) {
    CVMusicDownloader* task = findDownloader(songId);
    if (!task) return false;
    beginAttempt();
    task->retry(handler);
    return true;
}

void CVMusicDownloadManager::startAll() {
    beginAttempt();
    queue_.restartAll();
}

void CVMusicDownloadManager::removeAll() {
    removeDownloadRows(dataBase(), {});
    const CVTaskQueen::TaskList tasks = queue_.getTasks();
    queue_.removeAllTasks();
    // The queue stops only its current task; every transfer ends and every partial goes here.
    for (const auto& task : tasks) task->stop();
}

void CVMusicDownloadManager::addDelegate(CVMusicDownloadDelegate* delegate) {
    if (delegate) delegates_.insert(delegate);
}

void CVMusicDownloadManager::removeDelegate(CVMusicDownloadDelegate* delegate) { delegates_.erase(delegate); }

void CVMusicDownloadManager::loadFromLocal() {
    CVDataBase* database = dataBase();
    if (!database) return;
    beginAttempt();
    restoreKeptRecords();
    // A list an earlier run kept for want of storing it is newer than the stored one: it takes its place,
    // and is stored once its songs are settled.
    if (std::optional<std::vector<std::string>> kept = keptSongIds()) {
        logString("Download list kept by an earlier run taken back: " + std::to_string(kept->size()) +
                  " songs");
        if (kept->empty()) {
            saveToLocal();
            return;
        }
        if (!keptAnswer_) keptAnswer_ = std::make_unique<KeptListAnswer>(this);
        addDownloads(*kept, "l", true, keptAnswer_.get());
        return;
    }
    std::vector<std::string> ids;
    const CVDataBaseResult rows = database->selectValues(kListItems, {{"list_type", kDownloadList}}, true);
    const int column = rows.indexOf("item_id");
    if (column < 0) return;
    for (const auto& row : rows.rows)
        if (!row[column].empty()) ids.push_back(row[column]);
    if (!ids.empty()) addDownloads(ids, "l", true, nullptr);
}

void CVMusicDownloadManager::saveToLocal() {
    CVDataBase* database = dataBase();
    if (!database) return;
    std::vector<std::string> ids;
    for (const auto& task : queue_.getTasks())
        if (const std::string id = songIdOf(task); !id.empty()) ids.push_back(id);
    database->runBatch(std::make_shared<downloaderBatch>(std::move(ids), keptFile()), true, true);
}

void CVMusicDownloadManager::onTaskRemoved(CVTaskQueen*, const std::shared_ptr<CVTask>& task) {
    if (!task) return;
    const std::string id = songIdOf(task);
    if (!id.empty()) removeDownloadRows(dataBase(), {id});
}

void CVMusicDownloadManager::onTaskStateChanged(CVTaskQueen*, const std::shared_ptr<CVTask>& task, int) {
    if (!task) return;
    CVMusicDownloader* downloader = downloaderOf(task);
    if (task->getState() == CVTask::kFailed && !downloader->getFailReason().empty())
        tellOnce(downloader->getFailReason());
    if (!busy_) notifyStatusChanged(downloader);
}

void CVMusicDownloadManager::tellOnce(const std::wstring& reason) {
    if (!told_.insert(reason).second) return;
    toastPresenter().postToast(reason);
}

void CVMusicDownloadManager::restoreKeptRecords() {
    // The folder downloads go to now, and the default one (where they went while none was chosen).
    pendingrecords::listKept(*library(), {downloadfiles::downloadFolder(CVSettingsCache::getDownloadFolder()),
                                          downloadfiles::downloadFolder(std::string())});
}

void CVMusicDownloadManager::onTasksChanged(CVTaskQueen*, const std::vector<std::shared_ptr<CVTask>>&, int) {
    if (!busy_) notifyListChanged();
    saveToLocal();
}

void CVMusicDownloadManager::notifyListChanged() {
    // A delegate removed by an earlier one of the same pass is skipped.
    for (CVMusicDownloadDelegate* delegate : std::set<CVMusicDownloadDelegate*>(delegates_))
        if (delegates_.count(delegate)) delegate->onDownloadingListChanged();
}

void CVMusicDownloadManager::notifyStatusChanged(CVMusicDownloader* task) {
    for (CVMusicDownloadDelegate* delegate : std::set<CVMusicDownloadDelegate*>(delegates_))
        if (delegates_.count(delegate)) delegate->onDownloadStatusChanged(task);
}
