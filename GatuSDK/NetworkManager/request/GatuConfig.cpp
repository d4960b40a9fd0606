// Process-wide gateway configuration and the per-account session records.
#include "GatuConfig.h"

#include <atomic>
#include <mutex>

#include "request/AccountSession.h"

namespace {

// One lock covers both the creation of the instance and the two session maps. It is not recursive,
// so code that holds it must not call GetInstance, GetSid or GetUid.
std::mutex& configLock() {
    static std::mutex lock;
    return lock;
}

std::atomic<GatuConfig*> instance{nullptr};

std::string accountKey(std::string account) { return account.empty() ? std::string("Default") : account; }

}  // namespace

GatuConfig* GatuConfig::GetInstance() {
    GatuConfig* config = instance.load(std::memory_order_acquire);
    if (config) return config;
    std::lock_guard<std::mutex> hold(configLock());
    // Another thread may have created the instance between the first load and the lock, hence the
    // second look. Relaxed order is enough here because the mutex already orders it; the acquire
    // load above pairs with the release store below.
    config = instance.load(std::memory_order_relaxed);
    if (!config) {
        // Lives until the process ends: the host and the worker threads may use it up to exit.
        config = new GatuConfig();
        instance.store(config, std::memory_order_release);
    }
    return config;
}

bool GatuConfig::RegisterMultiAccountSession(std::string account, std::string sid, std::string uid) {
    if (sid.empty()) return false;
    // Fetched before the lock is taken: the first GetInstance call locks the same mutex and would
    // otherwise block on itself.
    GatuConfig* config = GetInstance();
    std::lock_guard<std::mutex> hold(configLock());
    std::string key = accountKey(std::move(account));
    config->sessionIds.emplace(key, std::move(sid));
    config->userIds.emplace(key, std::move(uid));
    return true;
}

bool GatuConfig::LogoutMultiAccountSession(std::string account) {
    GatuConfig* config = GetInstance();
    std::lock_guard<std::mutex> hold(configLock());
    std::string key = accountKey(std::move(account));
    if (config->sessionIds.erase(key) == 0) return false;
    return config->userIds.erase(key) == 1;
}

// Returns a copy, since the map entry may be erased once the lock is released. Empty means no
// record, because registration refuses an empty sid.
std::string GatuConfig::GetSid(std::string account) {
    std::lock_guard<std::mutex> hold(configLock());
    auto it = sessionIds.find(accountKey(std::move(account)));
    return it == sessionIds.end() ? std::string() : it->second;
}

std::string GatuConfig::GetUid(std::string account) {
    std::lock_guard<std::mutex> hold(configLock());
    auto it = userIds.find(accountKey(std::move(account)));
    return it == userIds.end() ? std::string() : it->second;
}

AccountSession sessionOf(const std::string& account) {
    GatuConfig* config = GatuConfig::GetInstance();
    // A static string gives the reference below something that outlives the conditional, so
    // neither branch copies the key.
    static const std::string defaultAccount("Default");
    const std::string& key = account.empty() ? defaultAccount : account;
    AccountSession session;
    std::lock_guard<std::mutex> hold(configLock());
    auto sid = config->sessionIds.find(key);
    if (sid != config->sessionIds.end()) session.sid = sid->second;
    auto uid = config->userIds.find(key);
    if (uid != config->userIds.end()) session.uid = uid->second;
    return session;
}
