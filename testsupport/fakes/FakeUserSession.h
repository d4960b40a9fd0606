// The user session as a test drives it: a user id, favourite songs and collects held in memory, the
// observers told of each change the way the user centre tells them (the whole pass under the
// observers' lock, which the observers may take again), and every update recorded.
#pragma once

#include <rapidjson/document.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "CVJson.h"
#include "UserSession.h"

namespace fakes {

class FakeUserSession : public UserSession {
public:
    // ---- the user ----
    std::string getUserIdOrEmpty() override {
        std::lock_guard hold(lock_);
        return userId_;
    }
    void setUserId(const std::string& id) override {
        std::lock_guard hold(lock_);
        userId_ = id;
    }
    void clear() override {
        {
            std::lock_guard hold(lock_);
            ++clears;
            userId_.clear();
        }
    }
    // A sign-in and a sign-out as the user centre tells them: the observers hear that the user changed.
    void signIn(const std::string& id) {
        setUserId(id);
        tell([&](UserCenterDelegate* d) { d->onUserChanged(0, id); });
    }
    void signOut() {
        {
            std::lock_guard hold(lock_);
            userId_.clear();
            favorites_.clear();
        }
        tell([](UserCenterDelegate* d) { d->onUserChanged(0, std::string()); });
    }
    std::string getUserInfoJson() override {
        std::lock_guard hold(lock_);
        return userInfoJson;
    }
    std::string getCircleAvatarUrl(int, int) override { return avatarUrl; }
    std::string getNickName() override { return nickName; }

    // ---- what a sign-in's replies set, recorded as JSON text ----
    void setUserInfo(const rapidjson::Value& info) override { record(userInfos, text(info)); }
    void setCollectedCollects(const rapidjson::Value& collects) override {
        record(collected, text(collects));
    }
    void setCreatedCollects(const rapidjson::Value& collects) override { record(created, text(collects)); }

    // ---- favourite songs: replaced by a sync, changed by the song actions ----
    void setFavoriteSongs(std::shared_ptr<std::vector<std::string>> songIds) override {
        {
            std::lock_guard hold(lock_);
            favoriteSongs.push_back(songIds ? *songIds : std::vector<std::string>{});
            favorites_.clear();
            if (songIds) favorites_.insert(songIds->begin(), songIds->end());
        }
        tell([](UserCenterDelegate* d) { d->onSongFavoriteChanged(0, std::string()); });
    }
    std::vector<std::string> getFavoriteSongIds() override {
        std::lock_guard hold(lock_);
        return {favorites_.begin(), favorites_.end()};
    }
    // Only a signed-in user has favourites.
    bool isFavoriteSong(const std::string& songId) override {
        std::lock_guard hold(lock_);
        return !userId_.empty() && favorites_.count(songId) > 0;
    }
    void addFavoriteSong(const std::string& songId) override {
        {
            std::lock_guard hold(lock_);
            if (userId_.empty()) return;
            favorites_.insert(songId);
        }
        tell([&](UserCenterDelegate* d) { d->onSongFavoriteChanged(1, songId); });
    }
    void removeFavoriteSong(const std::string& songId) override {
        {
            std::lock_guard hold(lock_);
            favorites_.erase(songId);
        }
        tell([&](UserCenterDelegate* d) { d->onSongFavoriteChanged(2, songId); });
    }

