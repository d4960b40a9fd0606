// The user centre's record and favourites, its observers, and the windows told of each change.
#include "UserCenter.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "CVJson.h"
#include "LoginManager.h"
#include "WinMessages.h"

namespace {

std::mutex clockLock;
UserCenter::Clock& clockSlot() {
    static auto* clock = new UserCenter::Clock;  // guarded by clockLock; never freed
    return *clock;
}

// An installed clock runs with clockLock held, so it must not call setClock or getVipExpireText:
// either would lock the same std::mutex again.
int64_t nowSeconds() {
    {
        std::lock_guard hold(clockLock);
        // An empty function counts as no clock, and the system time below is used.
        if (clockSlot()) return clockSlot()();
    }
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The id is "collectId", or "listId" when that is missing or empty, as the music library reads it.
CreatedCollect collectOf(const rapidjson::Value& json) {
    CreatedCollect collect{getJsonString(json, "collectId"), getJsonString(json, "collectName"),
                           getJsonString(json, "collectLogo")};
    if (collect.id.empty()) collect.id = getJsonString(json, "listId");
    return collect;
}

// Keeps the reply's order and any duplicates; anything but an array gives an empty list.
std::vector<CreatedCollect> createdCollectsOf(const rapidjson::Value& array) {
    std::vector<CreatedCollect> collects;
    if (!array.IsArray()) return collects;
    for (const auto& element : array.GetArray()) collects.push_back(collectOf(element));
    return collects;
}

// Finds the first entry with the id, or end(). The iterator points into the caller's list, so
// callers use it only while they hold dataLock_.
auto findCollect(std::vector<CreatedCollect>& collects, const std::string& id) {
    return std::find_if(collects.begin(), collects.end(),
                        [&](const CreatedCollect& c) { return c.id == id; });
}

}  // namespace

WindowNotifier& WindowNotifier::sharedInstance() {
    static WindowNotifier notifier;
    return notifier;
}

// Duplicates are not filtered: a window added twice gets each message twice.
void WindowNotifier::addWindow(HWND window) {
    std::lock_guard hold(lock_);
    windows_.push_back(window);
}

// Returns how many windows were registered at the time of the copy, not how many posts succeeded.
size_t WindowNotifier::postToAll(UINT message) {
    std::vector<HWND> windows;
    {
        std::lock_guard hold(lock_);
        windows = windows_;
    }
    // Posted without the lock and without parameters: the message says only what kind of thing
    // changed, and the window has to read the new state itself.
    for (HWND window : windows) PostMessageW(window, message, 0, 0);
    return windows.size();
}

void WindowNotifier::resetForTests() {
    std::lock_guard hold(lock_);
    windows_.clear();
}

UserCenter& UserCenter::sharedInstance() {
    static UserCenter center;
    return center;
}

// An empty function brings back the system time.
void UserCenter::setClock(Clock clock) {
    std::lock_guard hold(clockLock);
    clockSlot() = std::move(clock);
}

// Tells the delegates first, synchronously on the calling thread, then posts the message to the
// windows. The change is 0 when the whole value was replaced or cleared, 1 for added, 2 for
// removed and 3 for updated. Callers must have released dataLock_ before, so that a delegate can
// read the new state through the getters.
void UserCenter::notify(Operation operation, int change, const std::string& id, UINT message) {
    {
        // Held through all the calls, so a removeDelegate on another thread waits until the pass
        // is over and its delegate is not called after it returns.
        std::lock_guard hold(delegatesLock_);
        // The pass walks a copy, because a delegate that adds or removes one would otherwise
        // invalidate the iteration. One added meanwhile first hears the next change.
        const std::vector<UserCenterDelegate*> pass = delegates_;
        for (UserCenterDelegate* delegate : pass) {
            // One removed during the pass (by itself or by an earlier one) is not called any more.
            if (std::find(delegates_.begin(), delegates_.end(), delegate) == delegates_.end()) continue;
            (delegate->*operation)(change, std::string(id));
        }
    }
    // Zero stands for no window message. The post comes after delegatesLock_ is released.
    if (message != 0) WindowNotifier::sharedInstance().postToAll(message);
}

std::string UserCenter::getUserIdOrEmpty() {
    std::lock_guard hold(dataLock_);
    return userId_;
}

// Observers are told even when the id is the same as before.
void UserCenter::setUserId(const std::string& userId) {
    {
        std::lock_guard hold(dataLock_);
        userId_ = userId;
    }
    notify(&UserCenterDelegate::onUserIdChanged, 0, userId);
}

void UserCenter::setUserInfo(std::unique_ptr<CVUserInfo> info) {
    if (!info) return;
    // Copied now, because the record is moved into info_ before the id is used.
    const std::string userId = info->userId;
    {
        std::lock_guard hold(dataLock_);
        info_ = std::move(info);
    }
    // The record is stored before the id is announced, so an observer of the id already reads the
    // new record. The order of calls is onUserIdChanged, onUserChanged, then the window message.
    setUserId(userId);
    notify(&UserCenterDelegate::onUserChanged, 0, userId, WindowNotifier::kUserSet);
}

void UserCenter::setUserInfo(const rapidjson::Value& json) {
    setUserInfo(std::make_unique<CVUserInfo>(json));
}

// The data is gone before anyone is told, so observers read empty values. They hear onUserChanged
// with an empty id; onUserIdChanged is not called here.
void UserCenter::clear() {
    forgetUser();
    notify(&UserCenterDelegate::onUserChanged, 0, std::string(), WindowNotifier::kUserCleared);
}

void UserCenter::resetForTests() { forgetUser(); }

// Everything goes under one lock, so no other thread finds the id gone but the favourites still
// there. Delegates and windows stay registered, and nobody is notified; that is left to the
// caller.
void UserCenter::forgetUser() {
    std::lock_guard hold(dataLock_);
    userId_.clear();
    info_.reset();
    favoriteSongs_.clear();
    collected_.clear();
    created_.clear();
}

std::string UserCenter::getUserInfoJson() {
    std::lock_guard hold(dataLock_);
    return info_ ? info_->json : std::string();
}

std::string UserCenter::getNickName() {
    std::lock_guard hold(dataLock_);
    return info_ ? info_->nickName : std::string();
}

// Without a record the level is 1, while a record whose level could not be read gives 0.
int UserCenter::getUserLevel() {
    std::lock_guard hold(dataLock_);
    return info_ ? info_->userLevel : 1;
}

// Cuts the avatar at the first '@' and appends the picture service's resize and circle parameters.
// "a.png@100w" with width 60 and radius 30 becomes
// "a.png?x-pix-process=image/resize,w_60/circle,r_30/format,png". Empty without a record.
std::string UserCenter::getCircleAvatarUrl(int width, int radius) {
    std::lock_guard hold(dataLock_);
    if (!info_) return std::string();
    const std::string& avatar = info_->avatar;
    const size_t at = avatar.find('@');
    // With nothing before the '@' there is no address to build on, so the text goes back
    // unchanged. Without an '@' the position is npos, and substr below keeps the whole text.
    if (at == 0) return avatar;
    return avatar.substr(0, at) + "?x-pix-process=image/resize,w_" + std::to_string(width) + "/circle,r_" +
           std::to_string(radius) + "/format,png";
}

// Copies the expiry under dataLock_ and releases it before asking the time, so this lock and
// clockLock are not held together. Empty without a record.
std::wstring UserCenter::getVipExpireText() {
    int64_t expire = 0;
    {
        std::lock_guard hold(dataLock_);
        if (!info_) return std::wstring();
        expire = info_->vipExpire;
    }
    // The expiry is in milliseconds and the clock in seconds; the integer division drops the
    // fraction of a second.
    const double remaining = static_cast<double>(expire / 1000) - static_cast<double>(nowSeconds());
    if (remaining > 0) {
        // A started day counts as a whole one: 86400 seconds left give 1 day, 86401 give 2.
        const auto days = static_cast<long long>(std::ceil(remaining / 60 / 60 / 24));
        return L"还有" + std::to_wstring(days) + L"天到期";
    }
    return L"今天到期";
}

// Reads the flag the member pointer selects. The null test must come first, since without a record
// there is nothing to dereference; the answer is then false.
bool UserCenter::flag(bool CVUserInfo::*member) {
    std::lock_guard hold(dataLock_);
    return info_ && (*info_).*member;
}

bool UserCenter::isSvip() { return flag(&CVUserInfo::svip); }
bool UserCenter::isMusician() { return flag(&CVUserInfo::musician); }
bool UserCenter::isOfficial() { return flag(&CVUserInfo::official); }
bool UserCenter::isTalent() { return flag(&CVUserInfo::talent); }
bool UserCenter::isStar() { return flag(&CVUserInfo::star); }
// Reads the vipTier bit of visits, not the record's vip text.
bool UserCenter::isVip() { return flag(&CVUserInfo::vipTier); }
bool UserCenter::isBundleVip() { return flag(&CVUserInfo::bundleVip); }
bool UserCenter::isListenVip() { return flag(&CVUserInfo::listenVip); }

// Replaces the whole list in the given order; the empty id tells observers that no single song is
// meant.
void UserCenter::setFavoriteSongs(const std::vector<std::string>& songIds) {
    {
        std::lock_guard hold(dataLock_);
        favoriteSongs_.assign(songIds.begin(), songIds.end());
    }
    notify(&UserCenterDelegate::onSongFavoriteChanged, 0, std::string(),
           WindowNotifier::kFavoriteSongsChanged);
}

// The newest song goes to the front. The list is not searched first, so adding an id twice stores
// it twice.
void UserCenter::addFavoriteSong(const std::string& songId) {
    {
        std::lock_guard hold(dataLock_);
        favoriteSongs_.push_front(songId);
    }
    notify(&UserCenterDelegate::onSongFavoriteChanged, 1, songId, WindowNotifier::kFavoriteSongsChanged);
}

// Erases only the first match. Observers are told even when the song was not in the list, unlike
// in removeFavoriteCollect.
void UserCenter::removeFavoriteSong(const std::string& songId) {
    {
        std::lock_guard hold(dataLock_);
        const auto it = std::find(favoriteSongs_.begin(), favoriteSongs_.end(), songId);
        if (it != favoriteSongs_.end()) favoriteSongs_.erase(it);
    }
    notify(&UserCenterDelegate::onSongFavoriteChanged, 2, songId, WindowNotifier::kFavoriteSongsChanged);
}

bool UserCenter::isFavoriteSong(const std::string& songId) {
    std::lock_guard hold(dataLock_);
    return std::find(favoriteSongs_.begin(), favoriteSongs_.end(), songId) != favoriteSongs_.end();
}

std::vector<std::string> UserCenter::getFavoriteSongIds() {
    std::lock_guard hold(dataLock_);
    return {favoriteSongs_.begin(), favoriteSongs_.end()};
}

void UserCenter::setCollectedCollects(const rapidjson::Value& collects) {
    // Parsed before taking dataLock_, so readers wait only for the move. A value that is not an
    // array empties the list.
    std::vector<CreatedCollect> list = createdCollectsOf(collects);
    {
        std::lock_guard hold(dataLock_);
        collected_ = std::move(list);
    }
    notify(&UserCenterDelegate::onCollectFavoriteChanged, 0, std::string(),
           WindowNotifier::kCollectedCollectsChanged);
}

// Only the id is known here, so collected_ is not touched. Observers hear the addition at once,
// when getCollectedCollects does not show it yet; the requested list then arrives through
// setCollectedCollects as change 0. If that request fails, the list stays as it was.
void UserCenter::addFavoriteCollect(const std::string& collectId) {
    notify(&UserCenterDelegate::onCollectFavoriteChanged, 1, collectId,
           WindowNotifier::kCollectedCollectsChanged);
    LoginManager::getInstance()->fetchFavorites();
}

void UserCenter::removeFavoriteCollect(const std::string& collectId) {
    bool removed = false;
    {
        std::lock_guard hold(dataLock_);
        const auto it = findCollect(collected_, collectId);
        if (it != collected_.end()) {
            collected_.erase(it);
            removed = true;
        }
    }
    // An id that was not in the list changes nothing and is not announced. The result is carried
    // out of the block so that the observers run without dataLock_.
    if (removed)
        notify(&UserCenterDelegate::onCollectFavoriteChanged, 2, collectId,
               WindowNotifier::kCollectedCollectsChanged);
}

std::vector<CreatedCollect> UserCenter::getCollectedCollects() {
    std::lock_guard hold(dataLock_);
    return collected_;
}

// Works like setCollectedCollects, on the user's own collects and with their own operation and
// message.
void UserCenter::setCreatedCollects(const rapidjson::Value& collects) {
    std::vector<CreatedCollect> list = createdCollectsOf(collects);
    {
        std::lock_guard hold(dataLock_);
        created_ = std::move(list);
    }
    notify(&UserCenterDelegate::onCreatedCollectsChanged, 0, std::string(),
           WindowNotifier::kCreatedCollectsChanged);
}

// A new collect goes to the front, without a check for an entry with the same id.
void UserCenter::addCreatedCollect(const std::string& id, const std::string& name, const std::string& logo) {
    {
        std::lock_guard hold(dataLock_);
        created_.insert(created_.begin(), CreatedCollect{id, name, logo});
    }
    notify(&UserCenterDelegate::onCreatedCollectsChanged, 1, id, WindowNotifier::kCreatedCollectsChanged);
}

// Observers and windows are told even when no entry had the id.
void UserCenter::removeCreatedCollect(const std::string& collectId) {
    {
        std::lock_guard hold(dataLock_);
        const auto it = findCollect(created_, collectId);
        if (it != created_.end()) created_.erase(it);
    }
    notify(&UserCenterDelegate::onCreatedCollectsChanged, 2, collectId,
           WindowNotifier::kCreatedCollectsChanged);
}

// Changes name and logo in place, so the collect keeps its position. An unknown id adds nothing,
// but change 3 is still announced.
void UserCenter::updateCreatedCollect(const std::string& id, const std::string& name,
                                      const std::string& logo) {
    {
        std::lock_guard hold(dataLock_);
        const auto it = findCollect(created_, id);
        if (it != created_.end()) {
            it->name = name;
            it->logoUrl = logo;
        }
    }
    notify(&UserCenterDelegate::onCreatedCollectsChanged, 3, id, WindowNotifier::kCreatedCollectsChanged);
}

std::vector<CreatedCollect> UserCenter::getCreatedCollects() {
    std::lock_guard hold(dataLock_);
    return created_;
}

// Searches the created collects before the collected ones, so the created entry wins when an id is
// in both. The first match ends the search even if its logo is empty; an unknown id also gives an
// empty text.
std::string UserCenter::getCollectLogo(const std::string& collectId) {
    std::lock_guard hold(dataLock_);
    for (auto* list : {&created_, &collected_}) {
        const auto it = findCollect(*list, collectId);
        if (it != list->end()) return it->logoUrl;
    }
    return std::string();
}

// Stores nothing: the change is only passed on to the delegates.
void UserCenter::addFavoriteAlbum(const std::string& albumId) {
    notify(&UserCenterDelegate::onAlbumFavoriteChanged, 1, albumId);
}

void UserCenter::removeFavoriteAlbum(const std::string& albumId) {
    notify(&UserCenterDelegate::onAlbumFavoriteChanged, 2, albumId);
}

// Null and an already registered delegate are ignored, so each is called once per change, in order
// of registration. Only the pointer is kept: the delegate must be removed before it is destroyed.
void UserCenter::addDelegate(UserCenterDelegate* delegate) {
    if (!delegate) return;
    std::lock_guard hold(delegatesLock_);
    if (std::find(delegates_.begin(), delegates_.end(), delegate) == delegates_.end())
        delegates_.push_back(delegate);
}

// An unknown delegate is ignored. When called from inside a pass, the search in notify sees the
// removal and skips the delegate.
void UserCenter::removeDelegate(UserCenterDelegate* delegate) {
    std::lock_guard hold(delegatesLock_);
    delegates_.erase(std::remove(delegates_.begin(), delegates_.end(), delegate), delegates_.end());
}

namespace {
UserCenter& centre() { return UserCenter::sharedInstance(); }
}  // namespace

// The session keeps no state of its own: these operations forward to the one process-wide user
// centre, so every session object shows the same user.
std::string UserCenterSession::getUserIdOrEmpty() { return centre().getUserIdOrEmpty(); }
void UserCenterSession::clear() { centre().clear(); }
void UserCenterSession::setUserInfo(const rapidjson::Value& userInfo) { centre().setUserInfo(userInfo); }
void UserCenterSession::setCollectedCollects(const rapidjson::Value& c) { centre().setCollectedCollects(c); }
void UserCenterSession::setCreatedCollects(const rapidjson::Value& c) { centre().setCreatedCollects(c); }
// Null counts as an empty list. The ids are copied into the user centre, which does not keep the
// shared vector.
void UserCenterSession::setFavoriteSongs(std::shared_ptr<std::vector<std::string>> songIds) {
    centre().setFavoriteSongs(songIds ? *songIds : std::vector<std::string>());
}
std::vector<CreatedCollect> UserCenterSession::getCreatedCollects() { return centre().getCreatedCollects(); }
std::vector<CreatedCollect> UserCenterSession::getCollectedCollects() {
    return centre().getCollectedCollects();
}
std::string UserCenterSession::getCircleAvatarUrl(int width, int radius) {
    return centre().getCircleAvatarUrl(width, radius);
}
std::string UserCenterSession::getNickName() { return centre().getNickName(); }
std::string UserCenterSession::getCollectLogo(const std::string& id) { return centre().getCollectLogo(id); }
std::vector<std::string> UserCenterSession::getFavoriteSongIds() { return centre().getFavoriteSongIds(); }
// The one operation that goes to the window notifier instead of the user centre.
void UserCenterSession::addWindow(HWND window) { WindowNotifier::sharedInstance().addWindow(window); }
bool UserCenterSession::isFavoriteSong(const std::string& id) { return centre().isFavoriteSong(id); }
void UserCenterSession::addFavoriteSong(const std::string& id) { centre().addFavoriteSong(id); }
void UserCenterSession::removeFavoriteSong(const std::string& id) { centre().removeFavoriteSong(id); }
void UserCenterSession::removeCreatedCollect(const std::string& id) { centre().removeCreatedCollect(id); }
void UserCenterSession::removeFavoriteCollect(const std::string& id) { centre().removeFavoriteCollect(id); }
void UserCenterSession::addDelegate(UserCenterDelegate* delegate) { centre().addDelegate(delegate); }
void UserCenterSession::removeDelegate(UserCenterDelegate* delegate) { centre().removeDelegate(delegate); }
std::string UserCenterSession::getUserInfoJson() { return centre().getUserInfoJson(); }
void UserCenterSession::addFavoriteCollect(const std::string& id) { centre().addFavoriteCollect(id); }
void UserCenterSession::addCreatedCollect(const std::string& id, const std::string& title,
                                          const std::string& logo) {
    centre().addCreatedCollect(id, title, logo);
}
void UserCenterSession::updateCreatedCollect(const std::string& id, const std::string& title,
                                             const std::string& logo) {
    centre().updateCreatedCollect(id, title, logo);
}
void UserCenterSession::addFavoriteAlbum(const std::string& id) { centre().addFavoriteAlbum(id); }
void UserCenterSession::removeFavoriteAlbum(const std::string& id) { centre().removeFavoriteAlbum(id); }
void UserCenterSession::setUserId(const std::string& userId) { centre().setUserId(userId); }
