// CVMusicPlaylistManager: the lists, the switch between them, the forwarders to the current list, the
// roam list's refill and the delegates.
#include "playlist/CVMusicPlaylistManager.h"

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <optional>

#include "AppFolders.h"
#include "CVDataBase.h"
#include "CVJson.h"
#include "CVMusic.h"
#include "CVMusicLibrary.h"
#include "CVMusicManager.h"
#include "CVMusicOperationHandler.h"
#include "CVNetWork.h"
#include "CVRadio.h"
#include "FileLogger.h"
#include "IRBMediaPlayer.h"
#include "KeptLists.h"
#include "TextUtils.h"
#include "ToastPresenter.h"
#include "WinInternet.h"
#include "WinUtf.h"
#include "WritablePlace.h"
#include "audio/AudioEvent.h"
#include "audio/AudioPlayer.h"
#include "playlist/CVMusicPlaylistManagerDelegate.h"
#include "playlist/CVPlayListQueen.h"
#include "task/CVMusicPlayer.h"

namespace {

// Keeps named song lists, a main and a roam one from the start, and forwards playback commands to
// the one that is current. Songs reach a list through its own requests or straight from the
// library; the list then reports its changes back here, where the delegates are told and a current
// roam list running short is refilled. Player events finish a song or move past one that failed.
// The current list's pointer and name change together in switchToList, and lock_ guards only the
// delegates.
const wchar_t kCurrentListKey[] = L"cur_list_name";
const wchar_t kFetchFailed[] = L"获取歌曲信息失败";
const wchar_t kFetchFailedOffline[] = L"获取歌曲信息失败，请检查网络是否正常连接";
const wchar_t kNoCopyright[] = L"该歌曲没有版权";
const wchar_t kCannotFetch[] = L"歌曲加载失败，请检查网络后重试";
const wchar_t kCannotPlay[] = L"该歌曲无法播放";
// A roam list with this many songs left from the current one asks for more.
constexpr int kRefillRemaining = 3;
// The operation codes handlers hear: a list replaced, songs inserted.
constexpr int kReplaceOperation = 0;
constexpr int kInsertOperation = 1;

CVMusicLibrary* library() { return CVMusicManager::sharedMusicLibrary(); }

std::vector<CVMusicRequireItem> songItems(const std::vector<std::string>& songIds) {
    std::vector<CVMusicRequireItem> items;
    items.reserve(songIds.size());
    for (const std::string& id : songIds) items.push_back({CVMusicRequireItem::kSong, id});
    return items;
}

// The stations whose songs come from the radio; other roam lists grow from similar songs.
bool isRadioStation(int radioValue) { return radioValue == 0 || radioValue == 1 || radioValue == 7; }

// A song that failed because its bytes found nowhere to go: the cache folder, and why.
std::wstring cannotCacheText() {
    const std::wstring folder = getTempAudioFolder();
    const PlaceFault fault = checkWritableFolder(folder);
    // The check runs after the write has failed and may find nothing wrong by then; the text then
    // falls back to "not writable", so that it still names a cause.
    return std::wstring(kCannotPlay) + L"：缓存文件夹“" + folder + L"”" +
           placeFaultWords(fault == PlaceFault::kNone ? PlaceFault::kNotWritable : fault);
}

}  // namespace

void CVMusicPlaylistManager::install() {
    CVMusicManager::setPlaylistManagerFactory(
        [] { return new CVMusicPlaylistManager(AudioPlayer::GetInstance()); });
}

// The process-wide manager is held under a base type, so the answer is null when the object there
// is not of this class.
CVMusicPlaylistManager* CVMusicPlaylistManager::shared() {
    return dynamic_cast<CVMusicPlaylistManager*>(CVMusicManager::sharedPlaylistManager());
}

CVMusicPlaylistManager::CVMusicPlaylistManager(AudioPlayer* player) : player_(player) {
    if (player_) player_->addListener(this);
    getOrCreateList(kRoamList);
    // Set directly and not through switchToList, which would store the main list's name before
    // load has read the one kept from the last run.
    currentList_ = getOrCreateList(kMainList);
    currentListName_ = kMainList;
    // A radio-fed roam list running short asks the radio for more, without a toast of its own.
    radioRequest_ = [](int radioValue) { CVRadio::GetInstance()->getRadioSongs(radioValue, false); };
    // A task whose imported file has gone asks to leave its list; the removal takes its own index in its
    // own list, and goes through removeAtIndex when that list is current.
    CVMusicPlayer::setQueueRemoval(
        [this](CVTaskQueen* queue, int index) { return removeFromList(queue, index); });
}

