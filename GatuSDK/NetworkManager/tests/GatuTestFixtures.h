// Test fixtures for the gateway library: a configuration that is restored after each test, a signer the
// test controls, and the gateway's side of signing.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "GatewayVerifier.h"
#include "GatuConfig.h"
#include "GatuSigner.h"

namespace gatu_test {

// Saves every configuration field and restores it, so tests run alone or together alike.
class ConfigGuard {
public:
    ConfigGuard() : saved_(copy()) {}
    ~ConfigGuard() { restore(saved_); }

    static GatuConfig& config() { return *GatuConfig::GetInstance(); }

    // Every identity value empty, no session, environment and family as a fresh process has them.
    static void clear() {
        GatuConfig& c = config();
        c.environment = 2;
        c.defaultHostFamily = 1;
        c.onlineHost = c.preReleaseHost = c.dailyHost = "";
        c.appKey = c.deviceId = c.channelId = c.defaultSid = c.caFilePath = c.proxy = c.dvtag = c.defaultUid =
            "";
        c.features = 0;
        c.cacheStore = nullptr;
        c.longitude = c.latitude = "";
        c.signer = nullptr;
        c.sessionIds.clear();
        c.userIds.clear();
    }

private:
    struct Fields {
        int32_t environment, defaultHostFamily;
        std::string onlineHost, preReleaseHost, dailyHost, appKey, deviceId, channelId, defaultSid;
        int64_t features;
        std::string caFilePath, proxy, dvtag, defaultUid;
        CacheStore* cacheStore;
        std::string longitude, latitude;
        GatuSigner* signer;
        std::map<std::string, std::string> sessionIds, userIds;
    };

    static Fields copy() {
        GatuConfig& c = config();
        return {c.environment, c.defaultHostFamily,
                c.onlineHost,  c.preReleaseHost,
                c.dailyHost,   c.appKey,
                c.deviceId,    c.channelId,
                c.defaultSid,  c.features,
                c.caFilePath,  c.proxy,
                c.dvtag,       c.defaultUid,
                c.cacheStore,  c.longitude,
                c.latitude,    c.signer,
                c.sessionIds,  c.userIds};
    }

    static void restore(const Fields& f) {
        GatuConfig& c = config();
        c.environment = f.environment;
        c.defaultHostFamily = f.defaultHostFamily;
        c.onlineHost = f.onlineHost;
        c.preReleaseHost = f.preReleaseHost;
        c.dailyHost = f.dailyHost;
        c.appKey = f.appKey;
        c.deviceId = f.deviceId;
        c.channelId = f.channelId;
        c.defaultSid = f.defaultSid;
        c.features = f.features;
        c.caFilePath = f.caFilePath;
        c.proxy = f.proxy;
        c.dvtag = f.dvtag;
        c.defaultUid = f.defaultUid;
        c.cacheStore = f.cacheStore;
        c.longitude = f.longitude;
        c.latitude = f.latitude;
        c.signer = f.signer;
        c.sessionIds = f.sessionIds;
        c.userIds = f.userIds;
    }

    Fields saved_;
};

// A loopback port where no connection ever completes: it listens, never accepts, and its accept queue is
// full, so the kernel drops every further handshake and a client waits out its connect limit.
class UnansweredPort {
public:
    UnansweredPort() {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            listen(listener_, 0) != 0 ||
            getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("no listening socket");
        port_ = ntohs(address.sin_port);
        for (int i = 0; i < 4; ++i) {
            int filler = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address);
            fillers_.push_back(filler);
        }
    }
    ~UnansweredPort() {
        for (int filler : fillers_) close(filler);
        close(listener_);
    }
    UnansweredPort(const UnansweredPort&) = delete;
    UnansweredPort& operator=(const UnansweredPort&) = delete;

    uint16_t port() const { return port_; }
    std::string url(const std::string& path = "/") const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }

private:
    int listener_ = -1;
    uint16_t port_ = 0;
    std::vector<int> fillers_;
};

// What the gateway computes to check a signature.
inline std::string hmacHex(const std::string& key, const std::string& message) {
    return testsupport::GatewayVerifier::hmacSha256Hex(key, message);
}

// A signer the test controls. By default it signs as the security library does (the keyed digest of the
// input, which the test gateway checks with the same key); it can answer a fixed text or fail with a code
// instead. It records every key and input it was given.
class TestSigner : public GatuSigner {
public:
    static constexpr const char* kKey = "test-gateway-key\x01\xff";

    struct Asked {
        std::string appKey, input;
    };

    void answerWith(std::string signature) {
        std::lock_guard<std::mutex> hold(mutex_);
        fixed_ = std::move(signature);
        code_ = 0;
    }
    void failWith(int32_t code) {
        std::lock_guard<std::mutex> hold(mutex_);
        code_ = code;
    }

    int32_t sign(const std::string& appKey, const std::string& input, std::string& signature) override {
        std::lock_guard<std::mutex> hold(mutex_);
        asked_.push_back({appKey, input});
        if (code_ != 0) return code_;
        signature = fixed_ ? *fixed_ : hmacHex(kKey, input);
        return 0;
    }

    std::vector<Asked> asked() const {
        std::lock_guard<std::mutex> hold(mutex_);
        return asked_;
    }

private:
    mutable std::mutex mutex_;
    std::optional<std::string> fixed_;
    int32_t code_ = 0;
    std::vector<Asked> asked_;
};

// Form decoding as a server does it: "+" is a blank, "%XX" a byte.
inline std::string formDecode(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            out += ' ';
        } else if (text[i] == '%' && i + 2 < text.size()) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

}  // namespace gatu_test
