// MD5 on OpenSSL's digest interface; the digest is taken from a copy of the running context.
#include "Md5Hash.h"

#include <openssl/evp.h>

Md5Hash::Md5Hash(const std::string& text) : context_(EVP_MD_CTX_new()) {
    // A failed allocation or initialisation leaves context_ null; update() then hashes nothing and
    // digest() gives sixteen zero bytes.
    if (context_ && EVP_DigestInit_ex(context_, EVP_md5(), nullptr) != 1) {
        EVP_MD_CTX_free(context_);
        context_ = nullptr;
    }
    update(text.data(), text.size());
}

Md5Hash::~Md5Hash() { EVP_MD_CTX_free(context_); }

void Md5Hash::update(const void* bytes, size_t count) {
    digestCurrent_ = false;
    if (context_ && count > 0 && bytes) EVP_DigestUpdate(context_, bytes, count);
}

const std::array<uint8_t, 16>& Md5Hash::digest() {
    if (digestCurrent_) return digest_;
    digest_.fill(0);
    // Finalising ends a context, so a copy is finalised and the running one can still take more
    // bytes.
    EVP_MD_CTX* copy = EVP_MD_CTX_new();
    unsigned int length = 0;
    if (copy && context_ && EVP_MD_CTX_copy_ex(copy, context_) == 1)
        EVP_DigestFinal_ex(copy, digest_.data(), &length);
    EVP_MD_CTX_free(copy);
    // length stays 0 when no copy could be made, so the zero digest is not kept and the next call
    // tries again.
    digestCurrent_ = length == digest_.size();
    return digest_;
}

std::string Md5Hash::toHexString() {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(32);
    for (uint8_t b : digest()) {
        // High half first, so the byte 0x3A becomes "3a".
        hex.push_back(kDigits[b >> 4]);
        hex.push_back(kDigits[b & 0x0F]);
    }
    return hex;
}