// Everything that holds this object is undone before the lists go: the removal hook captured it,
// the player has it as a listener, and a running similar-songs request would answer to it.
CVMusicPlaylistManager::~CVMusicPlaylistManager() {
    CVMusicPlayer::setQueueRemoval(nullptr);
    if (player_) player_->removeListener(this);
    if (similarRequestId_ != 0) library()->cancelRequire(similarRequestId_);
    // The pointer leads into lists_, so it is cleared first; a method called while the lists are
    // being destroyed then finds no current list instead of a dying one.
    currentList_ = nullptr;
    lists_.clear();
}

// Finds the list by address. The current one goes through removeAtIndex, so that removing the
// playing song starts the one that takes its place. True means that the queue is one of the
// manager's, not that the index held a task.
bool CVMusicPlaylistManager::removeFromList(CVTaskQueen* queue, int index) {
    for (const auto& [name, list] : lists_) {
        if (list.get() != queue) continue;
        if (list.get() == currentList_)
            removeAtIndex(index);
        else
            list->removeTaskAt(index);
        return true;
    }
    return false;
}

void CVMusicPlaylistManager::addDelegate(CVMusicPlaylistManagerDelegate* delegate) {
    if (!delegate) return;
    {
        std::lock_guard guard(lock_);
        delegates_.push_back(delegate);
    }
    // Called after the guard's scope has closed, so the delegate can add or remove delegates from
    // inside the call. It gives a new delegate the present songs and index at once, without
    // waiting for the next change.
    delegate->onPlaylistChanged(getMusicList(), getCurrentIndex(), 0, currentListName_);
}

void CVMusicPlaylistManager::removeDelegate(CVMusicPlaylistManagerDelegate* delegate) {
    std::lock_guard guard(lock_);
    // Erases every entry of the delegate. addDelegate does not look for duplicates, so one added
    // twice is called twice in each pass, and a single removal ends both.
    std::erase(delegates_, delegate);
}

// A delegate removed by an earlier one of the same pass hears nothing more of it.
bool CVMusicPlaylistManager::isListening(CVMusicPlaylistManagerDelegate* delegate) {
    std::lock_guard guard(lock_);
    return std::find(delegates_.begin(), delegates_.end(), delegate) != delegates_.end();
}

// The notification passes walk this copy without holding lock_, so a callback may change the
// delegates without breaking the loop. A delegate added during a pass is called by addDelegate
// itself and joins from the next pass on.
std::vector<CVMusicPlaylistManagerDelegate*> CVMusicPlaylistManager::delegatesCopy() {
    std::lock_guard guard(lock_);
    return delegates_;
}

CVPlayListQueen* CVMusicPlaylistManager::getOrCreateList(const std::wstring& name) {
    if (CVPlayListQueen* list = getList(name)) return list;
    auto made = std::make_unique<CVPlayListQueen>(name, player_, this);
    // This registration is what brings the list's changes to onTasksChanged and
    // onCurrentIndexChanged; both cast the queue they get back to CVPlayListQueen, so only lists
    // made here may report to the manager.
    made->addDelegate(this);
    // Taken before the move empties the unique_ptr. The list itself stays where it is on the heap,
    // so pointers such as currentList_ remain good when more lists are added.
    CVPlayListQueen* list = made.get();
    lists_.emplace(name, std::move(made));
    return list;
}

CVPlayListQueen* CVMusicPlaylistManager::getList(const std::wstring& name) {
    const auto found = lists_.find(name);
    return found == lists_.end() ? nullptr : found->second.get();
}

