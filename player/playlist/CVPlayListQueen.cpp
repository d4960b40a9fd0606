// CVPlayListQueen: filling from the library, inserting and replacing songs, and the stored list.
#include "playlist/CVPlayListQueen.h"

#include <filesystem>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "CVDataBase.h"
#include "CVDataBaseRowSet.h"
#include "CVJson.h"
#include "CVListenFile.h"
#include "CVMusic.h"
#include "CVMusicLibrary.h"
#include "CVMusicManager.h"
#include "CVMusicOperationHandler.h"
#include "DecimalText.h"
#include "FileLogger.h"
#include "KeptLists.h"
#include "RecordFaults.h"
#include "ToastPresenter.h"
#include "WinInternet.h"
#include "WinUtf.h"
#include "playlist/CVMusicPlaylistManager.h"
#include "task/CVMusicPlayer.h"

namespace {

const char kListItems[] = "list_items";
const char kPlayQueueType[] = "1";
const char kSongItem[] = "1";
const char kLocalItem[] = "2";
const wchar_t kModeSuffix[] = L"_mode";
const wchar_t kQueueFetchFailed[] = L"获取歌曲信息失败";
const wchar_t kQueueFetchFailedOffline[] = L"获取歌曲信息失败，请检查网络是否正常连接";
// The quality every song of a list must be allowed at (or lower) to stay in it.
const char kLowestListenQuality[] = "l";

enum QueueOperation { kQueueReplaced = 0, kQueueInserted = 1 };

CVDataBase* hubDataBase() { return CVMusicManager::GetInstance()->dataBase; }

bool mayListen(CVMusic* music, CVListenFile** file = nullptr) {
    return music->checkPurview(CVMusic::kListen, kLowestListenQuality, true, file);
}

// The digest of a list's songs, one row after another (FNV-1a): what tells a change of the songs from the
// same songs saved again.
uint64_t digestRow(uint64_t digest, std::string_view id, std::string_view type) {
    for (std::string_view part : {id, type, std::string_view(";")})
        for (const char c : part) digest = (digest ^ static_cast<unsigned char>(c)) * 0x100000001b3ull;
    return digest;
}

// The file that keeps the list while the database cannot store it.
std::filesystem::path keptFileOf(const std::wstring& id) {
    return keptlists::fileOf(CVMusicManager::GetInstance()->databasePath, "playlist-" + plat::wideToUtf8(id));
}

// Local audio by its local id, any other song by its song id; the prefixes keep the two apart.
std::string taskKey(const CVMusic* music) {
    return music->isLocal() ? "L" + std::to_string(music->autoId) : "S" + music->songId;
}

}  // namespace

std::vector<CVMusic*> filterPlayableMusics(const std::vector<CVMusic*>& musics, int* index) {
    std::vector<CVMusic*> playable;
    if (musics.empty()) return playable;
    const int count = static_cast<int>(musics.size());
    int at = index ? *index : -1;
    if (at >= 0 && at < count) {
        CVMusic* start = musics[at];
        // The check may find the listen files expired: such a song stays, its task fetches it again.
        if (start && !start->expired && !mayListen(start) && !start->expired) return playable;
    }
    playable.reserve(musics.size());
    const int asked = at;
    for (int i = 0; i < count; ++i) {
        CVMusic* music = musics[i];
        if (music && (mayListen(music) || music->expired)) {
            playable.push_back(music);
        } else if (i < asked) {
            --at;
        }
    }
    if (at < 0 || at >= static_cast<int>(playable.size())) at = 0;
    if (index) *index = at;
    return playable;
}

CVPlayListQueen::SaveHold::~SaveHold() {
    if (--list_.saveHolds_ > 0 || list_.heldFlags_ == 0) return;
    const int flags = std::exchange(list_.heldFlags_, 0);
    list_.saveToLocal(flags);
}

