// Stand-in for the security library's signer: HMAC-SHA256 keyed by a key file beside the library,
// so that a test gateway holding the same key can check every signature.
#include <fcntl.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <unistd.h>

#include <cerrno>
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
    static const std::string path = [] {
        std::string folder = zensafe_standin::ownFolder();
        return folder.empty() ? folder : folder + "/" ZENSAFE_KEY_FILE;
    }();
    if (path.empty()) return false;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char chunk[512];
    bool ok = true;
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof(chunk));
        if (n > 0) {
            key.append(chunk, static_cast<size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            ok = n == 0;
            break;
        }
    }
    OPENSSL_cleanse(chunk, sizeof(chunk));
    ::close(fd);
    return ok && !key.empty();
}

// HMAC-SHA256 of the message under the key. The algorithm is fetched once: OpenSSL's one-shot HMAC
// looks it up in the providers at every call, under their locks.
bool hmacSha256(const std::string& key, const std::string& message, unsigned char* digest, size_t& length) {
    static EVP_MAC* const mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    if (!mac) return false;
    EVP_MAC_CTX* context = EVP_MAC_CTX_new(mac);
    if (!context) return false;
    char digestName[] = "SHA256";
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digestName, 0),
                                 OSSL_PARAM_construct_end()};
    const bool ok =
        EVP_MAC_init(context, reinterpret_cast<const unsigned char*>(key.data()), key.size(), params) == 1 &&
        EVP_MAC_update(context, reinterpret_cast<const unsigned char*>(message.data()), message.size()) ==
            1 &&
        EVP_MAC_final(context, digest, &length, EVP_MAX_MD_SIZE) == 1;
    EVP_MAC_CTX_free(context);
    return ok;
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
        size_t digestLen = 0;
        bool ok = hmacSha256(key, message, digest, digestLen);
        OPENSSL_cleanse(key.data(), key.size());
        if (!ok) return fail(ZENSAFE_ERR_DIGEST);
        if (*len < 2 * digestLen + 1) return fail(ZENSAFE_ERR_BAD_ARGUMENT);
        static const char hex[] = "0123456789abcdef";
        for (size_t i = 0; i < digestLen; ++i) {
            buf[2 * i] = static_cast<char16_t>(hex[digest[i] >> 4]);
            buf[2 * i + 1] = static_cast<char16_t>(hex[digest[i] & 0x0F]);
        }
        buf[2 * digestLen] = u'\0';
        *len = static_cast<uint32_t>(2 * digestLen);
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