void CVMusicPlaylistManager::switchToList(const std::wstring& name) {
    // For the list that is already current nothing happens at all: no delegate is told and no name
    // is stored.
    if (!currentListName_.empty() && currentListName_ == name) return;
    if (currentList_) currentList_->setActive(false);
    CVPlayListQueen* list = getOrCreateList(name);
    // Name and pointer are set before the list is activated and the delegates are told, because
    // notifyListSwitched reads the songs, the index and the name through them.
    currentListName_ = name;
    currentList_ = list;
    list->setActive(true);
    notifyListSwitched();
    saveCurrentListName();
}

void CVMusicPlaylistManager::exitRoam() {
    if (currentListName_ == kRoamList) switchToList(kMainList);
}

void CVMusicPlaylistManager::load() {
    // The lists are filled before the switch below, so that the delegates it notifies receive the
    // restored songs and not an empty list.
    for (const wchar_t* name : {kRoamList, kMainList}) getOrCreateList(name)->loadFromLocal();
    CVDataBase* database = CVMusicManager::GetInstance()->dataBase;
    if (!database) return;
    std::wstring name = database->getValue(kCurrentListKey, true);
    // The name an earlier run could not store is newer than the stored one.
    const std::optional<rapidjson::Document> kept = keptlists::read(currentListFile());
    if (kept) {
        // Set before the switch, because switchToList stores the name: when the database takes it,
        // that save also deletes the kept file and clears this flag.
        currentKept_ = true;
        name = plat::utf8ToWide(getJsonString(*kept, "name"));
    }
    if (name == kMainList || name == kRoamList) {
        switchToList(name);
    } else if (!name.empty()) {
        // Only the two lists exist: a name of neither would make a third, empty one current.
        logString("Stored current play list not known, main instead: " + plat::wideToUtf8(name));
    }
    // Stored now, when the switch did not store it (the list was current already).
    if (currentKept_) saveCurrentListName();
}

std::filesystem::path CVMusicPlaylistManager::currentListFile() {
    return keptlists::fileOf(CVMusicManager::GetInstance()->databasePath, "playlist-current");
}

void CVMusicPlaylistManager::saveCurrentListName() {
    CVDataBase* database = CVMusicManager::GetInstance()->dataBase;
    if (!database) return;
    const std::string key = plat::wideToUtf8(kCurrentListKey);
    const std::string name = plat::wideToUtf8(currentListName_);
    const CVDataBaseValues where{{"key", key}};
    if (database->saveValues("no_table", {{"key", key}, {"value", name}}, true, &where)) {
        // The kept file must go once the database has the name. load prefers the file, so a stale
        // one would override every newer stored name at the next start.
        if (currentKept_) keptlists::forget(currentListFile());
        currentKept_ = false;
        return;
    }
    // Kept beside the database until it takes the name, so that the next start makes the same list
    // current.
    rapidjson::Document kept(rapidjson::kObjectType);
    // Given the allocator, the value copies the characters into the document, which therefore does
    // not depend on the local string.
    kept.AddMember(
        "name",
        rapidjson::Value(name.data(), static_cast<rapidjson::SizeType>(name.size()), kept.GetAllocator()),
        kept.GetAllocator());
    if (keptlists::keep(currentListFile(), kept))
        currentKept_ = true;
    else
        logString("Current play list's name can be kept nowhere: " + name);
}

void CVMusicPlaylistManager::playSongIds(const std::vector<std::string>& songIds, int startIndex, bool play,
                                         const wchar_t* listName, CVMusicOperationHandler* handler,
                                         const Options* options) {
    playSongIdsInList(songItems(songIds), startIndex, play, listName, handler, options);
}

void CVMusicPlaylistManager::playSongIdsInList(const std::vector<CVMusicRequireItem>& items, int startIndex,
                                               bool play, const wchar_t* listName,
                                               CVMusicOperationHandler* handler, const Options* options) {
    replaceList(items, startIndex, play, listName, handler, options, -1);
}

