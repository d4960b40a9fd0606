// MD5 on OpenSSL's digest interface.
#include "MD5.h"

#include <openssl/evp.h>

#include <atomic>
#include <mutex>

MD5* MD5::GetInstance() {
    static std::atomic<MD5*> instance{nullptr};
    static std::mutex lock;
    MD5* md5 = instance.load(std::memory_order_acquire);
    if (md5) return md5;
    std::lock_guard<std::mutex> hold(lock);
    md5 = instance.load(std::memory_order_relaxed);
    if (!md5) {
        md5 = new MD5();  // lives until the process ends, like the other process-wide objects
        instance.store(md5, std::memory_order_release);
    }
    return md5;
}

namespace {

// Fetched once and kept: a digest named by EVP_md5() is looked up in the providers again at every
// init, under OpenSSL's locks, which costs more than hashing a request's data.
const EVP_MD* md5Digest() {
    static EVP_MD* const fetched = EVP_MD_fetch(nullptr, "MD5", nullptr);
    return fetched;
}

}  // namespace

MD5::MD5() : context_(EVP_MD_CTX_new()) {
    const EVP_MD* digest = md5Digest();
    if (context_ && (!digest || EVP_DigestInit_ex2(context_, digest, nullptr) != 1)) {
        EVP_MD_CTX_free(context_);
        context_ = nullptr;
    }
}

MD5::~MD5() { EVP_MD_CTX_free(context_); }

void MD5::update(const void* bytes, size_t count) {
    if (finished_ || !context_ || count == 0) return;
    EVP_DigestUpdate(context_, bytes, count);
}

std::string MD5::hexDigest() {
    if (finished_) return hex_;
    finished_ = true;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!context_ || EVP_DigestFinal_ex(context_, digest, &length) != 1) return hex_;
    static const char hex[] = "0123456789abcdef";
    for (unsigned int i = 0; i < length; ++i) {
        hex_ += hex[digest[i] >> 4];
        hex_ += hex[digest[i] & 0x0F];
    }
    return hex_;
}

std::string MD5::hexOf(const std::string& bytes) {
    // One context per thread, set up again for each digest: making and freeing a context per request
    // costs more than hashing a request's data. A thread whose context could not be made uses a fresh
    // object, which gives the same (empty) answer when MD5 is unavailable.
    struct ThreadContext {
        ~ThreadContext() { EVP_MD_CTX_free(context); }
        EVP_MD_CTX* context = EVP_MD_CTX_new();
    };
    thread_local ThreadContext kept;
    const EVP_MD* digest = md5Digest();
    unsigned char result[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!kept.context || !digest || EVP_DigestInit_ex2(kept.context, digest, nullptr) != 1 ||
        EVP_DigestUpdate(kept.context, bytes.data(), bytes.size()) != 1 ||
        EVP_DigestFinal_ex(kept.context, result, &length) != 1) {
        MD5 md5;
        md5.update(bytes.data(), bytes.size());
        return md5.hexDigest();
    }
    static const char hex[] = "0123456789abcdef";
    std::string text(2 * length, '\0');
    for (unsigned int i = 0; i < length; ++i) {
        text[2 * i] = hex[result[i] >> 4];
        text[2 * i + 1] = hex[result[i] & 0x0F];
    }
    return text;
}
