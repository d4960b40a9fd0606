// The owner of the play lists ("main", the user's queue, and "roam", fed by a radio or by songs similar
// to a seed song) and the one place through which the views, the bridge, the radio and the user actions
// play music: it moves on when a song completes or cannot play, forwards list changes to its delegates, keeps
// the roam list filled and remembers the current list across runs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "CVLock.h"
#include "CVMusicFecthCallback.h"
#include "CVMusicPlaylistManagerBase.h"
#include "CVMusicRequireItem.h"
#include "CVTaskQueenDelegate.h"
#include "audio/AbsAudioPlayerListener.h"

class AudioPlayer;
class CVMusicPlaylistManagerDelegate;
class CVPlayListQueen;

// Main thread only: the views, the bridge's posted calls, the engine's posted events and the library's
// answers all arrive there. The lock guards only the delegate list; delegates are called without it.
class CVMusicPlaylistManager : public AbsAudioPlayerListener,
                               public CVTaskQueenDelegate,
                               public CVMusicFecthCallback,
                               public CVMusicPlaylistManagerBase {
public:
    static constexpr const wchar_t* kMainList = L"main";
    static constexpr const wchar_t* kRoamList = L"roam";
    static constexpr const char* kUnlikeApi = "gatu.ruvarira.fav.songfavoriteservice.unlikesong";

    // Has the hub make the manager over the process-wide player on its first use.
    static void install();
    // The hub's manager; null while none is installed.
    static CVMusicPlaylistManager* shared();

    // player: the engine binding it listens to and hands to every task; may be null (nothing plays).
    explicit CVMusicPlaylistManager(AudioPlayer* player);
    ~CVMusicPlaylistManager() override;

    CVMusicPlaylistManager(const CVMusicPlaylistManager&) = delete;
    CVMusicPlaylistManager& operator=(const CVMusicPlaylistManager&) = delete;

    // The delegate hears the current state at once (flag 0).
    void addDelegate(CVMusicPlaylistManagerDelegate* delegate);
    void removeDelegate(CVMusicPlaylistManagerDelegate* delegate);

    CVPlayListQueen* getOrCreateList(const std::wstring& name);
    // Null for a name no list has.
    CVPlayListQueen* getList(const std::wstring& name);
    CVPlayListQueen* getCurrentList() const { return currentList_; }
    std::wstring getCurrentListName() const { return currentListName_; }
    void switchToList(const std::wstring& name);
    void exitRoam();

    // Restores both lists, then the current list; once, after the library has loaded.
    void load() override;
    // Stores which list is current; a name the database does not take is kept beside it until it does.
    void saveCurrentListName();

    // Replaces the named list (the current one when null) once the library has the songs; a list other
    // than the current one becomes current when its songs arrive.
    void playSongIds(const std::vector<std::string>& songIds, int startIndex, bool play,
                     const wchar_t* listName, CVMusicOperationHandler* handler,
                     const Options* options) override;
    void playSongIdsInList(const std::vector<CVMusicRequireItem>& items, int startIndex, bool play,
                           const wchar_t* listName, CVMusicOperationHandler* handler, const Options* options);
    // Ids the library does not hold are skipped; with none left nothing changes.
    void playLocalAudioIds(const std::vector<std::string>& localIds, int startIndex, bool play);
    // Insert into the current list: -1 appends, -3 places after the current song.
    void setSongIds(const std::vector<std::string>& songIds, int position, bool flag,
                    CVMusicOperationHandler* handler);
    void setSongIdsToQueue(const std::vector<CVMusicRequireItem>& items, int position, bool flag,
                           CVMusicOperationHandler* handler);
    void setLocalAudioIds(const std::vector<std::string>& localIds, int position, bool flag,
                          CVMusicOperationHandler* handler);
    // A radio's songs become the roam list and play; the radio value goes with them.
    void playRoamSongs(const std::vector<std::string>& songIds, int startIndex, bool flag,
                       const wchar_t* listName, int radioValue) override;
    // Songs similar to the current one become the roam list.
    void requestRoamSongs();
    // Every list's songs are fetched again.
    void refreshAllLists();

    // The current list.
    void play();
    void playAtIndex(int index);
    void pause();
    void playNext();
    void playPrevious();
    void seekCurrent(int64_t positionMs);
    void changeCurrentQuality(const std::string& quality, CVMusicOperationHandler* handler);
    void setPlayMode(int mode);
    int getPlayMode();
    int getCurrentIndex();
    CVMusic* getCurrentMusic() override;
    std::string getCurrentQuality();
    std::vector<CVMusic*> getMusicList();
    void moveItem(int from, int to);
    void clearList();
    // The successor of a removed current song starts only while the player was playing.
    void removeAtIndex(int index);
    void unlikeCurrentSong();

    // The code of the last player event (initially 3, completed).
    int getPlayerState() const { return playerState_; }

    // Who is asked for songs when a radio-fed roam list runs short (the radio by default; tests record).
    using RadioRequest = std::function<void(int radioValue)>;
    void setRadioRequest(RadioRequest request) { radioRequest_ = std::move(request); }

    // A list's replace request was answered or failed.
    void onReplaceSettled(CVPlayListQueen* list);

    void onAudioEvent(int code) override;
    void onTaskRemoved(CVTaskQueen* queue, const std::shared_ptr<CVTask>& task) override;
    void onTaskStateChanged(CVTaskQueen* queue, const std::shared_ptr<CVTask>& task, int oldState) override;
    void onTasksChanged(CVTaskQueen* queue, const std::vector<std::shared_ptr<CVTask>>& tasks,
                        int currentIndex) override;
    void onCurrentIndexChanged(CVTaskQueen* queue, int currentIndex) override;
    void onMusicsFetched(int requestId, std::vector<CVMusic*> musics, bool ok) override;
    void onFetchFailed() override;

private:
    // The kept file of the current list's name.
    static std::filesystem::path currentListFile();
    void replaceList(const std::vector<CVMusicRequireItem>& items, int startIndex, bool play,
                     const wchar_t* listName, CVMusicOperationHandler* handler, const Options* options,
                     int radioValue);
    void refillRoamList();
    // The current song could not play: the user hears of it, and the list moves on as its mode says
    // without trying that song again at once.
    void moveOnAfterFailure();
    void notifyListChanged(CVPlayListQueen* list, int flag);
    void notifyListSwitched();
    std::vector<CVMusicPlaylistManagerDelegate*> delegatesCopy();
    bool isListening(CVMusicPlaylistManagerDelegate* delegate);
    bool removeFromList(CVTaskQueen* queue, int index);

    AudioPlayer* player_;
    std::vector<CVMusicPlaylistManagerDelegate*> delegates_;  // guarded by lock_
    CVLock lock_;
    int similarRequestId_ = 0;
    std::string seedSongId_;
    bool similarRefillPending_ = false;
    bool refillEnabled_ = false;
    bool awaitingRoamFill_ = false;
    std::map<std::wstring, std::unique_ptr<CVPlayListQueen>> lists_;
    CVPlayListQueen* currentList_ = nullptr;
    std::wstring currentListName_;
    // The current list's name has a kept file (see KeptLists).
    bool currentKept_ = false;
    int playerState_ = 3;
    // Songs that failed in a row: since one played (to its end, or for a while before it broke) or the
    // user chose what to play.
    int failedInARow_ = 0;
    RadioRequest radioRequest_;
};