// A null listName means the current list. Another name is only looked up, never created as
// switchToList would do, and an unknown one is answered with onAbandoned. The fourth argument of
// the request tells the two cases apart: true when the list still has to become current, false
// when it already is.
void CVMusicPlaylistManager::replaceList(const std::vector<CVMusicRequireItem>& items, int startIndex,
                                         bool play, const wchar_t* listName, CVMusicOperationHandler* handler,
                                         const Options* options, int radioValue) {
    if (listName && currentList_ && currentList_->getId() != listName) {
        // Another list: it becomes current when its songs arrive.
        if (CVPlayListQueen* list = getList(listName))
            list->requireMusicsToReplace(items, startIndex, play, true, handler, options, radioValue);
        else if (handler)
            handler->onAbandoned(0, kReplaceOperation);
        return;
    }
    if (currentList_)
        currentList_->requireMusicsToReplace(items, startIndex, play, false, handler, options, radioValue);
    else if (handler)
        handler->onAbandoned(0, kReplaceOperation);
}

void CVMusicPlaylistManager::playLocalAudioIds(const std::vector<std::string>& localIds, int startIndex,
                                               bool play) {
    const std::vector<CVMusic*> songs = library()->getLocalMusicsByIds(localIds);
    // Ids from a page that name nothing the library holds leave the queue as it is.
    if (songs.empty()) return;
    // The switch comes first because the next line fills whichever list is current. It also comes
    // after the check for an empty result, so that unknown ids do not even change the list.
    switchToList(kMainList);
    currentList_->setMusicsAndPlay(songs, startIndex, play, -1);
}

void CVMusicPlaylistManager::setSongIds(const std::vector<std::string>& songIds, int position, bool flag,
                                        CVMusicOperationHandler* handler) {
    setSongIdsToQueue(songItems(songIds), position, flag, handler);
}

void CVMusicPlaylistManager::setSongIdsToQueue(const std::vector<CVMusicRequireItem>& items, int position,
                                               bool flag, CVMusicOperationHandler* handler) {
    if (currentList_)
        currentList_->requireMusicsToInsert(items, position, flag, handler);
    else if (handler)
        handler->onAbandoned(0, kInsertOperation);
}

void CVMusicPlaylistManager::setLocalAudioIds(const std::vector<std::string>& localIds, int position,
                                              bool /*flag*/, CVMusicOperationHandler* handler) {
    const std::vector<CVMusic*> songs = library()->getLocalMusicsByIds(localIds);
    currentList_->insertMusics(songs, position);
    if (!handler) return;
    // Counts the songs the library returned, not the ids passed in. The handler is answered before
    // this method returns, as no request has to be waited for.
    std::map<std::string, int> info{{"count", static_cast<int>(songs.size())}};
    handler->onResult(0, kInsertOperation, &info);
}

void CVMusicPlaylistManager::playRoamSongs(const std::vector<std::string>& songIds, int startIndex,
                                           bool /*flag*/, const wchar_t* listName, int radioValue) {
    switchToList(listName ? listName : kRoamList);
    // Replacing the songs makes the list report changes, and each report checks whether the roam
    // list runs short. With refill left on, a half-replaced list could ask for more songs under
    // the radio value of the previous roam.
    refillEnabled_ = false;
    const Options options{{L"requireRemote", L"1"}};
    CVPlayListQueen* roam = getList(kRoamList);
    replaceList(songItems(songIds), startIndex, true, kRoamList, nullptr, &options, radioValue);
    if (roam && roam->isRequestPending()) {
        // The songs come later, with the radio value; refill waits until they are in the list.
        awaitingRoamFill_ = true;
        return;
    }
    // No request is pending, so the value is set here and refill can go on again at once. In the
    // pending case both wait, and onReplaceSettled turns refill on.
    if (roam) roam->setRadioValue(radioValue);
    refillEnabled_ = true;
}

// Ends the wait that playRoamSongs began. The flag lets only a settled replacement of the roam
// list, and only one that was waited for, turn refill back on; those of other lists pass without
// effect.
void CVMusicPlaylistManager::onReplaceSettled(CVPlayListQueen* list) {
    if (!awaitingRoamFill_ || !list || list->getId() != kRoamList) return;
    awaitingRoamFill_ = false;
    refillEnabled_ = true;
}

void CVMusicPlaylistManager::requestRoamSongs() {
    CVMusic* current = getCurrentMusic();
    if (!current) return;
    // Cleared so that onMusicsFetched takes the answer as a new roam, which replaces the list and
    // plays, and not as a refill, which only appends. An earlier request is cancelled because only
    // one id is remembered.
    similarRefillPending_ = false;
    if (similarRequestId_ != 0) library()->cancelRequire(similarRequestId_);
    // Kept beyond this request: refillRoamList asks with the same seed later, whichever song is
    // current by then.
    seedSongId_ = current->songId;
    similarRequestId_ = library()->requireSimilarSongs(seedSongId_, this);
}

