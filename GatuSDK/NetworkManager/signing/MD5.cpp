// MD5: the exported digest object and the one-shot digest of a whole buffer the library signs with,
// both on OpenSSL's digest interface.
#include "MD5.h"

#include <openssl/evp.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>

#include "signing/Md5Hex.h"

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

// Every gateway call digests its data once. OpenSSL's one-shot digest makes and frees a context and its
// provider's state each time, which on a call's cold caches costs several times the hashing itself:
// each thread keeps one context and starts it afresh for every digest instead.
void md5HexInto(const void* bytes, size_t count, char (&hex)[kMd5HexDigits]) {
    struct ContextFree {
        void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
    };
    thread_local const std::unique_ptr<EVP_MD_CTX, ContextFree> context(EVP_MD_CTX_new());
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    const EVP_MD* md5 = md5Digest();
    // A process whose OpenSSL refuses MD5 signs with zeros: the gateway then refuses the signature,
    // which is reported like any other refusal.
    if (md5 == nullptr || !context || EVP_DigestInit_ex2(context.get(), md5, nullptr) != 1 ||
        EVP_DigestUpdate(context.get(), bytes, count) != 1 ||
        EVP_DigestFinal_ex(context.get(), digest, &length) != 1 || length != 16) {
        std::memset(digest, 0, sizeof digest);
    }
    static const char digits[] = "0123456789abcdef";
    for (int i = 0; i < 16; ++i) {
        hex[2 * i] = digits[digest[i] >> 4];
        hex[2 * i + 1] = digits[digest[i] & 0x0F];
    }
}

std::string MD5::hexOf(const std::string& bytes) {
    char hex[kMd5HexDigits];
    md5HexInto(bytes.data(), bytes.size(), hex);
    return std::string(hex, sizeof hex);
}
