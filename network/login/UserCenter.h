// The program's one in-memory record of who is signed in and of that user's favourites: the user id, the
// user record, the favourite song ids, the collects the user favourited and those the user created.
// Nothing is stored on disk. Every change is told to the UserCenterDelegate observers (synchronously, on
// the changing thread) and posted to the windows registered with the WindowNotifier. Any thread.
#pragma once

#include <rapidjson/document.h>

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "CVLock.h"
#include "CVUserInfo.h"
#include "UserCenterDelegate.h"
#include "UserSession.h"
#include "WinBase.h"
#include "WindowMessages.h"

// The windows told of user changes by a posted message (wParam and lParam 0).
class WindowNotifier {
public:
    static constexpr UINT kUserSet = kMsgUserSet;
    static constexpr UINT kFavoriteSongsChanged = kMsgFavoriteSongsChanged;
    static constexpr UINT kCreatedCollectsChanged = kMsgCreatedCollectsChanged;
    static constexpr UINT kCollectedCollectsChanged = kMsgFavoriteCollectsChanged;
    static constexpr UINT kUserCleared = kMsgUserCleared;

    static WindowNotifier& sharedInstance();
    // Appends the window (no check for doubles).
    void addWindow(HWND window);
    // Posts the message to every window in the order of registration; the number of windows.
    size_t postToAll(UINT message);
    // Forgets every window. For tests.
    void resetForTests();

private:
    std::mutex lock_;
    std::vector<HWND> windows_;  // guarded by lock_
};

class UserCenter {
public:
    // Seconds since 1970 UTC, for the membership expiry text.
    using Clock = std::function<int64_t()>;

    static UserCenter& sharedInstance();

    std::string getUserIdOrEmpty();
    void setUserId(const std::string& userId);
    void setUserInfo(std::unique_ptr<CVUserInfo> info);
    // Builds the record from the user-information object.
    void setUserInfo(const rapidjson::Value& json);
    void clear();

    std::string getUserInfoJson();
    std::string getNickName();
    int getUserLevel();  // 1 without a record
    std::string getCircleAvatarUrl(int width, int radius);
    // "还有N天到期" (whole days rounded up) or "今天到期"; empty without a record.
    std::wstring getVipExpireText();
    bool isSvip();
    bool isMusician();
    bool isOfficial();
    bool isTalent();
    bool isStar();
    bool isVip();
    bool isBundleVip();
    bool isListenVip();

    void setFavoriteSongs(const std::vector<std::string>& songIds);
    void addFavoriteSong(const std::string& songId);
    void removeFavoriteSong(const std::string& songId);
    bool isFavoriteSong(const std::string& songId);
    // A copy of the favourite song ids, newest first.
    std::vector<std::string> getFavoriteSongIds();

    void setCollectedCollects(const rapidjson::Value& collects);
    // Tells the observers, then asks the service for the favourited collects again; the list changes
    // when that reply arrives.
    void addFavoriteCollect(const std::string& collectId);
    void removeFavoriteCollect(const std::string& collectId);
    std::vector<CreatedCollect> getCollectedCollects();

    void setCreatedCollects(const rapidjson::Value& collects);
    void addCreatedCollect(const std::string& id, const std::string& name, const std::string& logo);
    void removeCreatedCollect(const std::string& collectId);
    void updateCreatedCollect(const std::string& id, const std::string& name, const std::string& logo);
    std::vector<CreatedCollect> getCreatedCollects();
    // The logo of the first created, then favourited collect with the id; empty when none.
    std::string getCollectLogo(const std::string& collectId);

    void addFavoriteAlbum(const std::string& albumId);
    void removeFavoriteAlbum(const std::string& albumId);

    void addDelegate(UserCenterDelegate* delegate);
    void removeDelegate(UserCenterDelegate* delegate);

    // Empty: the system clock. For tests.
    static void setClock(Clock clock);
    // Back to nobody signed in, without telling anyone; observers stay. For tests.
    void resetForTests();

private:
    UserCenter() = default;
    using Operation = void (UserCenterDelegate::*)(int, std::string);
    // Calls the operation once on every observer registered when the pass starts that is still
    // registered when its turn comes; the message (when not 0) is then posted to the windows.
    void notify(Operation operation, int change, const std::string& id, UINT message = 0);
    bool flag(bool CVUserInfo::*member);
    // Back to nobody signed in; tells no one.
    void forgetUser();

    CVLock dataLock_;
    std::string userId_;
    std::unique_ptr<CVUserInfo> info_;
    std::list<std::string> favoriteSongs_;
    std::vector<CreatedCollect> collected_;
    std::vector<CreatedCollect> created_;

    CVLock delegatesLock_;
    std::vector<UserCenterDelegate*> delegates_;  // each at most once, in the order of registration
};

// The user session as the user centre answers it; the program registers it at start-up.
class UserCenterSession : public UserSession {
public:
    std::string getUserIdOrEmpty() override;
    void clear() override;
    void setUserInfo(const rapidjson::Value& userInfo) override;
    void setCollectedCollects(const rapidjson::Value& collects) override;
    void setCreatedCollects(const rapidjson::Value& collects) override;
    void setFavoriteSongs(std::shared_ptr<std::vector<std::string>> songIds) override;
    std::vector<CreatedCollect> getCreatedCollects() override;
    std::vector<CreatedCollect> getCollectedCollects() override;
    std::string getCircleAvatarUrl(int width, int radius) override;
    std::string getNickName() override;
    std::string getCollectLogo(const std::string& collectId) override;
    std::vector<std::string> getFavoriteSongIds() override;
    void addWindow(HWND window) override;
    bool isFavoriteSong(const std::string& songId) override;
    void addFavoriteSong(const std::string& songId) override;
    void removeFavoriteSong(const std::string& songId) override;
    void removeCreatedCollect(const std::string& collectId) override;
    void removeFavoriteCollect(const std::string& collectId) override;
    void addDelegate(UserCenterDelegate* delegate) override;
    void removeDelegate(UserCenterDelegate* delegate) override;
    std::string getUserInfoJson() override;
    void addFavoriteCollect(const std::string& collectId) override;
    void addCreatedCollect(const std::string& collectId, const std::string& title,
                           const std::string& logo) override;
    void updateCreatedCollect(const std::string& collectId, const std::string& title,
                              const std::string& logo) override;
    void addFavoriteAlbum(const std::string& albumId) override;
    void removeFavoriteAlbum(const std::string& albumId) override;
    void setUserId(const std::string& userId) override;
};