void CVMusicPlaylistManager::refreshAllLists() {
    CVMusicLibrary* songs = library();
    // Cancels once, ahead of the loop; inside it, each list would cancel the request just made for
    // the list before it.
    songs->cancelAllRequires();
    for (const auto& [name, list] : lists_) {
        std::vector<std::string> ids;
        // Songs without a songId cannot be asked for and are left out, and a list that has no
        // others makes no request.
        for (CVMusic* music : list->getMusics())
            if (!music->songId.empty()) ids.push_back(music->songId);
        if (!ids.empty()) songs->requireSongs(ids, nullptr, 0, nullptr);
    }
}

void CVMusicPlaylistManager::onMusicsFetched(int requestId, std::vector<CVMusic*> musics, bool /*ok*/) {
    // 0 stands for no request. Any other id than the remembered one belongs to a request that a
    // newer one has replaced, and its songs must not reach the list.
    if (requestId == 0 || requestId != similarRequestId_) return;
    int index = 0;
    const std::vector<CVMusic*> playable = filterPlayableMusics(musics, &index);
    if (playable.empty()) {
        std::string ids;
        for (const CVMusic* music : musics)
            if (music) ids += music->songId + ",";
        logString("can't play" + ids);
        toastPresenter().showToast(kNoCopyright);
        return;
    }
    if (similarRefillPending_ && currentListName_ == kRoamList) {
        similarRefillPending_ = false;
        // Inserting reports a change back to onTasksChanged, which would check the list for refill
        // while this answer is still being taken in and could send another request. The
        // replacement further down is shielded in the same way.
        refillEnabled_ = false;
        currentList_->insertMusics(playable, CVTaskQueen::kAppend);
        refillEnabled_ = true;
        return;
    }
    switchToList(kRoamList);
    refillEnabled_ = false;
    currentList_->setMusicsAndPlay(playable, index, true, -1);
    refillEnabled_ = true;
}

void CVMusicPlaylistManager::onFetchFailed() {
    // The offline wording appears only when Windows reports no connection; a request that fails on
    // a connected machine gets the plain text.
    toastPresenter().showToast(InternetGetConnectedState(nullptr, 0) ? kFetchFailed : kFetchFailedOffline);
}

void CVMusicPlaylistManager::refillRoamList() {
    if (!refillEnabled_) return;
    CVPlayListQueen* roam = getList(kRoamList);
    if (!roam) return;
    // The current song counts as remaining. In a list of 20, index 16 leaves 4 and asks for
    // nothing, while index 17 leaves 3 and sends a request.
    const int remaining = roam->getTaskCount() - roam->getCurrentIndex();
    if (remaining > kRefillRemaining) return;
    const int radioValue = roam->getRadioValue();
    if (isRadioStation(radioValue)) {
        if (radioRequest_) radioRequest_(radioValue);
        return;
    }
    // Marks the coming answer as a refill, so that onMusicsFetched appends it. While the list
    // stays short, each further change cancels the request before it and sends a new one, so only
    // the latest answer is accepted.
    similarRefillPending_ = true;
    if (similarRequestId_ != 0) library()->cancelRequire(similarRequestId_);
    similarRequestId_ = library()->requireSimilarSongs(seedSongId_, this);
}

// The songs and the index are those of the current list, while the id names the list that changed,
// so a delegate has to compare the id before it relates the two. The flag is 0 for changed tasks
// and 1 for a moved index. All delegates of a pass get the same snapshot, even if one of them
// alters the list.
void CVMusicPlaylistManager::notifyListChanged(CVPlayListQueen* list, int flag) {
    const std::vector<CVMusicPlaylistManagerDelegate*> delegates = delegatesCopy();
    if (delegates.empty()) return;
    const std::vector<CVMusic*> musics = getMusicList();
    const int index = getCurrentIndex();
    for (CVMusicPlaylistManagerDelegate* delegate : delegates)
        if (isListening(delegate)) delegate->onPlaylistChanged(musics, index, flag, list->getId());
}

