// The library's stored rows: remote records in song_info, local audio in audio_info, the start-up
// load, and the batches that write them on the database's worker thread.
#include <climits>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "CVDataBase.h"
#include "CVDataBaseBatchAction.h"
#include "CVDataBaseRowSet.h"
#include "CVMusic.h"
#include "CVMusicLibrary.h"
#include "CVMusicLocalDelegate.h"
#include "CVMusicManager.h"
#include "DecimalText.h"
#include "FileLogger.h"
#include "KeptLists.h"
#include "LibraryRows.h"
#include "RecordFaults.h"
#include "ToastPresenter.h"
#include "WinUtf.h"

namespace {

CVDataBase* hubDataBase() { return CVMusicManager::GetInstance()->dataBase; }

// Inserts the rows taken when the batch was queued, so the worker never reads a record that another
// thread may be changing.
class saveRemoteTransaction : public CVDataBaseBatchAction {
public:
    saveRemoteTransaction(CVDataBaseRowSet rows, std::function<void(bool)> stored)
        : rows_(std::move(rows)), stored_(std::move(stored)) {}
    void doBatch() override {
        inserted_ = dataBase()->insertRows(libraryrows::kSongInfo, rows_, false);
        if (!inserted_) logString("Songs not stored: song_info refused some rows");
    }
    void afterBatch(bool committed) override {
        if (stored_) stored_(committed && inserted_);
    }

private:
    const CVDataBaseRowSet rows_;
    const std::function<void(bool)> stored_;
    bool inserted_ = false;
};

// The local ids whose rows the user removed and the database could not delete, kept beside it.
std::filesystem::path keptDeletionsFile() {
    return keptlists::fileOf(CVMusicManager::GetInstance()->databasePath, "deletions");
}

bool keepDeletions(const std::filesystem::path& file, const std::vector<std::string>& localIds) {
    rapidjson::Document list(rapidjson::kObjectType);
    auto& memory = list.GetAllocator();
    rapidjson::Value ids(rapidjson::kArrayType);
    for (const std::string& id : localIds)
        ids.PushBack(rapidjson::Value(id.data(), static_cast<rapidjson::SizeType>(id.size()), memory),
                     memory);
    list.AddMember("localIds", ids, memory);
    return keptlists::keep(file, list);
}

// The kept local ids, decimal ones only.
std::vector<std::string> keptDeletions() {
    std::vector<std::string> localIds;
    const std::optional<rapidjson::Document> list = keptlists::read(keptDeletionsFile());
    if (!list) return localIds;
    const auto ids = list->FindMember("localIds");
    if (ids == list->MemberEnd() || !ids->value.IsArray()) return localIds;
    for (const rapidjson::Value& id : ids->value.GetArray())
        if (id.IsString() && parseDecimal64(id.GetString()) > 0) localIds.emplace_back(id.GetString());
    return localIds;
}

// Deletes a file, never a folder; a missing file is no error.
void deleteLocalFile(const std::string& path) {
    if (path.empty()) return;
    std::error_code error;
    const std::filesystem::path file(plat::utf8ToWide(path));
    if (std::filesystem::is_regular_file(file, error)) std::filesystem::remove(file, error);
}

}  // namespace

void CVMusicLibrary::saveRemoteMusic(std::vector<CVMusic*> musics, std::function<void(bool stored)> stored) {
    CVDataBase* database = hubDataBase();
    if (!database) {
        if (stored) stored(false);
        return;
    }
    CVDataBaseRowSet rows(libraryrows::songInfoColumns());
    rows.reserve(musics.size(), 320);
    {
        std::lock_guard guard(cacheLock_);
        for (const CVMusic* music : musics)
            if (music && music->isValid()) libraryrows::appendSongInfo(rows, *music);
    }
    if (rows.rowCount() == 0) {
        if (stored) stored(true);
        return;
    }
    database->runBatch(std::make_shared<saveRemoteTransaction>(std::move(rows), std::move(stored)), true,
                       true);
}

