// What the host gives the gateway library to sign requests with. The library composes the text to be
// signed; the host's signer computes the signature over it (with whatever security library it binds).
#pragma once

#include <cstdint>
#include <string>

class GatuSigner {
public:
    // The result code of a signing when no signer is set, or when the signer has nothing that can sign.
    static constexpr int32_t kNotBound = 16000;

    // Signs input with the application key: 0 with the signature (not empty) in signature, or else a
    // non-zero error code, signature untouched. Called on the threads that send requests, several at
    // once. The key, the input and the signature are secrets: never print or log them.
    virtual int32_t sign(const std::string& appKey, const std::string& input, std::string& signature) = 0;

protected:
    ~GatuSigner() = default;  // the host owns its signer, which outlives every request
};
