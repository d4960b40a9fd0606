// The task that plays one song of a play queue: it turns the song record into a playable item (its local
// file, a per-item cache file of an earlier play, or the URL of the listen file of the chosen quality),
// fetches the record again when its listen files have expired, asks for a sign-in when a quality needs
// one, hands the item to the engine binding and reports plays to the service.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "CVMusicFecthCallback.h"
#include "CVNotificationCenterTool.h"
#include "CVNotificationDelegate.h"
#include "CVTask.h"
#include "audio/CVPlayItem.h"

class AudioPlayer;
class CVMusic;
class CVMusicOperationHandler;
class CVTaskQueen;

// Main thread only (the play queues run their tasks inline there). Held through std::shared_ptr by its
// queue. Answers from outside (the library's fetch answers, the sign-in answer) act only while the task
// is its queue's current task, and stop and the destructor cancel what is still pending.
class CVMusicPlayer : public CVTask, public CVMusicFecthCallback, public CVNotificationDelegate {
public:
    // Removes the task at the index of the queue, answering whether it did: the playlist manager installs
    // it for the queues it manages. Without it, or when it answers false, the queue removes the task itself.
    using QueueRemoval = std::function<bool(CVTaskQueen* queue, int index)>;
    static void setQueueRemoval(QueueRemoval removal);

    // song: owned by the library, never null. player: may be null (nothing plays).
    CVMusicPlayer(CVMusic* song, AudioPlayer* player);
    ~CVMusicPlayer() override;

    // Sends the play report "1" and plays the song from its start in the settings' quality or lower.
    void run() override;
    // The engine stops; a pending fetch and a pending sign-in are let go. The task's state stays.
    void stop() override;
    void pause() override;
    // Sends the play report "120", then finishes (the queue moves on).
    void finish() override;

    void seek(int64_t positionMs);
    // Plays the song again at that quality exactly, from the current position; the handler hears the
    // outcome once. A quality the user may not play signs in first when nobody is signed in.
    void changeQuality(const std::string& quality, CVMusicOperationHandler* handler);
    // Loads the song into the engine without starting it.
    void setup();

    CVMusic* getMusic() const { return song_; }
    // The quality the task plays or last played.
    std::string getQuality() const { return chosenQuality_; }

    // The item for the song at the quality (empty: the settings' quality), or none: then a re-fetch, a
    // sign-in or an answer to the handler (error types 0 to 4) says why.
    std::optional<CVPlayItem> resolvePlayItem(const std::string& quality, bool orLower,
                                              CVMusicOperationHandler* handler, bool askLogin);

    void onMusicsFetched(int requestId, std::vector<CVMusic*> musics, bool ok) override;
    void onFetchFailed() override;
    void onSubscribedNotification(const std::string& name, intptr_t argument) override;

private:
    void prepare(const std::string& quality, bool play, bool orLower, CVMusicOperationHandler* handler,
                 bool askLogin);
    void loadIntoEngine();
    // False, asking nothing, when this count already re-fetched once.
    bool refetchMusic();
    void cancelPending();
    void reportPlay(const std::string& startPoint);
    bool isCurrentTask();
    void removeFromQueueLater();
    // Answers the handler and forgets it when it is the stored one: a one-shot handler frees itself.
    void answerResult(CVMusicOperationHandler* handler);
    void answerError(CVMusicOperationHandler* handler, int type);

    CVMusic* song_;
    AudioPlayer* player_;
    int requestId_ = 0;
    std::string chosenQuality_;
    std::string requestedQuality_;
    bool orLower_ = true;
    bool play_ = false;
    bool pendingPrepare_ = false;
    CVMusicOperationHandler* handler_ = nullptr;
    // Set by the re-fetch that a call from outside (run, setup, changeQuality, a sign-in) led to; the
    // answer to it may not fetch again.
    bool refetched_ = false;
    CVNotificationCenterTool subscriptions_;
};
