// The compiled-in keys, with a test override.
#include "DeploymentKeys.h"

#include <mutex>
#include <optional>
#include <utility>

#ifndef CORVO_GATEWAY_APP_KEY
// The guard lets a value given on the build's command line win; this fallback only keeps the
// getters compiling when there is none.
#define CORVO_GATEWAY_APP_KEY ""
#endif
#ifndef CORVO_DEVICE_APP_KEY
#define CORVO_DEVICE_APP_KEY ""
#endif
#ifndef CORVO_TRACKING_APP_SECRET
#define CORVO_TRACKING_APP_SECRET ""
#endif
#ifndef CORVO_H5_HOST
#define CORVO_H5_HOST ""
#endif

namespace deployment {

namespace {

// Getters and setters both take it, so a key can be swapped while another thread reads one.
// Getters return copies made under the lock, never references into a pair.
std::mutex overrideLock;
// The gateway key comes first, the device key second. What counts is whether the pair is set, not
// its content: a pair of empty texts still hides the compiled-in keys.
std::optional<std::pair<std::string, std::string>> overrideKeys;      // guarded by overrideLock
// The secret comes first, the H5 host second; it is set and reset independently of overrideKeys.
std::optional<std::pair<std::string, std::string>> overrideTracking;  // guarded by overrideLock

}  // namespace

std::string gatewayAppKey() {
    std::lock_guard hold(overrideLock);
    return overrideKeys ? overrideKeys->first : std::string(CORVO_GATEWAY_APP_KEY);
}

std::string deviceAppKey() {
    std::lock_guard hold(overrideLock);
    return overrideKeys ? overrideKeys->second : std::string(CORVO_DEVICE_APP_KEY);
}

std::string trackingAppSecret() {
    std::lock_guard hold(overrideLock);
    return overrideTracking ? overrideTracking->first : std::string(CORVO_TRACKING_APP_SECRET);
}

std::string h5Host() {
    std::lock_guard hold(overrideLock);
    return overrideTracking ? overrideTracking->second : std::string(CORVO_H5_HOST);
}

void setTrackingForTests(const std::string& secret, const std::string& host) {
    std::lock_guard hold(overrideLock);
    // Replaces an earlier override as a whole, so a reader never sees the secret of one call
    // paired with the host of another.
    overrideTracking.emplace(secret, host);
}

void resetTrackingForTests() {
    std::lock_guard hold(overrideLock);
    overrideTracking.reset();
}

void setKeysForTests(const std::string& gatewayKey, const std::string& deviceKey) {
    std::lock_guard hold(overrideLock);
    overrideKeys.emplace(gatewayKey, deviceKey);
}

void resetKeysForTests() {
    std::lock_guard hold(overrideLock);
    overrideKeys.reset();
}

}  // namespace deployment