void CVMusicLibrary::addLocalMusics(std::vector<CVMusic*>& musics, std::function<void(bool listed)> done) {
    if (musics.empty()) {
        if (done) done(true);
        return;
    }

    // Writes the new records, one commit for the whole batch; they are cached and reported only once
    // that commit succeeded. Records that already have an id are only cached and reported.
    class addLocalMusicAction : public CVDataBaseBatchAction {
    public:
        addLocalMusicAction(std::vector<CVMusic*> musics, CVMusicLibrary* library,
                            std::function<void(bool)> done)
            : musics_(std::move(musics)),
              written_(musics_.size(), false),
              listedAlready_(musics_.size(), false),
              pathHashes_(musics_.size(), 0),
              library_(library),
              done_(std::move(done)) {}

        void doBatch() override {
            CVDataBase* database = dataBase();
            // The values item_id holds, read once: a row is saved under the condition item_id = its song
            // id, and the column has no index, so looking the condition up row by row would scan the table
            // for every new row. The rows written here never set item_id, so the set stays true.
            std::unordered_set<std::string> itemIds;
            const CVDataBaseResult stored = database->executeQueryValues(
                "select distinct item_id from audio_info where item_id is not null", false);
            for (const auto& row : stored.rows)
                if (!row.empty()) itemIds.insert(row.front());
            // The new records whose files are not in the library yet, looked up under one hold of the cache
            // lock: nothing this batch does changes the cache before afterBatch.
            std::vector<size_t> newFiles;
            newFiles.reserve(musics_.size());
            for (size_t i = 0; i < musics_.size(); ++i)
                if (musics_[i] && musics_[i]->autoId <= 0) newFiles.push_back(i);
            {
                // A file in the library already, or earlier in this batch, is dropped.
                std::lock_guard guard(library_->cacheLock_);
                for (const size_t i : newFiles) listedAlready_[i] = true;
                library_->localMusics_.keepNewPaths(musics_, &newFiles, &pathHashes_);
                for (const size_t i : newFiles) listedAlready_[i] = false;
            }
            // New rows are inserted through one prepared statement bound straight from the records, each
            // taking the rowid SQLite gave it: auto_id is the integer primary key, so that is the value
            // max(auto_id) reads right after the insert. Rows that match an item_id are updated in place
            // and keep theirs.
            std::vector<size_t> inserted;  // the record of each new row
            inserted.reserve(newFiles.size());
            for (const size_t i : newFiles) {
                if (!itemIds.empty() && itemIds.count(musics_[i]->songId))
                    updateExisting(i);
                else
                    inserted.push_back(i);
            }
            if (inserted.empty()) return;
            std::vector<int64_t> ids;
            char lengthDigits[24];
            database->insertRows(
                libraryrows::kAudioInfo, libraryrows::audioInfoColumns(), inserted.size(),
                [&](size_t row, std::string_view* values) {
                    libraryrows::audioInfoTexts(*musics_[inserted[row]], values, lengthDigits);
                },
                false, &ids);
            for (size_t row = 0; row < inserted.size(); ++row) {
                CVMusic* music = musics_[inserted[row]];
                if (ids[row] <= 0 || ids[row] > INT32_MAX) {
                    logString(ids[row] ? "Local song stored without an id: " + music->localPath
                                       : "Local song not stored: " + music->localPath);
                    continue;
                }
                music->autoId = static_cast<int32_t>(ids[row]);
                written_[inserted[row]] = true;
            }
        }

        void afterBatch(bool committed) override {
            if (!committed) logString("Local songs not stored: the database could not take the batch");
            std::vector<CVMusic*> keep;
            std::vector<size_t> keepHashes;
            keep.reserve(musics_.size());
            keepHashes.reserve(musics_.size());
            std::vector<CVMusic*> drop;
            bool listed = true;
            for (size_t i = 0; i < musics_.size(); ++i) {
                CVMusic* music = musics_[i];
                if (!music) continue;
                if (written_[i] ? committed : music->autoId > 0) {
                    keep.push_back(music);
                    keepHashes.push_back(pathHashes_[i]);
                } else {
                    if (!listedAlready_[i]) listed = false;
                    drop.push_back(music);
                }
            }
            library_->releaseRecords(drop);
            const std::vector<CVMusic*> cached = library_->addToLocalCache(keep, &keepHashes);
            if (!cached.empty()) library_->notifyDelegates(CVMusicLocalDelegate::kAdded, cached);
            if (done_) done_(listed);
        }

    private:
        // A row already carries the record's song id in item_id: it is updated and the record takes that
        // row's id (the lowest when several match, as they are all updated alike).
        void updateExisting(size_t i) {
            CVMusic* music = musics_[i];
            const CVDataBaseValues where{{"item_id", music->songId}};
            if (!dataBase()->saveValues(libraryrows::kAudioInfo, libraryrows::audioInfoValues(*music), false,
                                        &where)) {
                logString("Local song not stored: " + music->localPath);
                return;
            }
            int64_t id = 0;
            dataBase()->forEachRow(libraryrows::kAudioInfo, where, false, [&](const CVDataBaseRowView& row) {
                const int column = libraryrows::ColumnIndex(row.columns()).autoId;
                const int64_t found = column >= 0 ? parseDecimal64(row.text(column)) : 0;
                if (found > 0 && (id == 0 || found < id)) id = found;
            });
            if (id <= 0 || id > INT32_MAX) {
                logString("Local song stored without an id: " + music->localPath);
                return;
            }
            music->autoId = static_cast<int32_t>(id);
            written_[i] = true;
        }

        const std::vector<CVMusic*> musics_;
        std::vector<bool> written_;
        // Dropped because its file is in the library already: listed, though not written.
        std::vector<bool> listedAlready_;
        // The path hash of each new record, taken when its path was checked (0: none taken).
        std::vector<size_t> pathHashes_;
        CVMusicLibrary* const library_;
        const std::function<void(bool)> done_;
    };

    auto action = std::make_shared<addLocalMusicAction>(musics, this, std::move(done));
    if (CVDataBase* database = hubDataBase())
        database->runBatch(action, true, true);
    else
        action->afterBatch(false);
}