    // ---- collects and albums: the lists are the test's, each change recorded and told ----
    std::vector<CreatedCollect> getCreatedCollects() override { return createdCollects; }
    std::vector<CreatedCollect> getCollectedCollects() override { return collectedCollects; }
    std::string getCollectLogo(const std::string& collectId) override {
        for (const auto* list : {&createdCollects, &collectedCollects})
            for (const CreatedCollect& c : *list)
                if (c.id == collectId) return c.logoUrl;
        return std::string();
    }
    void removeCreatedCollect(const std::string& id) override {
        change("removeCreatedCollect:" + id,
               [&](UserCenterDelegate* d) { d->onCreatedCollectsChanged(2, id); });
    }
    void removeFavoriteCollect(const std::string& id) override {
        change("removeFavoriteCollect:" + id,
               [&](UserCenterDelegate* d) { d->onCollectFavoriteChanged(2, id); });
    }
    void addFavoriteCollect(const std::string& id) override {
        change("addFavoriteCollect:" + id,
               [&](UserCenterDelegate* d) { d->onCollectFavoriteChanged(1, id); });
    }
    void addCreatedCollect(const std::string& id, const std::string& title,
                           const std::string& logo) override {
        change("addCreatedCollect:" + id + "|" + title + "|" + logo,
               [&](UserCenterDelegate* d) { d->onCreatedCollectsChanged(1, id); });
    }
    void updateCreatedCollect(const std::string& id, const std::string& title,
                              const std::string& logo) override {
        change("updateCreatedCollect:" + id + "|" + title + "|" + logo,
               [&](UserCenterDelegate* d) { d->onCreatedCollectsChanged(3, id); });
    }
    void addFavoriteAlbum(const std::string& id) override {
        change("addFavoriteAlbum:" + id, [&](UserCenterDelegate* d) { d->onAlbumFavoriteChanged(1, id); });
    }
    void removeFavoriteAlbum(const std::string& id) override {
        change("removeFavoriteAlbum:" + id, [&](UserCenterDelegate* d) { d->onAlbumFavoriteChanged(2, id); });
    }

    // ---- observers ----
    void addWindow(HWND window) override {
        std::lock_guard hold(lock_);
        windows.push_back(window);
    }
    void addDelegate(UserCenterDelegate* delegate) override {
        std::lock_guard hold(delegatesLock_);
        if (std::find(delegates_.begin(), delegates_.end(), delegate) == delegates_.end())
            delegates_.push_back(delegate);
    }
    void removeDelegate(UserCenterDelegate* delegate) override {
        std::lock_guard hold(delegatesLock_);
        delegates_.erase(std::remove(delegates_.begin(), delegates_.end(), delegate), delegates_.end());
    }
    std::vector<UserCenterDelegate*> delegates() {
        std::lock_guard hold(delegatesLock_);
        return delegates_;
    }
    size_t delegateCount() {
        std::lock_guard hold(delegatesLock_);
        return delegates_.size();
    }
    // One notification pass over the observers registered, under the observers' lock (an observer
    // removed during the pass is not called after).
    void tell(const std::function<void(UserCenterDelegate*)>& call) {
        std::lock_guard hold(delegatesLock_);
        const std::vector<UserCenterDelegate*> pass = delegates_;
        for (UserCenterDelegate* delegate : pass)
            if (std::find(delegates_.begin(), delegates_.end(), delegate) != delegates_.end()) call(delegate);
    }

    // Set by the test.
    std::string userInfoJson;
    std::string avatarUrl;
    std::string nickName;
    std::vector<CreatedCollect> createdCollects;
    std::vector<CreatedCollect> collectedCollects;
    // Recorded; read by the test on the main thread after pumping.
    int clears = 0;
    std::vector<std::string> userInfos, collected, created;
    std::vector<std::vector<std::string>> favoriteSongs;
    // The collect and album changes: "addFavoriteCollect:42", "addCreatedCollect:7|title|logo", ...
    std::vector<std::string> changes;
    std::vector<HWND> windows;

private:
    static std::string text(const rapidjson::Value& value) { return jsonToString(value); }
    void record(std::vector<std::string>& list, std::string value) {
        std::lock_guard hold(lock_);
        list.push_back(std::move(value));
    }
    void change(std::string entry, const std::function<void(UserCenterDelegate*)>& call) {
        record(changes, std::move(entry));
        tell(call);
    }

    std::recursive_mutex lock_;  // the user, favourites and records
    std::string userId_;
    std::set<std::string> favorites_;
    std::recursive_mutex delegatesLock_;
    std::vector<UserCenterDelegate*> delegates_;  // each once, in the order of registration
};

}  // namespace fakes
