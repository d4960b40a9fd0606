// The signed-in user as the layers read and change it: the id, the record, the favourites and the
// collects, and the observers told of each change. The user centre answers it once the program has
// registered it at start-up; until then a headless stand-in answers: nobody is signed in, no list has
// anything, and only a completed sign-in's user id is kept.
#pragma once

#include <rapidjson/document.h>

#include <memory>
#include <string>
#include <vector>

#include "UserCenterDelegate.h"
#include "WinBase.h"

// A song list the signed-in user created (or favourited): its id (ANSI), its name (UTF-8) and its
// picture's address.
struct CreatedCollect {
    std::string id;
    std::string name;
    std::string logoUrl = {};
};

class UserSession {
public:
    virtual ~UserSession() = default;

    // The user centre's copy of the current user id, taken under its lock: any thread may ask. Empty
    // while nobody is signed in.
    virtual std::string getUserIdOrEmpty() = 0;
    // The user centre's user id, set by a completed sign-in (main thread).
    virtual void setUserId(const std::string& userId) = 0;
    // Signs the user centre's user out (id, information, favourites, collects) and tells its listeners.
    virtual void clear() = 0;
    // The "getuserinfobyuserid" reply's data object; the user centre builds its user record from it.
    virtual void setUserInfo(const rapidjson::Value& userInfo) { (void)userInfo; }
    // JSON arrays of collect objects: the collects the user favourited, and those the user created.
    virtual void setCollectedCollects(const rapidjson::Value& collects) { (void)collects; }
    virtual void setCreatedCollects(const rapidjson::Value& collects) { (void)collects; }
    virtual void setFavoriteSongs(std::shared_ptr<std::vector<std::string>> songIds) { (void)songIds; }

    // What the windows read of the user centre; nobody signed in answers empty lists. Main thread.
    virtual std::vector<CreatedCollect> getCreatedCollects() { return {}; }
    virtual std::vector<CreatedCollect> getCollectedCollects() { return {}; }
    // The signed-in user's round avatar picture at the size, and nick name (UTF-8); empty when unknown.
    virtual std::string getCircleAvatarUrl(int width, int height) {
        (void)width, (void)height;
        return std::string();
    }
    virtual std::string getNickName() { return std::string(); }
    // The address of a created or favourited collect's logo; empty when unknown.
    virtual std::string getCollectLogo(const std::string& collectId) {
        (void)collectId;
        return std::string();
    }
    virtual std::vector<std::string> getFavoriteSongIds() { return {}; }
    // Makes the window a receiver of the user-change messages (1139 to 1144).
    virtual void addWindow(HWND) {}
    // The user's favourite songs and collects, as the song and collect actions change them (main
    // thread). Each change tells the user centre's listeners. By default nobody is signed in: no song is
    // a favourite and nothing changes.
    virtual bool isFavoriteSong(const std::string& songId) {
        (void)songId;
        return false;
    }
    virtual void addFavoriteSong(const std::string& songId) { (void)songId; }
    virtual void removeFavoriteSong(const std::string& songId) { (void)songId; }
    virtual void removeCreatedCollect(const std::string& collectId) { (void)collectId; }
    virtual void removeFavoriteCollect(const std::string& collectId) { (void)collectId; }
    // The user centre's observers: each delegate at most once. Once removeDelegate has returned, no call
    // of that delegate runs or will start (a pass under way on another thread finishes first). Without a
    // user centre nobody signs in, so the defaults keep no one and tell nothing.
    virtual void addDelegate(UserCenterDelegate* delegate) { (void)delegate; }
    virtual void removeDelegate(UserCenterDelegate* delegate) { (void)delegate; }
    // The current user's record as JSON text; empty while nobody is signed in.
    virtual std::string getUserInfoJson() { return std::string(); }
    // What the pages change on the server, mirrored in the user centre (main thread). Each tells the
    // user centre's listeners with its change (1 added, 2 removed, 3 updated) and the id. By default
    // nobody is signed in and nothing changes.
    virtual void addFavoriteCollect(const std::string& collectId) { (void)collectId; }
    virtual void addCreatedCollect(const std::string& collectId, const std::string& title,
                                   const std::string& logo) {
        (void)collectId;
        (void)title;
        (void)logo;
    }
    virtual void updateCreatedCollect(const std::string& collectId, const std::string& title,
                                      const std::string& logo) {
        (void)collectId;
        (void)title;
        (void)logo;
    }
    virtual void addFavoriteAlbum(const std::string& albumId) { (void)albumId; }
    virtual void removeFavoriteAlbum(const std::string& albumId) { (void)albumId; }
};

// The registered session, or the headless stand-in. Any thread may ask.
UserSession& userSession();
// Registers the session (null restores the stand-in). The caller keeps ownership and keeps it alive
// until it unregisters.
void setUserSession(UserSession* session);