CVPlayListQueen::CVPlayListQueen(std::wstring id, AudioPlayer* player, CVMusicPlaylistManager* manager)
    : id_(std::move(id)), player_(player), manager_(manager) {
    setParallel(0);
    setRunMode(kRunHere);
    CVTaskQueen::setMode(kWrap);
}

CVPlayListQueen::~CVPlayListQueen() {
    cancelRequest();
    abandon(takeHandler(), kind_);
    // A task may outlive its list in a posted call; it must not reach back into a list that has gone.
    for (const TaskPtr& task : getTasks()) task->setQueue(nullptr);
}

std::vector<CVMusic*> CVPlayListQueen::getMusics() {
    std::vector<CVMusic*> musics;
    musics.reserve(static_cast<size_t>(getTaskCount()));
    // Every task of a play list is a player task: the list makes them all itself.
    forEachTask([&musics](const TaskPtr& task) {
        musics.push_back(static_cast<CVMusicPlayer*>(task.get())->getMusic());
    });
    return musics;
}

std::shared_ptr<CVMusicPlayer> CVPlayListQueen::getCurrentPlayer() {
    return std::static_pointer_cast<CVMusicPlayer>(getCurrentTask());
}

bool CVPlayListQueen::isCurrentList() const { return !manager_ || manager_->getCurrentList() == this; }

void CVPlayListQueen::setActive(bool active) {
    const std::shared_ptr<CVMusicPlayer> current = getCurrentPlayer();
    if (!current) return;
    if (active)
        current->setup();
    else
        current->stop();
}

void CVPlayListQueen::setMode(int mode) {
    CVTaskQueen::setMode(mode);
    save(kSaveMode);
}

void CVPlayListQueen::insertMusics(const std::vector<CVMusic*>& musics, int position) {
    SaveHold hold(*this);
    std::unordered_map<std::string, TaskPtr> byKey;
    const TaskList tasks = getTasks();
    byKey.reserve(tasks.size());
    for (const TaskPtr& task : tasks)
        byKey[taskKey(static_cast<CVMusicPlayer*>(task.get())->getMusic())] = task;
    const TaskPtr current = getCurrentTask();

    // Removing the duplicates tells nobody: the insert below notifies once for the whole change.
    busy_ = true;
    TaskList added;
    added.reserve(musics.size());
    int currentAt = -1;
    for (size_t i = 0; i < musics.size(); ++i) {
        CVMusic* music = musics[i];
        if (!music) continue;
        if (!byKey.empty()) {
            const auto found = byKey.find(taskKey(music));
            if (found != byKey.end()) {
                if (found->second == current) {
                    currentAt = static_cast<int>(i);
                    continue;
                }
                removeTask(found->second);
            }
        }
        added.push_back(std::make_shared<CVMusicPlayer>(music, player_));
    }
    busy_ = false;

    const bool noneAdded = added.empty();
    addTasks(std::move(added), position);
    if (currentAt < 0 || position != kAppend) return;
    // The current song keeps its place among the appended songs: before those that follow it.
    const int from = getCurrentIndex();
    if (noneAdded) {
        moveTask(from, -1);
        return;
    }
    const int after = static_cast<int>(musics.size()) - currentAt - 1;
    moveTask(from, after == 0 ? -1 : getTaskCount() - after);
}

void CVPlayListQueen::setMusicsAndPlay(const std::vector<CVMusic*>& musics, int index, bool play,
                                       int radioValue) {
    radioValue_ = radioValue;
    // The emptied list is never stored: a process killed in between keeps the list it had.
    SaveHold hold(*this);
    removeAllTasks();
    insertMusics(musics, kAppend);
    if (play) {
        const int count = getTaskCount();
        if (index < 0) index = getMode() == kRandom && count > 0 ? randomIndex(count) : 0;
        runTaskAt(index, false);
        return;
    }
    setCurrentIndex(index);
    const std::shared_ptr<CVMusicPlayer> current = getCurrentPlayer();
    // A list in the background leaves the engine to the current one.
    if (current && isCurrentList()) current->setup();
}

