// MD5: the exported digest object and the one-shot digest of a whole buffer the library signs with,
// both on OpenSSL's digest interface.
#include "MD5.h"

#include <openssl/evp.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>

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

// Every gateway call digests its data, a few blocks at most. Through OpenSSL's digest interface the
// set-up and dispatch around those blocks cost more than the hashing, on caches a transfer has just
// left cold; the rounds written out here do the same hashing with none of it.
namespace {

constexpr uint32_t kMd5Sines[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};
constexpr int kMd5Shifts[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

// Round I of the 64, with its function, word, constant and rotation known when compiled: the rounds
// unroll into straight code with no branch or table look-up of their own.
template <int I>
[[gnu::always_inline]] inline void md5Round(uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& d,
                                            const uint32_t (&words)[16]) {
    uint32_t mixed;
    int word;
    if constexpr (I < 16) {
        mixed = d ^ (b & (c ^ d));
        word = I;
    } else if constexpr (I < 32) {
        mixed = c ^ (d & (b ^ c));
        word = (5 * I + 1) & 15;
    } else if constexpr (I < 48) {
        mixed = b ^ c ^ d;
        word = (3 * I + 5) & 15;
    } else {
        mixed = c ^ (b | ~d);
        word = (7 * I) & 15;
    }
    constexpr int shift = kMd5Shifts[I >> 4][I & 3];
    const uint32_t sum = a + mixed + kMd5Sines[I] + words[word];
    const uint32_t next = b + ((sum << shift) | (sum >> (32 - shift)));
    a = d;
    d = c;
    c = b;
    b = next;
}

void md5Block(uint32_t (&state)[4], const unsigned char* block) {
    uint32_t words[16];
    for (int i = 0; i < 16; ++i)
        words[i] = static_cast<uint32_t>(block[4 * i]) | static_cast<uint32_t>(block[4 * i + 1]) << 8 |
                   static_cast<uint32_t>(block[4 * i + 2]) << 16 |
                   static_cast<uint32_t>(block[4 * i + 3]) << 24;
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    [&]<size_t... I>(std::index_sequence<I...>) { (md5Round<static_cast<int>(I)>(a, b, c, d, words), ...); }
    (std::make_index_sequence<64>{});
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

}  // namespace

void md5HexInto(const void* bytes, size_t count, char (&hex)[kMd5HexDigits]) {
    unsigned char digest[16] = {};
    // A process whose OpenSSL refuses MD5 signs with zeros: the gateway then refuses the signature,
    // which is reported like any other refusal.
    if (md5Digest() != nullptr) {
        uint32_t state[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
        const auto* data = static_cast<const unsigned char*>(bytes);
        size_t left = count;
        for (; left >= 64; left -= 64, data += 64) md5Block(state, data);
        // The last bytes, the 0x80 marker and the length in bits (little-endian), in one block or two.
        unsigned char tail[128] = {};
        if (left > 0) std::memcpy(tail, data, left);
        tail[left] = 0x80;
        const size_t tailSize = left < 56 ? 64 : 128;
        const uint64_t bits = static_cast<uint64_t>(count) * 8;
        for (int i = 0; i < 8; ++i) tail[tailSize - 8 + i] = static_cast<unsigned char>(bits >> (8 * i));
        md5Block(state, tail);
        if (tailSize == 128) md5Block(state, tail + 64);
        for (int i = 0; i < 16; ++i) digest[i] = static_cast<unsigned char>(state[i / 4] >> (8 * (i % 4)));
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
