// The observer of the user centre (the signed-in user, favourites and collects). Every operation gets the
// kind of change (0 the whole set replaced, or the user set or cleared; 1 added; 2 removed; 3 updated)
// and the id concerned, and is called on the thread that made the change, with the centre's delegates
// lock held for the whole pass: a delegate must not add or remove delegates from inside a call.
#pragma once

#include <string>

class UserCenterDelegate {
public:
    virtual ~UserCenterDelegate() = default;
    virtual void onUserChanged(int change, std::string userId) {
        (void)change;
        (void)userId;
    }
    virtual void onSongFavoriteChanged(int change, std::string songId) {
        (void)change;
        (void)songId;
    }
    virtual void onCollectFavoriteChanged(int change, std::string collectId) {
        (void)change;
        (void)collectId;
    }
    virtual void onCreatedCollectsChanged(int change, std::string collectId) {
        (void)change;
        (void)collectId;
    }
    virtual void onAlbumFavoriteChanged(int change, std::string albumId) {
        (void)change;
        (void)albumId;
    }
    virtual void onUserIdChanged(int change, std::string userId) {
        (void)change;
        (void)userId;
    }
};