void CVMusicPlaylistManager::notifyListSwitched() {
    const std::vector<CVMusicPlaylistManagerDelegate*> delegates = delegatesCopy();
    if (delegates.empty()) return;
    const std::vector<CVMusic*> musics = getMusicList();
    const int index = getCurrentIndex();
    for (CVMusicPlaylistManagerDelegate* delegate : delegates)
        if (isListening(delegate)) delegate->onPlaylistSwitched(musics, index, currentListName_);
}

void CVMusicPlaylistManager::onTaskRemoved(CVTaskQueen*, const std::shared_ptr<CVTask>&) {}

void CVMusicPlaylistManager::onTaskStateChanged(CVTaskQueen*, const std::shared_ptr<CVTask>&, int) {}

void CVMusicPlaylistManager::onTasksChanged(CVTaskQueen* queue, const std::vector<std::shared_ptr<CVTask>>&,
                                            int) {
    // Only the manager's own lists report here.
    auto* list = static_cast<CVPlayListQueen*>(queue);
    notifyListChanged(list, 0);
    // Removing songs can bring the list down to the refill limit just as moving on through it
    // does, so both callbacks make this check. A roam list in the background is not refilled.
    if (currentListName_ == kRoamList && list == currentList_) refillRoamList();
}

void CVMusicPlaylistManager::onCurrentIndexChanged(CVTaskQueen* queue, int) {
    auto* list = static_cast<CVPlayListQueen*>(queue);
    notifyListChanged(list, 1);
    if (currentListName_ == kRoamList && list == currentList_) refillRoamList();
}

void CVMusicPlaylistManager::onAudioEvent(int code) {
    // Recorded for every event, ahead of the early returns, because removeAtIndex relies on it to
    // know whether the player was playing.
    playerState_ = code;
    // The engine starts a song before it finds it holds nothing to play: only a song heard to its end
    // breaks a run of failures (moveOnAfterFailure tells one that broke on the way).
    if (code == AudioEvent::kCompleted) failedInARow_ = 0;
    if (!currentList_) return;
    if (code == AudioEvent::kFailed) return moveOnAfterFailure();
    if (code != AudioEvent::kCompleted) return;
    // The play report goes out and the list moves on by its mode.
    if (const std::shared_ptr<CVMusicPlayer> current = currentList_->getCurrentPlayer()) current->finish();
}

void CVMusicPlaylistManager::moveOnAfterFailure() {
    // The shared pointer keeps the failed task alive to the end of the method, also when the list
    // drops it meanwhile.
    const std::shared_ptr<CVMusicPlayer> current = currentList_->getCurrentPlayer();
    if (!current) return;
    const int error = player_ ? player_->lastError() : 0;
    const bool network = error == trill::kErrorNetwork || error == trill::kErrorHttpStatus;
    // A song that played a while before it broke starts a run of its own.
    if (player_ && player_->getCurrentPosition() > 0) failedInARow_ = 0;
    // Said once for a run of songs that cannot play, not once for each of them.
    if (failedInARow_++ == 0)
        toastPresenter().showToast(network                            ? std::wstring(kCannotFetch)
                                   : error == trill::kErrorCacheWrite ? cannotCacheText()
                                                                      : std::wstring(kCannotPlay));
    // A song that cannot play is never tried again at once: where the mode would repeat it (repeat one)
    // or play nothing more (stay), and once every song of the list failed in a row, the list stops.
    const int mode = currentList_->getMode();
    // The count already includes this failure. In a list of 3 where nothing plays, the first two
    // failures move on and the third, 3 >= 3, stops the list; a list of one song stops at its
    // first failure.
    const bool stops = mode == CVTaskQueen::kRepeatOne || mode == CVTaskQueen::kStay ||
                       failedInARow_ >= currentList_->getTaskCount();
    const CVMusic* song = current->getMusic();
    logWString(L"Song cannot play (error " + std::to_wstring(error) + L"): " +
               (song ? utf8ToWString(song->songName) : std::wstring()) +
               (stops ? L"; the list stops" : L"; the list moves on"));
    if (stops)
        current->stop();
    else
        currentList_->runNext(true);
}

