// One play list of the playlist manager ("main" or "roam"): a task queue of player tasks, one per song,
// whose current index is the song being played and whose order mode is the play mode. It fills itself
// through the library, and keeps its songs, index and mode in the local database.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "CVMusicFecthCallback.h"
#include "CVMusicRequireItem.h"
#include "CVTaskQueen.h"

class AudioPlayer;
class CVMusic;
class CVMusicOperationHandler;
class CVMusicPlayer;
class CVMusicPlaylistManager;

// The songs of the list that may play: songs listenable at "l" or lower, and expired ones (their task
// fetches them again). Songs dropped before *index lower it; an index outside the kept songs becomes 0.
// When the song at *index is present, not expired and may not play, the result is empty.
std::vector<CVMusic*> filterPlayableMusics(const std::vector<CVMusic*>& musics, int* index);

// Main thread only: the manager, the library's answers and the tasks it runs inline all use it there.
// The request fields have no lock of their own.
class CVPlayListQueen : public CVTaskQueen, public CVMusicFecthCallback {
public:
    using Options = std::map<std::wstring, std::wstring>;
    // What saveToLocal writes; one call is one transaction.
    enum SaveFlags { kSaveRows = 1, kSaveIndex = 2, kSaveMode = 4, kSaveAll = 7 };

    // manager: the owner, asked to switch to this list when an answer says so; may be null (then the
    // list never switches and always counts as current).
    CVPlayListQueen(std::wstring id, AudioPlayer* player, CVMusicPlaylistManager* manager);
    // Cancels the request in flight; tasks still held elsewhere forget this queue.
    ~CVPlayListQueen() override;

    const std::wstring& getId() const { return id_; }
    std::vector<CVMusic*> getMusics();
    std::shared_ptr<CVMusicPlayer> getCurrentPlayer();

    // true: the current song is loaded into the engine without playing; false: it stops.
    void setActive(bool active);
    // Sets and saves the play mode.
    void setMode(int mode) override;

    // position: an index to insert before, kAppend or kAfterCurrent. A song already in the list moves
    // to its new place; the current song keeps its task. One notification and one save.
    void insertMusics(const std::vector<CVMusic*>& musics, int position);
    // Replaces every song; with play the song at index starts (index < 0: a random one in random mode,
    // else the first), without it the cursor moves there and its song is loaded. Saved once, at the end.
    void setMusicsAndPlay(const std::vector<CVMusic*>& musics, int index, bool play, int radioValue);

    // The library answers at once (inside the call) or later on the main thread; only the latest
    // request's answer is applied. The radio value goes with the songs when they replace the list.
    // The handler hears one answer: a result, an error, or that the request ended without either (a
    // later request, a failed or empty fetch, no items, the list gone).
    void requireMusicsToInsert(std::vector<CVMusicRequireItem> items, int position, bool flag,
                               CVMusicOperationHandler* handler);
    void requireMusicsToReplace(std::vector<CVMusicRequireItem> items, int index, bool play,
                                bool switchOnAnswer, CVMusicOperationHandler* handler, const Options* options,
                                int radioValue = -1);
    void cancelRequest();
    // True from a request that the library will answer later until its answer (or failure) arrives.
    bool isRequestPending() const { return pending_; }

    // Reads the stored songs, index and mode back and replaces the list with them, without playing; a
    // list that an earlier run kept beside the database, for want of storing it, takes their place.
    void loadFromLocal();
    // One transaction of the hub's database; nothing before the hub has one. When the database does not
    // take it, the whole list is kept beside the database until a save succeeds.
    void saveToLocal(int flags);

    int getRadioValue() const { return radioValue_; }
    void setRadioValue(int radioValue) { radioValue_ = radioValue; }

    void onMusicsFetchedAt(int requestId, std::vector<CVMusic*> musics, int index, bool ok) override;
    void onMusicsFetched(int requestId, std::vector<CVMusic*> musics, bool ok) override;
    void onFetchFailed() override;

    void notifyTasksChanged() override;
    void notifyCurrentIndexChanged() override;

private:
    enum class RequestKind { kInsert = 0, kReplace = 2 };
    // What a request remembers until its answer.
    struct Request {
        RequestKind kind;
        int index;  // the start index of a replace, the position of an insert
        bool play;
        bool switchOnAnswer;
        CVMusicOperationHandler* handler;
        int radioValue;
    };

    // Saves are held while one change runs in several steps, and made once when it ends.
    class SaveHold {
    public:
        explicit SaveHold(CVPlayListQueen& list) : list_(list) { ++list_.saveHolds_; }
        ~SaveHold();
        SaveHold(const SaveHold&) = delete;
        SaveHold& operator=(const SaveHold&) = delete;

    private:
        CVPlayListQueen& list_;
    };

    void sendRequest(const Request& request, std::vector<CVMusicRequireItem> items, const Options* options,
                     int libraryIndex);
    void save(int flags);
    // Writes the whole list (songs, index, mode) into its kept file; false when it cannot be written.
    bool keepWhole();
    // The list kept by an earlier run, when there is a usable one.
    bool readKept(std::vector<CVMusicRequireItem>& items, int& index, int& mode);
    // The stored handler answers once and is forgotten.
    CVMusicOperationHandler* takeHandler();
    // Tells a handler that its request ended unanswered (a null one is left alone).
    static void abandon(CVMusicOperationHandler* handler, RequestKind kind);
    void answerNoPlayable(const std::vector<CVMusic*>& musics, int index, int operation);
    bool isCurrentList() const;

    const std::wstring id_;
    AudioPlayer* player_;
    CVMusicPlaylistManager* manager_;

    CVMusicOperationHandler* handler_ = nullptr;
    bool switchOnAnswer_ = false;
    bool play_ = false;
    int index_ = 0;
    RequestKind kind_ = RequestKind::kReplace;
    int requestId_ = 0;
    bool pending_ = false;
    int requestRadioValue_ = -1;
    bool busy_ = false;
    int radioValue_ = -1;

    int saveHolds_ = 0;
    int heldFlags_ = 0;
    // What the last saves could not store, written again by the next save (so the database that works
    // again gets the whole list); the songs as stored and as last tried, by a digest of their rows.
    int unsavedFlags_ = 0;
    uint64_t storedRows_ = kNoRows;
    uint64_t triedRows_ = kNoRows;
    // The list has a kept file; a list kept by an earlier run is on its way back in (its songs asked of
    // the library), so that its file is neither replaced by the list still empty nor removed before the
    // database holds it.
    bool kept_ = false;
    bool restoring_ = false;
    static constexpr uint64_t kNoRows = 0xcbf29ce484222325ull;  // the digest of an empty list
};
