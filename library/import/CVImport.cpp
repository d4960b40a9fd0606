// CVImport: the dialogs, the import tasks on the import queue's worker, and the progress view.
#include "CVImport.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "AppFolders.h"
#include "CVDataBase.h"
#include "CVMusic.h"
#include "CVMusicLibrary.h"
#include "CVMusicManager.h"
#include "CVTagReader.h"
#include "CVTask.h"
#include "CVTaskQueen.h"
#include "CVThread.h"
#include "CVThreadPool.h"
#include "FileLogger.h"
#include "FileUtils.h"
#include "ImportFaults.h"
#include "ImportFiles.h"
#include "PendingRecords.h"
#include "ToastPresenter.h"
#include "WinDialogs.h"
#include "WinFiles.h"
#include "WinUtf.h"
#include "WinWindows.h"
#include "WritablePlace.h"

namespace {

// The open-file dialog's answer buffer, in characters.
constexpr DWORD kFileBuffer = 135200;
// Folder paths of any length.
constexpr DWORD kFolderBuffer = 32768;
const wchar_t kFolderTitle[] = L"从下面选择文件夹:";
// Description and pattern of the one filter, each ending in a zero, and the list's own zero.
const wchar_t kMusicFilter[] = L"音乐文件\0*.mp3;*.wav;*.m4a;*.flac;*.ape;*.wma;\0";

struct ImportProgress {
    int total;
    int done;
    std::wstring path;
    int listed = 0;  // the last message's: the files whose records the library holds now
};

std::mutex& factoryMutex() {
    static std::mutex mutex;
    return mutex;
}

CVImportProgressViewFactory& viewFactory() {
    // Never destroyed: an import's worker may still ask for its view while the process ends.
    static auto* factory = new CVImportProgressViewFactory;
    return *factory;
}

// Without the shell's window: progress in the log. The lines of the messages the main thread handles in
// one run (a batch from the worker) are written together once it is done with them, and the last one
// (done equals total) at once.
class LoggedProgressView : public CVImportProgressView,
                           public std::enable_shared_from_this<LoggedProgressView> {
public:
    void setProgress(int total, int done, const std::wstring& path) override {
        const bool first = lines_.empty();
        lines_.push_back(L"Import progress " + std::to_wstring(done) + L"/" + std::to_wstring(total) + L": " +
                         path);
        if (done == total) {
            flush();
        } else if (first) {
            // Posted behind the messages already queued, so it runs once the main thread is done with them.
            runOnThread(mainThreadId(), [view = weak_from_this()] {
                if (auto held = view.lock()) held->flush();
            });
        }
    }
    void close() override { flush(); }
    ~LoggedProgressView() override { flush(); }

private:
    void flush() {
        logWStrings(lines_);
        lines_.clear();
    }
    std::vector<std::wstring> lines_;  // main thread
};

std::wstring importedFolder() { return getImportedFolder(); }

void postProgress(int total, int done, const std::wstring& path, int listed = 0) {
    runOnThread(mainThreadId(),
                [progress = new ImportProgress{total, done, path, listed}] { on_import_progress(progress); });
}

// A folder import's progress messages, gathered on the worker and handed to the main thread together:
// the main thread handles each in order as if it came alone, but is woken once for many files.
class ProgressBatch {
public:
    void add(int total, int done, const std::wstring& path) { pending_.push_back({total, done, path}); }
    void flush() {
        if (pending_.empty()) return;
        runOnThread(mainThreadId(),
                    [batch = std::make_shared<std::vector<ImportProgress>>(std::move(pending_))] {
                        for (ImportProgress& progress : *batch)
                            on_import_progress(new ImportProgress(std::move(progress)));
                    });
        pending_.clear();
    }

private:
    std::vector<ImportProgress> pending_;
};

// What one import (one click) tells the user: each reason once, as it is found, from whichever thread
// finds it (the import's worker, the database's).
class ImportTelling {
public:
    void tell(const std::wstring& reason) {
        {
            std::lock_guard guard(mutex_);
            if (!told_.insert(reason).second) return;
        }
        toastPresenter().postToast(reason);
    }
    // The Imported folder could not take a copy, for the reason the system answered (0: the folder is
    // looked at now). Each kind of fault is told once per import, for the first file it stopped.
    void tellFolder(const std::wstring& folder, int error, const std::wstring& fileName) {
        {
            std::lock_guard guard(mutex_);
            if (error == 0 && folderChecked_) return;
            if (error == 0) folderChecked_ = true;
        }
        PlaceFault fault = placeFaultOf(error);
        if (error == 0) {
            fault = checkWritableFolder(folder);
            // It takes a file now: it did not when it mattered.
            if (fault == PlaceFault::kNone) fault = PlaceFault::kNoFolder;
        }
        {
            std::lock_guard guard(mutex_);
            if (!faults_.insert(fault).second) return;
        }
        tell(importfaults::folderText(fault, folder, fileName));
    }

private:
    std::mutex mutex_;
    std::set<std::wstring> told_;  // guarded by mutex_
    std::set<PlaceFault> faults_;  // guarded by mutex_
    bool folderChecked_ = false;   // guarded by mutex_
};

std::wstring fileNameOf(const std::wstring& path) {
    return plat::widePath(std::filesystem::path(plat::nativePath(path)).filename().string());
}

// Hands the imported records to the library; then(listed) runs once it has answered (on the database's
// worker, or at once when there are none), with the number of files it lists now. Records it could not
// store are kept beside their files until a later start lists them, and the user hears why.
void addToLibrary(std::vector<CVMusic*>& imported, const std::shared_ptr<ImportTelling>& telling,
                  std::function<void(int listed)> then = nullptr) {
    const int count = static_cast<int>(imported.size());
    if (imported.empty()) {
        if (then) then(0);
        return;
    }
    // The library owns the records handed over: what a kept record needs is copied first.
    std::vector<CVMusic> texts;
    texts.reserve(imported.size());
    for (const CVMusic* record : imported) texts.push_back(*record);
    CVMusicManager* hub = CVMusicManager::GetInstance();
    CVDataBase* database = hub->dataBase;
    const std::wstring databasePath = hub->databasePath;
    CVMusicManager::sharedMusicLibrary()->addLocalMusics(imported, [texts = std::move(texts), telling,
                                                                    database, databasePath, count,
                                                                    then](bool listed) {
        if (!listed) {
            const std::wstring folder = std::filesystem::path(databasePath).parent_path().wstring();
            const PlaceFault fault = folder.empty() ? PlaceFault::kNotWritable : checkWritableFolder(folder);
            for (const CVMusic& record : texts) {
                if (pendingrecords::keep(record))
                    logString("Imported song's record kept beside it until the library can store it: " +
                              record.localPath);
                else
                    logString("Imported song's record can be kept nowhere: " + record.localPath);
            }
            telling->tell(importfaults::recordText(database && database->isUsable(), fault, databasePath));
        }
        if (then) then(listed ? count : 0);
    });
}

std::wstring copyLine(const std::wstring& source, const std::wstring& destination) {
    return L"原路径名称:" + source + L";目的路径名称:" + destination + L";拷贝是否成功" +
           (destination.empty() ? L"0" : L"1");
}

// Copies one file and makes its record; null when it is not imported (the user hears why when the
// Imported folder is at fault).
CVMusic* importOne(const std::wstring& source, const std::wstring& folder, ImportTelling& telling) {
    int error = 0;
    const std::wstring destination = importfiles::placeInImported(source, folder, &error);
    logWString(copyLine(source, destination));
    if (destination.empty()) {
        // A source that cannot be read is skipped as one that is gone.
        if (error != 0) telling.tellFolder(folder, error, fileNameOf(source));
        return nullptr;
    }
    auto* record = new CVMusic();
    importfiles::fillImportedRecord(*record, source, destination);
    return record;
}

// Work done for each file of a folder import in the plan's order on worker threads of its own, ahead of the
// import's worker, which takes the results in the same order. The files are handed over as the walk
// lists them (in plan order), so the threads start while the walk goes on. Each thread copies the next
// file to a temp copy and reads its tags (the long parts of an import); the worker then gives each copy
// its name in plan order (so collision names never depend on which copy ended first), makes the
// records, saves covers and logs. Each thread claims the next file; at most `window` files past the
// last one taken are claimed, which bounds the covers and temp copies held.
template <typename Item, typename Result>
class WorkAhead {
public:
    WorkAhead(size_t window, size_t threads, std::function<Result(const Item&)> work)
        : work_(std::move(work)),
          window_(std::max<size_t>(window, 1)),
          threads_(std::max<size_t>(threads, 1)) {}
    ~WorkAhead() {
        {
            std::lock_guard guard(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        workers_.clear();  // each worker returns once its run has
    }

    // The next file; a thread more is started for each of the first files, up to the number asked for.
    void add(Item item) {
        size_t count = 0;
        {
            std::lock_guard guard(mutex_);
            items_.push_back(std::move(item));
            results_.emplace_back();
            ready_.push_back(0);
            count = items_.size();
        }
        changed_.notify_all();
        if (workers_.size() < threads_ && workers_.size() < count) {
            workers_.push_back(std::make_unique<CVThread>(false, nullptr));
            workers_.back()->postFunction([this] { run(); });
        }
    }
    // No file comes after those added: the threads end once they are done.
    void close() {
        {
            std::lock_guard guard(mutex_);
            closed_ = true;
        }
        changed_.notify_all();
    }
    bool ready(size_t index) {
        std::lock_guard guard(mutex_);
        return ready_[index] != 0;
    }
    Result take(size_t index) {
        std::unique_lock guard(mutex_);
        changed_.wait(guard, [&] { return ready_[index] != 0; });
        taken_ = index + 1;
        changed_.notify_all();
        return std::move(results_[index]);
    }

private:
    void run() {
        for (;;) {
            size_t index = 0;
            const Item* item = nullptr;
            {
                std::unique_lock guard(mutex_);
                changed_.wait(guard, [&] {
                    return stopping_ || (closed_ && next_ >= items_.size()) ||
                           (next_ < items_.size() && next_ - taken_ < window_);
                });
                if (stopping_ || next_ >= items_.size()) return;
                index = next_++;
                item = &items_[index];  // a deque's elements stay where they are as it grows
            }
            Result result = work_(*item);
            std::lock_guard guard(mutex_);
            results_[index] = std::move(result);
            ready_[index] = 1;
            changed_.notify_all();
        }
    }

    const std::function<Result(const Item&)> work_;
    const size_t window_;
    const size_t threads_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Item> items_;
    std::deque<Result> results_;
    std::deque<char> ready_;
    size_t next_ = 0;   // the next file to claim
    size_t taken_ = 0;  // files the worker has taken
    bool closed_ = false;
    bool stopping_ = false;
    std::vector<std::unique_ptr<CVThread>> workers_;  // the worker's own (add and the destructor)
};

// A file of a folder import made ready ahead of the worker: its tags, and its copy not yet named.
struct Ahead {
    std::unique_ptr<importfiles::ReadAhead> read;
    bool folderMade = false;
    importfiles::CopyAhead copy;
};

// Files that may be read and copied before the worker has handled them: enough that the threads go on
// while the worker waits for a core, few enough to bound the covers held in memory.
constexpr size_t kReadWindow = 128;
// Files whose log lines and progress messages are handed on together at most.
constexpr size_t kBatchedFiles = 64;
// Threads reading and copying when nothing else was set: two (one on a single core). A third or fourth
// gains little, as the worker then sets the pace.
constexpr size_t kReadThreads = 2;

std::atomic<size_t>& readThreadsSet() {
    static std::atomic<size_t> threads{0};
    return threads;
}

size_t readThreads() {
    if (const size_t set = readThreadsSet().load()) return set;
    const size_t cores = std::thread::hardware_concurrency();
    return cores == 1 ? 1 : kReadThreads;
}

void import_file_operator(const std::wstring& path, const std::wstring& folder,
                          std::vector<CVMusic*>& imported, ImportTelling& telling) {
    std::error_code error;
    const std::filesystem::path file(plat::nativePath(path));
    if (!std::filesystem::is_regular_file(file, error)) {
        logWString(path + L"import_file_operator::INVALID_HANDLE_VALUE");
        return;
    }
    if (!isMusicFileExtension(plat::widePath(file.extension().string()))) return;
    // Without a music folder there is no Imported folder: nothing is copied into the working directory.
    if (folder.empty()) {
        telling.tell(importfaults::folderText(PlaceFault::kNoFolder, folder, std::wstring()));
        return;
    }
    const bool made = ensureDirectory(folder);
    logWString(L"路径名称" + path + L"创建路径是否成功" + (made ? L"1" : L"0"));
    if (!made) {
        telling.tellFolder(folder, 0, std::wstring());
        return;
    }
    if (CVMusic* record = importOne(path, folder, telling)) imported.push_back(record);
}

class FileImportTask : public CVTask {
public:
    explicit FileImportTask(std::vector<std::wstring> paths) : paths_(std::move(paths)) {}
    void run() override {
        auto telling = std::make_shared<ImportTelling>();
        std::vector<CVMusic*> imported;
        const std::wstring folder = importedFolder();
        for (const std::wstring& path : paths_) import_file_operator(path, folder, imported, *telling);
        addToLibrary(imported, telling);
        CVTask::run();
        finish();
    }

private:
    const std::vector<std::wstring> paths_;
};

class FolderImportTask : public CVTask {
public:
    explicit FolderImportTask(std::wstring folder) : folder_(std::move(folder)) {}
    void run() override {
        auto telling = std::make_shared<ImportTelling>();
        const std::wstring imported = importedFolder();
        // Without a music folder there is no Imported folder: nothing is copied into the working
        // directory, and the import ends at once.
        if (imported.empty()) {
            telling->tell(importfaults::folderText(PlaceFault::kNoFolder, imported, std::wstring()));
            postProgress(0, 0, L"", -1);
            CVTask::run();
            finish();
            return;
        }
        WorkAhead<std::wstring, Ahead> ahead(
            kReadWindow, readThreads(), [&imported](const std::wstring& source) {
                Ahead file;
                file.read = std::make_unique<importfiles::ReadAhead>();
                importfiles::readAndCopyAhead(source, imported, *file.read, file.copy);
                // The Imported folder, made before the first file, may have gone since: made again as for
                // every file, and the copy tried once more.
                file.folderMade =
                    !file.copy.found.empty() || !file.copy.temp.empty() || ensureDirectory(imported);
                if (file.folderMade && file.copy.found.empty() && file.copy.temp.empty())
                    importfiles::copyAhead(source, imported, file.copy);
                return file;
            });
        // The plan, in path order; each file goes to the threads as soon as the walk lists it.
        std::vector<std::pair<std::wstring, std::wstring>> plan;
        importfiles::walkFolder(folder_, imported, [&](std::wstring source, std::wstring destination) {
            // Made here first, as threads making it at once could see each other's folder as a failure.
            if (plan.empty()) ensureDirectory(imported);
            ahead.add(source);
            plan.emplace_back(std::move(source), std::move(destination));
        });
        ahead.close();
        std::vector<CVMusic*> records;
        const int total = static_cast<int>(plan.size());
        // The lines and progress messages of files handled go out a batch at a time, and whenever the
        // worker waits for the next file.
        importfiles::LogBatch log(kBatchedFiles);
        ProgressBatch progress;
        int done = 0;
        for (const auto& [source, destination] : plan) {
            if (!ahead.ready(static_cast<size_t>(done)) || done % kBatchedFiles == 0) {
                log.flush();
                progress.flush();
            }
            Ahead file = ahead.take(static_cast<size_t>(done));
            ++done;
            if (file.folderMade) {
                const std::wstring placed = importfiles::placeCopied(file.copy, source, imported);
                log.add(copyLine(source, placed));
                if (!placed.empty()) {
                    auto* record = new CVMusic();
                    importfiles::fillImportedRecord(*record, *file.read, source, placed);
                    records.push_back(record);
                } else if (file.copy.error != 0) {
                    // A source that cannot be read is skipped as one that is gone.
                    telling->tellFolder(imported, file.copy.error, fileNameOf(source));
                }
            } else {
                log.add(L"原路径名称:" + source + L";目的路径名称:" + destination + L"创建出错");
                telling->tellFolder(imported, 0, std::wstring());
            }
            // The last message waits for the library's answer.
            if (done < total) progress.add(total, done, source);
        }
        log.flush();
        progress.flush();
        // Every folder import ends with exactly one message whose done equals its total, once the library
        // has answered for the records: every line is written before it, and it says how many files the
        // library lists now.
        const std::wstring last = plan.empty() ? std::wstring() : plan.back().first;
        addToLibrary(records, telling,
                     [total, last](int listed) { postProgress(total, total, last, listed); });
        CVTask::run();
        finish();
    }

private:
    const std::wstring folder_;
};

}  // namespace

CVImport* CVImport::GetInstance() {
    static CVImport* const instance = new CVImport();  // never freed: its worker may still run at exit
    return instance;
}

CVImport::CVImport() : queue_(std::make_unique<CVTaskQueen>()) {
    queue_->setRunMode(CVTaskQueen::kRunOnWorker);
}

void CVImport::setTagReadThreads(size_t threads) { readThreadsSet() = threads; }

void CVImport::setProgressViewFactory(CVImportProgressViewFactory factory) {
    std::lock_guard guard(factoryMutex());
    viewFactory() = std::move(factory);
}

bool CVImport::waitForImports(std::chrono::milliseconds limit) { return queue_->waitForQueuedTasks(limit); }

void CVImport::import_file(HWND parent) {
    if (busy_) return;
    parent_ = parent;
    busy_ = true;
    std::vector<wchar_t> buffer(kFileBuffer, L'\0');
    OPENFILENAMEW dialog{};
    dialog.hwndOwner = parent;
    dialog.lpstrFilter = kMusicFilter;
    dialog.nFilterIndex = 1;
    dialog.lpstrFile = buffer.data();
    dialog.nMaxFile = kFileBuffer;
    dialog.Flags =
        OFN_EXPLORER | OFN_ALLOWMULTISELECT | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR;
    if (GetOpenFileNameW(&dialog)) {
        std::vector<std::wstring> paths =
            importfiles::parseDialogBuffer(buffer.data(), buffer.size(), dialog.nFileOffset);
        if (!paths.empty())
            queue_->addTask(std::make_shared<FileImportTask>(std::move(paths)), CVTaskQueen::kAppend);
    } else if (CommDlgExtendedError() == FNERR_BUFFERTOOSMALL) {
        // The choice did not fit the answer: nothing was imported, and the user hears it.
        logString("Import: the chosen files do not fit the file dialog's answer");
        toastPresenter().showToast(importfaults::tooManyFilesText());
    }
    busy_ = false;
}

void CVImport::import_folder(HWND parent) {
    if (busy_) return;
    parent_ = parent;
    busy_ = true;
    std::wstring folder;
    if (browse_import_folder(parent, folder)) {
        confirm_ = makeProgressView(parent);
        EnableWindow(parent, FALSE);
        queue_->addTask(std::make_shared<FolderImportTask>(std::move(folder)), CVTaskQueen::kAppend);
    }
    busy_ = false;
}

bool CVImport::select_folder(HWND owner, std::wstring& path) {
    BROWSEINFOW browse{};
    browse.hwndOwner = owner;
    browse.lpszTitle = kFolderTitle;
    browse.ulFlags = BIF_RETURNONLYFSDIRS;
    PIDLIST_ABSOLUTE chosen = SHBrowseForFolderW(&browse);
    if (!chosen) return false;
    std::vector<wchar_t> buffer(kFolderBuffer, L'\0');
    const bool named = SHGetPathFromIDListEx(chosen, buffer.data(), kFolderBuffer, 0) && buffer[0] != L'\0';
    CoTaskMemFree(chosen);
    if (named) path = buffer.data();
    return named;
}

bool CVImport::browse_import_folder(HWND owner, std::wstring& path) { return select_folder(owner, path); }

std::shared_ptr<CVImportProgressView> CVImport::makeProgressView(HWND parent) {
    CVImportProgressViewFactory factory;
    {
        std::lock_guard guard(factoryMutex());
        factory = viewFactory();
    }
    std::shared_ptr<CVImportProgressView> view;
    if (factory) {
        // Forgotten when the user closes it; let go later, never inside the view's own call.
        auto closed = [this](CVImportProgressView* which) {
            if (confirm_.get() != which) return;
            std::shared_ptr<CVImportProgressView> leaving = std::move(confirm_);
            runOnThread(mainThreadId(), [leaving] {});
        };
        auto holder = std::make_shared<CVImportProgressView*>(nullptr);
        view = factory(parent, [closed, holder] { closed(*holder); });
        *holder = view.get();
    }
    if (!view) view = std::make_shared<LoggedProgressView>();
    return view;
}

void CVImport::update_import_num_ui(int total, int done, const std::wstring& path, int listed) {
    if (confirm_) confirm_->setProgress(total, done, path);
    if (done != total) return;
    // Success only when the library lists every file found.
    if (listed < 0)
        logWString(L"update_import_num_ui:导入失败：没有导入文件夹");
    else if (listed == total)
        logWString(L"update_import_num_ui:导入成功");
    else
        logWString(L"update_import_num_ui:导入未完成：" + std::to_wstring(listed) + L"/" +
                   std::to_wstring(total) + L"个文件已导入");
    if (confirm_) {
        std::shared_ptr<CVImportProgressView> view = std::move(confirm_);
        view->close();
    }
    EnableWindow(parent_, TRUE);
    SetFocus(parent_);
}

void readLocalMusicInfo(CVMusic* record, const std::wstring& path) {
    if (!record) return;
    CVTagReader reader(path, CVTagReader::Access::ReadOnly);
    reader.toMusic(*record);
}

void on_import_progress(void* message) {
    std::unique_ptr<ImportProgress> progress(static_cast<ImportProgress*>(message));
    if (progress)
        CVImport::GetInstance()->update_import_num_ui(progress->total, progress->done, progress->path,
                                                      progress->listed);
}

void listKeptImportRecords() {
    const std::wstring folder = importedFolder();
    if (folder.empty()) return;
    pendingrecords::listKept(*CVMusicManager::sharedMusicLibrary(),
                             {std::filesystem::path(plat::nativePath(folder))});
}