void CVPlayListQueen::requireMusicsToReplace(std::vector<CVMusicRequireItem> items, int index, bool play,
                                             bool switchOnAnswer, CVMusicOperationHandler* handler,
                                             const Options* options, int radioValue) {
    Request request{RequestKind::kReplace, index, play, switchOnAnswer, handler, radioValue};
    // The start index goes to the library, which lowers it over songs it cannot find.
    sendRequest(request, std::move(items), options, index);
}

void CVPlayListQueen::requireMusicsToInsert(std::vector<CVMusicRequireItem> items, int position, bool flag,
                                            CVMusicOperationHandler* handler) {
    Request request{RequestKind::kInsert, position, flag, false, handler, -1};
    // Index -1: the answer after a fetch leaves the insert position alone.
    sendRequest(request, std::move(items), nullptr, -1);
}

void CVPlayListQueen::sendRequest(const Request& request, std::vector<CVMusicRequireItem> items,
                                  const Options* options, int libraryIndex) {
    if (items.empty()) {
        abandon(request.handler, request.kind);
        return;
    }
    cancelRequest();
    // The request this one replaces will not be answered.
    CVMusicOperationHandler* replaced = takeHandler();
    if (replaced == request.handler) replaced = nullptr;
    const RequestKind replacedKind = kind_;
    kind_ = request.kind;
    index_ = request.index;
    play_ = request.play;
    switchOnAnswer_ = request.switchOnAnswer;
    handler_ = request.handler;
    requestRadioValue_ = request.radioValue;
    abandon(replaced, replacedKind);
    // Tag -1: an answer given at once arrives before the request id is known.
    pending_ = true;
    requestId_ = CVMusicManager::sharedMusicLibrary()->requireMusics(std::move(items), this, -1, options,
                                                                     libraryIndex);
    pending_ = pending_ && requestId_ != 0;
}

void CVPlayListQueen::cancelRequest() {
    pending_ = false;
    if (requestId_ != 0) CVMusicManager::sharedMusicLibrary()->cancelRequire(requestId_);
}

CVMusicOperationHandler* CVPlayListQueen::takeHandler() { return std::exchange(handler_, nullptr); }

void CVPlayListQueen::abandon(CVMusicOperationHandler* handler, RequestKind kind) {
    if (handler) handler->onAbandoned(0, kind == RequestKind::kReplace ? kQueueReplaced : kQueueInserted);
}

void CVPlayListQueen::onMusicsFetchedAt(int requestId, std::vector<CVMusic*> musics, int index, bool ok) {
    // Only the answer that will be applied may move the start index.
    if (index != -1 && requestId != 0 && (requestId == -1 || requestId == requestId_)) index_ = index;
    onMusicsFetched(requestId, std::move(musics), ok);
}

void CVPlayListQueen::onMusicsFetched(int requestId, std::vector<CVMusic*> musics, bool /*ok*/) {
    if (requestId == 0 || (requestId != -1 && requestId != requestId_)) return;
    // The library answers a request once: with no songs it has ended.
    if (musics.empty()) {
        abandon(takeHandler(), kind_);
        return;
    }
    pending_ = false;
    if (switchOnAnswer_ && manager_) manager_->switchToList(id_);

    if (kind_ == RequestKind::kReplace) {
        int idx = index_;
        const std::vector<CVMusic*> playable = filterPlayableMusics(musics, &idx);
        if (index_ >= 0) index_ = idx;
        if (playable.empty()) {
            answerNoPlayable(musics, idx, kQueueReplaced);
        } else {
            CVMusicOperationHandler* handler = takeHandler();
            setMusicsAndPlay(playable, index_, play_, requestRadioValue_);
            if (handler) handler->onResult(0, kQueueReplaced, nullptr);
        }
        if (manager_) manager_->onReplaceSettled(this);
        return;
    }

    int idx = -1;
    const std::vector<CVMusic*> playable = filterPlayableMusics(musics, &idx);
    if (playable.empty()) {
        answerNoPlayable(musics, 0, kQueueInserted);
        return;
    }
    insertMusics(playable, index_);
    if (CVMusicOperationHandler* handler = takeHandler()) {
        std::map<std::string, int> info{{"count", static_cast<int>(playable.size())}};
        handler->onResult(0, kQueueInserted, &info);
    }
}