void CVMusicPlaylistManager::play() {
    // An explicit command begins a new run of failures: the next song that fails shows its toast
    // again, and the list gets a full round before it stops. The other commands that start a song
    // reset the count too.
    failedInARow_ = 0;
    if (currentList_) currentList_->runTaskAt(currentList_->getCurrentIndex(), false);
}

void CVMusicPlaylistManager::playAtIndex(int index) {
    failedInARow_ = 0;
    if (currentList_) currentList_->runTaskAt(index, false);
}

void CVMusicPlaylistManager::pause() {
    if (!currentList_) return;
    if (const std::shared_ptr<CVMusicPlayer> current = currentList_->getCurrentPlayer()) current->pause();
}

void CVMusicPlaylistManager::playNext() {
    failedInARow_ = 0;
    // The argument is false for a step that was asked for; moveOnAfterFailure passes true for the
    // one it takes by itself.
    if (currentList_) currentList_->runNext(false);
}

void CVMusicPlaylistManager::playPrevious() {
    failedInARow_ = 0;
    if (currentList_) currentList_->runPrevious(false);
}

void CVMusicPlaylistManager::seekCurrent(int64_t positionMs) {
    if (!currentList_) return;
    if (const std::shared_ptr<CVMusicPlayer> current = currentList_->getCurrentPlayer())
        current->seek(positionMs);
}

void CVMusicPlaylistManager::changeCurrentQuality(const std::string& quality,
                                                  CVMusicOperationHandler* handler) {
    // Without a list or a current song the handler receives no call, so a caller must not wait for
    // one.
    if (!currentList_) return;
    if (const std::shared_ptr<CVMusicPlayer> current = currentList_->getCurrentPlayer())
        current->changeQuality(quality, handler);
}

void CVMusicPlaylistManager::setPlayMode(int mode) {
    if (currentList_) currentList_->setMode(mode);
}

int CVMusicPlaylistManager::getPlayMode() { return currentList_ ? currentList_->getMode() : 0; }

// The answer is -1 without a list, so check it before using it as a position in getMusicList.
int CVMusicPlaylistManager::getCurrentIndex() { return currentList_ ? currentList_->getCurrentIndex() : -1; }

CVMusic* CVMusicPlaylistManager::getCurrentMusic() {
    if (!currentList_) return nullptr;
    const std::shared_ptr<CVMusicPlayer> current = currentList_->getCurrentPlayer();
    return current ? current->getMusic() : nullptr;
}

std::string CVMusicPlaylistManager::getCurrentQuality() {
    if (!currentList_) return {};
    const std::shared_ptr<CVMusicPlayer> current = currentList_->getCurrentPlayer();
    return current ? current->getQuality() : std::string();
}

std::vector<CVMusic*> CVMusicPlaylistManager::getMusicList() {
    return currentList_ ? currentList_->getMusics() : std::vector<CVMusic*>();
}

void CVMusicPlaylistManager::moveItem(int from, int to) {
    if (currentList_) currentList_->moveTask(from, to);
}

void CVMusicPlaylistManager::clearList() {
    if (currentList_) currentList_->removeAllTasks();
}

void CVMusicPlaylistManager::removeAtIndex(int index) {
    if (!currentList_) return;
    // Asked before the removal, after which the same index may stand for another song.
    const bool wasCurrent = index == currentList_->getCurrentIndex();
    currentList_->removeTaskAt(index);
    // Only a song that was playing hands over to the one now at the list's current index; removing
    // a current song that is paused or stopped starts nothing.
    if (wasCurrent && playerState_ == AudioEvent::kPlaying)
        currentList_->runTaskAt(currentList_->getCurrentIndex(), false);
}

void CVMusicPlaylistManager::unlikeCurrentSong() {
    if (CVMusic* current = getCurrentMusic())
        CVNetWork::getInstance()->requestGatu(kUnlikeApi, {{"songIds", current->songId}}, nullptr);
    // Removed only after the request has taken the songId, since another song may be current
    // afterwards. The removal does not depend on how the request ends, and playback goes on as in
    // removeAtIndex.
    removeAtIndex(getCurrentIndex());
}