void CVMusicLibrary::deleteLocalMusic(std::vector<std::string> localIds) {
    std::vector<CVMusic*> removed;
    {
        std::lock_guard guard(cacheLock_);
        removed = localMusics_.remove(localIds);
        for (CVMusic* music : removed) {
            deleteLocalFile(music->localPath);
            // Holders such as a play queue may still point at it: it is kept, not freed.
            if (!isHeld(music)) retired_.insert(music);
        }
    }
    if (!removed.empty()) notifyDelegates(CVMusicLocalDelegate::kRemoved, removed);
    deleteRows(std::move(localIds), true);
}

void CVMusicLibrary::deleteRows(std::vector<std::string> localIds, bool asked) {
    const size_t count = asked ? localIds.size() : 0;
    std::vector<std::string> rows;
    {
        std::lock_guard guard(cacheLock_);
        // Rows an earlier deletion could not delete go with this one.
        rows = std::exchange(undeletedRows_, {});
    }
    rows.insert(rows.end(), localIds.begin(), localIds.end());

    class deleteRowsAction : public CVDataBaseBatchAction {
    public:
        deleteRowsAction(CVMusicLibrary* library, std::vector<std::string> ids, size_t asked)
            : library_(library), ids_(std::move(ids)), asked_(asked) {}
        void doBatch() override {
            deleted_ = true;
            for (const std::string& id : ids_)
                deleted_ =
                    dataBase()->deleteValues(libraryrows::kAudioInfo, {{"auto_id", id}}, false) && deleted_;
        }
        void afterBatch(bool committed) override {
            const std::filesystem::path kept = keptDeletionsFile();
            if (committed && deleted_) {
                keptlists::forget(kept);
                return;
            }
            std::vector<std::string> undeleted;
            {
                std::lock_guard guard(library_->cacheLock_);
                library_->undeletedRows_.insert(library_->undeletedRows_.end(), ids_.begin(), ids_.end());
                undeleted = library_->undeletedRows_;
            }
            logString("Local songs' rows not deleted, deleted with the next deletion: " +
                      std::to_string(ids_.size()));
            // Kept beside the database too: the next start lists none of them and deletes their rows.
            const bool keptAll = keepDeletions(kept, undeleted);
            if (!keptAll) logString("Local songs' rows to delete can be kept nowhere");
            // The user removed songs whose records stay: told once for the songs removed now, not again
            // for those of an earlier deletion.
            if (asked_ > 0 && dataBase())
                toastPresenter().postToast(keptAll ? L"本地歌曲的记录未能删除：" +
                                                         recordfaults::whyNotStored(*dataBase()) +
                                                         L"，数据库恢复后再删除"
                                                   : L"本地歌曲的记录未能删除，下次启动时仍会列出：" +
                                                         recordfaults::whyNotStored(*dataBase()));
        }

    private:
        CVMusicLibrary* library_;
        const std::vector<std::string> ids_;
        const size_t asked_;
        bool deleted_ = false;
    };
    if (CVDataBase* database = hubDataBase())
        database->runBatch(std::make_shared<deleteRowsAction>(this, std::move(rows), count), true, true);
}