void CVPlayListQueen::answerNoPlayable(const std::vector<CVMusic*>& musics, int index, int operation) {
    CVMusicOperationHandler* handler = takeHandler();
    if (!handler) return;
    if (index >= 0 && index < static_cast<int>(musics.size()) && musics[index]) {
        CVListenFile* file = nullptr;
        if (!mayListen(musics[index], &file) && file) {
            const int32_t role = file->getUpgradeRole(CVMusic::kListen);
            if (role >= 1 && role <= 4)
                handler->onError(0, operation, role - 1);
            else
                handler->onAbandoned(0, operation);
            return;
        }
    }
    handler->onError(0, operation, CVMusicOperationHandler::kNoRightRole1);
}

void CVPlayListQueen::onFetchFailed() {
    const bool wasReplace = pending_ && kind_ == RequestKind::kReplace;
    pending_ = false;
    toastPresenter().showToast(InternetGetConnectedState(nullptr, 0) ? kQueueFetchFailed
                                                                     : kQueueFetchFailedOffline);
    abandon(takeHandler(), kind_);
    if (wasReplace && manager_) manager_->onReplaceSettled(this);
}

void CVPlayListQueen::notifyTasksChanged() {
    // The songs changed: a list kept by an earlier run has come back in, or the user replaced it.
    restoring_ = false;
    if (busy_) return;
    CVTaskQueen::notifyTasksChanged();
    save(kSaveAll);
}

void CVPlayListQueen::notifyCurrentIndexChanged() {
    CVTaskQueen::notifyCurrentIndexChanged();
    // Every start of a song lands here: only the index is written then, not the whole list.
    save(kSaveIndex);
}

void CVPlayListQueen::save(int flags) {
    if (saveHolds_ > 0) {
        heldFlags_ |= flags;
        return;
    }
    saveToLocal(flags);
}

