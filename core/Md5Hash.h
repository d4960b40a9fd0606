// MD5 of text (RFC 1321) for request headers and signatures; a digest may be taken at any point and
// hashing continued after it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

struct evp_md_ctx_st;

class Md5Hash {
public:
    // Starts a hash and feeds it the string's bytes as they are (callers pass UTF-8).
    explicit Md5Hash(const std::string& text = std::string());
    ~Md5Hash();
    Md5Hash(const Md5Hash&) = delete;
    Md5Hash& operator=(const Md5Hash&) = delete;

    void update(const void* bytes, size_t count);
    // The digest of everything hashed so far; the running hash is left as it was.
    const std::array<uint8_t, 16>& digest();
    // The digest as 32 lower-case hexadecimal digits.
    std::string toHexString();

private:
    evp_md_ctx_st* context_ = nullptr;
    std::array<uint8_t, 16> digest_{};
    bool digestCurrent_ = false;
};
