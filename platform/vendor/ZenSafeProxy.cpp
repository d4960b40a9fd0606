// Stand-in for the security library's signer: HMAC-SHA256 keyed by a key file beside the library,
// so that a test gateway holding the same key can check every signature.
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstdio>
#include <string>

#include "ZenSafeSdk.h"
#include "ZenSafeStandIn.h"
#include "ZenSafeStandInState.h"

namespace {

thread_local int32_t lastFailure = 0;

int fail(int32_t code) {
    lastFailure = code;
    return 0;
}

// The key is re-read on every call: the library keeps no secret in memory between calls and a
// test may write or remove the file at any time.
bool readKey(std::string& key) {
    std::string folder = zensafe_standin::ownFolder();
    if (folder.empty()) return false;
    std::FILE* f = std::fopen((folder + "/" ZENSAFE_KEY_FILE).c_str(), "rb");
    if (!f) return false;
    char chunk[512];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof(chunk), f)) > 0) key.append(chunk, n);
    bool ok = !std::ferror(f);
    std::fclose(f);
    return ok && !key.empty();
}

class UrlSignProxy final : public IUrlSignProxy {
public:
    int32_t initProxy() override {
        zensafe_standin::countInit();
        return 1;
    }

    void releaseProxy() override { zensafe_standin::countRelease(); }

    int signUrl(const char16_t* appKey, int, char16_t* buf, uint32_t* len) override {
        zensafe_standin::countSign();
        if (int32_t forced = zensafe_standin::forcedSignFailure()) return fail(forced);
        if (!appKey || !buf || !len || *len == 0) return fail(ZENSAFE_ERR_BAD_ARGUMENT);
        std::string message;
        for (uint32_t i = 0; i < *len && buf[i] != u'\0'; ++i)
            message.push_back(static_cast<char>(static_cast<unsigned char>(buf[i] & 0xFF)));
        std::string key;
        if (!readKey(key)) return fail(ZENSAFE_ERR_NO_KEY);
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int digestLen = 0;
        bool ok = HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
                       reinterpret_cast<const unsigned char*>(message.data()), message.size(), digest,
                       &digestLen) != nullptr;
        OPENSSL_cleanse(key.data(), key.size());
        if (!ok) return fail(ZENSAFE_ERR_DIGEST);
        if (*len < 2 * digestLen + 1) return fail(ZENSAFE_ERR_BAD_ARGUMENT);
        static const char hex[] = "0123456789abcdef";
        for (unsigned int i = 0; i < digestLen; ++i) {
            buf[2 * i] = static_cast<char16_t>(hex[digest[i] >> 4]);
            buf[2 * i + 1] = static_cast<char16_t>(hex[digest[i] & 0x0F]);
        }
        buf[2 * digestLen] = u'\0';
        *len = 2 * digestLen;
        return 1;
    }
};

class ErrorCode final : public IErrorCode {
public:
    int32_t getErrorCode() override {
        if (lastFailure != 0) return lastFailure;
        return zensafe_standin::forcedSignFailure();
    }
};

UrlSignProxy signInterface;
ErrorCode errorInterface;

}  // namespace

ZENSAFE_EXPORT int QueryInterface(uint32_t id, void** out) {
    if (!out) return 0;
    *out = nullptr;
    if (zensafe_standin::interfaceRefused(id)) return 0;
    if (id == ZENSAFE_IID_URL_SIGN_PROXY) {
        *out = static_cast<IUrlSignProxy*>(&signInterface);
        return 1;
    }
    if (id == ZENSAFE_IID_ERROR_CODE) {
        *out = static_cast<IErrorCode*>(&errorInterface);
        return 1;
    }
    return 0;
}