void CVPlayListQueen::saveToLocal(int flags) {
    CVDataBase* database = hubDataBase();
    if (!database || (flags & kSaveAll) == 0) return;
    // What an earlier save could not store goes with this one.
    flags |= unsavedFlags_;
    const std::string listId = plat::wideToUtf8(id_);

    // Everything is gathered first, so that the file is held only while it is written.
    CVDataBaseRowSet rows({"item_id", "item_type", "list_id", "list_type"});
    uint64_t digest = kNoRows;
    if (flags & kSaveRows) {
        rows.reserve(static_cast<size_t>(getTaskCount()), 32 + listId.size());
        const auto add = [&rows, &digest](const std::string& id, const char* type) {
            rows.add(id);
            rows.add(type);
            digest = digestRow(digest, id, type);
        };
        // Read in place: a copy of the list would change every task's reference count twice.
        forEachTask([&rows, &listId, &add](const TaskPtr& task) {
            const CVMusic* music = static_cast<CVMusicPlayer*>(task.get())->getMusic();
            if (music->isLocal())
                add(std::to_string(music->autoId), kLocalItem);
            else
                add(music->songId, kSongItem);
            rows.add(listId);
            rows.add(kPlayQueueType);
        });
    }
    const std::wstring index = std::to_wstring(getCurrentIndex());
    const std::wstring mode = std::to_wstring(getMode());

    const bool begun = database->beginTransaction();
    bool saved = begun;
    if (saved && (flags & kSaveRows)) {
        saved =
            database->deleteValues(kListItems, {{"list_id", listId}, {"list_type", kPlayQueueType}}, false);
        saved = saved && (rows.rowCount() == 0 || database->insertRows(kListItems, rows, false));
    }
    const auto setValue = [database](const std::wstring& key, const std::wstring& value) {
        const std::string name = plat::wideToUtf8(key);
        const CVDataBaseValues where{{"key", name}};
        return database->saveValues("no_table", {{"key", name}, {"value", plat::wideToUtf8(value)}}, false,
                                    &where);
    };
    if (saved && (flags & kSaveIndex)) saved = setValue(id_, index);
    if (saved && (flags & kSaveMode)) saved = setValue(id_ + kModeSuffix, mode);
    if (saved) {
        saved = database->commitTransaction();
    } else if (begun) {
        // Half a list is never committed: the stored list stays the one saved before.
        database->exec("ROLLBACK TRANSACTION;", false);
        database->close();
    }
    if (saved) {
        unsavedFlags_ = 0;
        if (flags & kSaveRows) {
            storedRows_ = triedRows_ = digest;
            // The database holds the whole list now: what kept it meanwhile has done its work.
            if (kept_ && !restoring_) {
                keptlists::forget(keptFileOf(id_));
                kept_ = false;
            }
        }
        return;
    }
    // The list is kept whole below: the next save stores it whole, and only then is the kept file removed.
    unsavedFlags_ = kSaveAll;
    logString("Play list not saved, its stored form is unchanged: " + listId);
    // Kept whole beside the database until a save succeeds, so that the next start has it; not while a
    // list kept by an earlier run is still on its way back in.
    if (!restoring_) {
        if (keepWhole())
            kept_ = true;
        else
            logString("Play list can be kept nowhere, it is lost at the end of the run: " + listId);
    }
    // The user hears of a change of the songs that could not be kept, once: not of a song's start, and
    // not again while the same songs wait to be stored.
    if ((flags & kSaveRows) && digest != storedRows_ && digest != triedRows_)
        toastPresenter().postToast(L"播放列表未能保存：" + recordfaults::whyNotStored(*database));
    if (flags & kSaveRows) triedRows_ = digest;
}

bool CVPlayListQueen::keepWhole() {
    const std::filesystem::path file = keptFileOf(id_);
    if (file.empty()) return false;
    rapidjson::Document list(rapidjson::kObjectType);
    auto& memory = list.GetAllocator();
    rapidjson::Value items(rapidjson::kArrayType);
    forEachTask([&items, &memory](const TaskPtr& task) {
        const CVMusic* music = static_cast<CVMusicPlayer*>(task.get())->getMusic();
        const bool local = music->isLocal();
        const std::string id = local ? std::to_string(music->autoId) : music->songId;
        rapidjson::Value item(rapidjson::kArrayType);
        item.PushBack(rapidjson::Value(id.data(), static_cast<rapidjson::SizeType>(id.size()), memory),
                      memory);
        item.PushBack(rapidjson::Value(local ? kLocalItem : kSongItem, memory), memory);
        items.PushBack(item, memory);
    });
    list.AddMember("items", items, memory);
    list.AddMember("index", getCurrentIndex(), memory);
    list.AddMember("mode", getMode(), memory);
    return keptlists::keep(file, list);
}

