// A user's song and collect actions, each carried to the service by one gateway call: favourite and
// unfavourite a song, add a song to a collect, delete a collect, unfavourite a collect, play a collect.
// The reply updates the current user (through the user session), the collect listeners or the play
// list.
#pragma once

#include <rapidjson/document.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "CVGatuCallBack.h"
#include "UserActionHandlerAfterSuccess.h"

// One object serves one action: the caller makes it with new, calls one action and lets go. It frees
// itself after its reply or failure; an action that sends nothing (an empty id, no current song, no
// sign-in) frees it by a delete posted to the main thread, so the calling statement finishes first.
// Everything runs on the main thread.
class UserActionHelper : public UserActionHandlerAfterSuccess, public CVGatuCallBack {
public:
    // Told once, on the main thread, how a favourite or unfavourite ended: true when the service
    // confirmed the change, false when it refused, the request failed or nothing was sent.
    using Completion = std::function<void(bool done)>;

    UserActionHelper() = default;
    ~UserActionHelper() override;

    // Signed out: shows the modal login window first (owned by the mini player's window with fromMini)
    // and favourites the song only when a user signed in. An empty id sends nothing.
    void favoriteSong(const std::string& songId, bool fromMini, Completion completion = {});
    void doFavoriteSong(const std::string& songId);
    // No sign-in check: the request goes out regardless (an empty id sends nothing).
    void unFavoriteSong(const std::string& songId, Completion completion = {});
    // An empty song id adds the current song of the play list, when there is one with a service id.
    void collectSongs(const std::string& listId, const std::string& songId);
    void deleteCollect(const std::string& listId);
    // Plays the collect's songs when they arrive.
    void getCollectDetail(const std::string& listId);
    void unFavoriteCollect(const std::string& collectId);

    // With the flag clear, whether the current user's favourite songs hold the id; set, false.
    static bool isFavoriteSong(const std::string& songId, bool flag);

    // Repeats a favourite recorded while a sign-in was awaited; none is recorded today.
    void onActionSuccess() override;
    void onGatuSuccess(int32_t cellId, CVGatuCell* cell, const rapidjson::Value* data) override;
    void onGatuFailure(int32_t cellId, CVGatuCell* cell, std::string code, std::string message) override;

    // A reply that confirms a favourite change: its data holds, at any depth, the value true or the
    // text "true".
    static bool confirms(const rapidjson::Value* data);

private:
    struct PendingAction {
        int kind;  // 0: favourite the song
        std::string songId;
    };

    void releaseLater();

    std::unique_ptr<PendingAction> pendingAction_;  // never recorded today
    std::string songId_;                            // of the favourite or unfavourite request
    Completion completion_;                         // called once, at the latest when the helper goes
    bool done_ = false;                             // what the completion will be told
};
