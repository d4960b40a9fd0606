// The signed-in user's auth token and id for this run, written through to the info ini.
#pragma once

#include <mutex>
#include <string>

class CVAccountRecord {
public:
    static CVAccountRecord& GetInstance();

    std::string getAuthToken() const;
    std::string getUserId() const;
    void setAuthToken(const std::string& token);
    void setUserId(const std::string& id);

    // Also used alone by the one-time import of an older client's data.
    static void saveAuthToken(const std::string& token);
    static void saveUserId(const std::string& id);

private:
    CVAccountRecord() = default;

    mutable std::mutex mutex_;  // the login manager and the request-header builder run on different threads
    std::string authToken;
    std::string userId;
};

// Single-setting writers of the info ini.
void setPlayModeSetting(const std::string& mode);
void setUserAvatarUrl(const std::string& url);
void setUserNickName(const std::string& name);
