// What the program hands the gateway library to sign its requests with: the gateway's signing
// interface over the security library's binding, which knows nothing of the gateway.
#pragma once

#include <cstdint>
#include <string>

#include "GatuSigner.h"
#include "UrlSign.h"

static_assert(UrlSign::kNotBound == GatuSigner::kNotBound, "one code for a signer that cannot sign");

class GatewaySigner final : public GatuSigner {
public:
    explicit GatewaySigner(UrlSign& binding) : binding_(binding) {}

    int32_t sign(const std::string& appKey, const std::string& input, std::string& signature) override {
        return binding_.sign(appKey, input, signature);
    }

private:
    UrlSign& binding_;
};
