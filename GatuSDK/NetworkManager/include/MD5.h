// MD5 digest (RFC 1321) with a lower-case hexadecimal result; the process-wide instance is exported.
#pragma once

#include <cstddef>
#include <string>

#include "GatuExport.h"

struct evp_md_ctx_st;

class GATU_API MD5 {
public:
    // Shared by the whole process and not safe for concurrent use; the library's own digests each use
    // a fresh object.
    static MD5* GetInstance();

    MD5();
    ~MD5();
    MD5(const MD5&) = delete;
    MD5& operator=(const MD5&) = delete;

    // Adds bytes; ignored once the digest is finished.
    void update(const void* bytes, size_t count);
    // Finishes on the first call; later calls return the same 32 digits. Empty if the digest is
    // unavailable in this process (OpenSSL refused MD5).
    std::string hexDigest();

    // The digest of a whole buffer at once; safe on any thread. 32 zeros if OpenSSL refuses MD5 in this
    // process (a signature made of it is then refused by the gateway).
    static std::string hexOf(const std::string& bytes);

private:
    evp_md_ctx_st* context_ = nullptr;
    bool finished_ = false;
    std::string hex_;
};
