// The account record behind its lock, each change saved to the info ini at once, and the writers of
// the single info values (play mode, avatar, nick name).
#include "CVAccountRecord.h"

#include "CVConstants.h"
#include "IniStore.h"

CVAccountRecord& CVAccountRecord::GetInstance() {
    // Never destroyed: requests on worker threads read the token while the process ends.
    static auto* record = new CVAccountRecord;
    return *record;
}

std::string CVAccountRecord::getAuthToken() const {
    std::lock_guard guard(mutex_);
    return authToken;
}

std::string CVAccountRecord::getUserId() const {
    std::lock_guard guard(mutex_);
    return userId;
}

void CVAccountRecord::setAuthToken(const std::string& token) {
    {
        std::lock_guard guard(mutex_);
        authToken = token;
    }
    saveAuthToken(token);
}

void CVAccountRecord::setUserId(const std::string& id) {
    {
        std::lock_guard guard(mutex_);
        userId = id;
    }
    saveUserId(id);
}

void CVAccountRecord::saveAuthToken(const std::string& token) {
    IniStore::setInfoString(USER_AUTH_TOKEN, token);
}

void CVAccountRecord::saveUserId(const std::string& id) { IniStore::setInfoString(USER_ID, id); }

void setPlayModeSetting(const std::string& mode) { IniStore::setInfoString(PLAY_MODE, mode); }

void setUserAvatarUrl(const std::string& url) { IniStore::setInfoString(USER_AVATAR_URL, url); }

void setUserNickName(const std::string& name) { IniStore::setInfoString(USER_NICK_NAME, name); }