bool CVPlayListQueen::readKept(std::vector<CVMusicRequireItem>& items, int& index, int& mode) {
    const std::optional<rapidjson::Document> list = keptlists::read(keptFileOf(id_));
    if (!list) return false;
    // Whatever it holds, the list's next stored save replaces it.
    kept_ = true;
    const auto found = list->FindMember("items");
    if (found == list->MemberEnd() || !found->value.IsArray()) return false;
    std::vector<CVMusicRequireItem> read;
    for (const rapidjson::Value& item : found->value.GetArray()) {
        if (!item.IsArray() || item.Size() != 2 || !item[0].IsString() || !item[1].IsString()) continue;
        const std::string_view type(item[1].GetString(), item[1].GetStringLength());
        if (type != kSongItem && type != kLocalItem) continue;
        read.push_back({type == kLocalItem ? CVMusicRequireItem::kLocal : CVMusicRequireItem::kSong,
                        std::string(item[0].GetString(), item[0].GetStringLength())});
    }
    items = std::move(read);
    const int64_t keptIndex = getJsonInt64(*list, "index");
    index =
        keptIndex >= 0 && keptIndex < static_cast<int64_t>(items.size()) ? static_cast<int>(keptIndex) : 0;
    const int64_t keptMode = getJsonInt64(*list, "mode");
    mode = keptMode >= kWrap && keptMode <= kRandom ? static_cast<int>(keptMode) : kWrap;
    return true;
}

void CVPlayListQueen::loadFromLocal() {
    CVDataBase* database = hubDataBase();
    if (!database) return;
    const std::string listId = plat::wideToUtf8(id_);
    std::vector<CVMusicRequireItem> items;
    std::wstring index, mode;
    // The connection stays open until the songs are in: the save that follows finds the pages read.
    const bool opened = database->open();
    // One read transaction: the rows, index and mode of one committed save.
    if (opened && database->beginTransaction()) {
        // The columns are the same for every row: they are looked up by name once.
        bool located = false;
        int itemId = -1, itemType = -1;
        uint64_t stored = kNoRows;
        database->forEachRow(
            kListItems, {{"list_id", listId}, {"list_type", kPlayQueueType}}, false,
            [&](const CVDataBaseRowView& row) {
                if (!located) {
                    located = true;
                    for (size_t c = 0; c < row.columns().size(); ++c) {
                        if (row.columns()[c] == "item_id") itemId = static_cast<int>(c);
                        if (row.columns()[c] == "item_type") itemType = static_cast<int>(c);
                    }
                }
                if (itemId < 0) return;
                const bool local = itemType >= 0 && parseDecimal32(row.text(itemType)) == 2;
                items.push_back({local ? CVMusicRequireItem::kLocal : CVMusicRequireItem::kSong,
                                 std::string(row.text(itemId))});
                stored = digestRow(stored, row.text(itemId), local ? kLocalItem : kSongItem);
            });
        index = database->getValue(id_, false);
        mode = database->getValue(id_ + kModeSuffix, false);
        if (database->commitTransaction()) storedRows_ = triedRows_ = stored;
    }

    // A list an earlier run could not store was kept beside the database: it is newer than the stored
    // one and takes its place, and the first save that succeeds stores it whole.
    std::vector<CVMusicRequireItem> keptItems;
    int keptIndex = 0;
    int keptMode = kWrap;
    if (readKept(keptItems, keptIndex, keptMode)) {
        logString("Play list kept by an earlier run taken back: " + listId);
        uint64_t digest = kNoRows;
        for (const CVMusicRequireItem& item : keptItems)
            digest =
                digestRow(digest, item.id, item.kind == CVMusicRequireItem::kLocal ? kLocalItem : kSongItem);
        // The user heard of it when it was not stored: not again, while the database still cannot.
        triedRows_ = digest;
        restoring_ = !keptItems.empty();
        items = std::move(keptItems);
        index = std::to_wstring(keptIndex);
        mode = std::to_wstring(keptMode);
    }

    const int storedMode = parseDecimal32(plat::wideToUtf8(mode));
    if (storedMode >= kWrap && storedMode <= kRandom) {
        CVTaskQueen::setMode(storedMode);
    } else {
        if (opened) logString("Play list mode not understood, repeat all instead: " + listId);
        CVTaskQueen::setMode(kWrap);
    }
    requireMusicsToReplace(std::move(items), parseDecimal32(plat::wideToUtf8(index)), false, false, nullptr,
                           nullptr);
    if (opened) database->close();
}
