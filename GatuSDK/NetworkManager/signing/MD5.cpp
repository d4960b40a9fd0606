// MD5: the exported digest object on OpenSSL's digest interface, and the one-shot digest of a whole
// buffer the library signs with, computed here without a digest context to set up and free.
#include "MD5.h"

#include <openssl/evp.h>

#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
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

// The per-step constants of RFC 1321: the integer part of 2^32 * |sin(i + 1)|.
const std::array<uint32_t, 64>& md5Sines() {
    static const std::array<uint32_t, 64> sines = [] {
        std::array<uint32_t, 64> made{};
        for (size_t i = 0; i < made.size(); ++i)
            made[i] = static_cast<uint32_t>(
                std::floor(std::fabs(std::sin(static_cast<double>(i + 1))) * 4294967296.0));
        return made;
    }();
    return sines;
}

uint32_t rotateLeft(uint32_t value, int count) { return (value << count) | (value >> (32 - count)); }

// One 64-byte block into the state (RFC 1321, section 3.4): four rounds of sixteen steps, each round
// with its own mixing function, word order and shifts.
void md5Block(uint32_t state[4], const unsigned char* block) {
    static const std::array<uint32_t, 64>& sines = md5Sines();
    uint32_t words[16];
    for (int i = 0; i < 16; ++i)
        words[i] = static_cast<uint32_t>(block[4 * i]) | static_cast<uint32_t>(block[4 * i + 1]) << 8 |
                   static_cast<uint32_t>(block[4 * i + 2]) << 16 |
                   static_cast<uint32_t>(block[4 * i + 3]) << 24;
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    auto step = [&](uint32_t mixed, int i, int word, int shift) {
        const uint32_t rotated = rotateLeft(a + mixed + sines[i] + words[word], shift);
        a = d;
        d = c;
        c = b;
        b += rotated;
    };
    static const int shifts[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};
    for (int i = 0; i < 16; ++i) step((b & c) | (~b & d), i, i, shifts[0][i % 4]);
    for (int i = 16; i < 32; ++i) step((d & b) | (~d & c), i, (5 * i + 1) % 16, shifts[1][i % 4]);
    for (int i = 32; i < 48; ++i) step(b ^ c ^ d, i, (3 * i + 5) % 16, shifts[2][i % 4]);
    for (int i = 48; i < 64; ++i) step(c ^ (b | ~d), i, (7 * i) % 16, shifts[3][i % 4]);
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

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
// provider's state each time, which on a call's cold caches costs about five times the hashing itself
// (some 2 us against 0.5 us per call): the state and the padded tail live on the stack here instead.
void md5HexInto(const void* bytes, size_t count, char (&hex)[kMd5HexDigits]) {
    uint32_t state[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
    const auto* data = static_cast<const unsigned char*>(bytes);
    const size_t whole = count / 64 * 64;
    for (size_t at = 0; at < whole; at += 64) md5Block(state, data + at);
    // The tail, the 0x80 byte, zeros and the length in bits: one block, or two when the tail leaves no
    // room for the length.
    unsigned char tail[128] = {};
    const size_t rest = count - whole;
    if (rest > 0) std::memcpy(tail, data + whole, rest);
    tail[rest] = 0x80;
    const size_t tailSize = rest < 56 ? 64 : 128;
    const uint64_t bits = static_cast<uint64_t>(count) * 8;
    for (int i = 0; i < 8; ++i) tail[tailSize - 8 + i] = static_cast<unsigned char>(bits >> (8 * i));
    md5Block(state, tail);
    if (tailSize == 128) md5Block(state, tail + 64);
    static const char digits[] = "0123456789abcdef";
    for (int i = 0; i < 16; ++i) {
        const auto byte = static_cast<unsigned char>(state[i / 4] >> (8 * (i % 4)));
        hex[2 * i] = digits[byte >> 4];
        hex[2 * i + 1] = digits[byte & 0x0F];
    }
}

std::string MD5::hexOf(const std::string& bytes) {
    char hex[kMd5HexDigits];
    md5HexInto(bytes.data(), bytes.size(), hex);
    return std::string(hex, sizeof hex);
}