void CVMusicLibrary::load() {
    // Rows an earlier run could not delete are not listed, and are deleted now.
    const std::vector<std::string> deleted = keptDeletions();
    // Both tables are read on one connection in one transaction: opening a connection reads the schema
    // again, which cost as much as a table of a few thousand rows.
    CVDataBase* database = hubDataBase();
    const bool held = database && database->beginTransaction();
    loadRemoteMusics(held);
    loadLocalMusics(held, std::unordered_set<std::string>(deleted.begin(), deleted.end()));
    if (held) database->commitTransaction();
    if (!deleted.empty()) {
        logString("Deleting the rows of " + std::to_string(deleted.size()) +
                  " local songs an earlier run removed but could not delete");
        deleteRows(deleted, false);
    }
}

void CVMusicLibrary::loadRemoteMusics(bool inTransaction) {
    CVDataBase* database = hubDataBase();
    if (!database) return;
    std::vector<CVMusic*> musics;
    musics.reserve(1024);
    std::unique_ptr<libraryrows::ColumnIndex> index;
    database->forEachRow(libraryrows::kSongInfo, {}, !inTransaction, [&](const CVDataBaseRowView& row) {
        if (!index) index = std::make_unique<libraryrows::ColumnIndex>(row.columns());
        if (index->songId < 0) return;
        // Listen files and permissions are not stored: the record must be fetched again before use.
        auto* music = new CVMusic(std::string(row.text(index->songId)));
        libraryrows::readSongColumns(*music, *index, row);
        music->expired = true;
        musics.push_back(music);
    });
    addRemoteMusics(std::move(musics), false);
}

void CVMusicLibrary::loadLocalMusics(bool inTransaction, const std::unordered_set<std::string>& deleted) {
    CVDataBase* database = hubDataBase();
    if (!database) return;
    // Each row read whole first; which record it joins is decided under the cache lock below.
    struct LocalRow {
        std::string songId;
        std::unique_ptr<CVMusic> full;  // every column of the row
    };
    std::vector<LocalRow> rows;
    std::unique_ptr<libraryrows::ColumnIndex> index;
    database->forEachRow(libraryrows::kAudioInfo, {}, !inTransaction, [&](const CVDataBaseRowView& row) {
        if (!index) index = std::make_unique<libraryrows::ColumnIndex>(row.columns());
        auto music =
            std::make_unique<CVMusic>(index->songId >= 0 ? std::string(row.text(index->songId)) : "");
        libraryrows::readSongColumns(*music, *index, row);
        libraryrows::readLocalColumns(*music, *index, row);
        if (music->autoId <= 0) {
            logString("Local song row without an id skipped: " + music->localPath);
            return;
        }
        if (!deleted.empty() && deleted.count(std::to_string(music->autoId))) return;
        rows.push_back({music->songId, std::move(music)});
    });
    std::vector<CVMusic*> remote;
    std::vector<CVMusic*> local;
    {
        std::lock_guard guard(cacheLock_);
        // A record stands for one local row: a second row of the same song gets a record of its own.
        std::unordered_set<std::string> songsTaken;
        for (LocalRow& row : rows) {
            CVMusic* music = nullptr;
            if (!row.songId.empty() && songsTaken.insert(row.songId).second) {
                const auto cached = remoteMusics_.find(row.songId);
                if (cached != remoteMusics_.end()) {
                    // A downloaded song that is also a stored service song: one record for both.
                    music = cached->second;
                    music->localPath = row.full->localPath;
                    music->autoId = row.full->autoId;
                } else {
                    music = row.full.release();
                    remote.push_back(music);
                }
            } else {
                music = row.full.release();
            }
            local.push_back(music);
        }
    }
    addRemoteMusics(std::move(remote), false);
    // Cached here already, so that the play lists loaded right after find their local songs; the
    // report of the added songs still comes from the worker, as for every addition.
    addToLocalCache(local);
    addLocalMusics(local);
}
