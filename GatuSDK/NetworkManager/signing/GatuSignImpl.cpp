// Sign input composition and the call into the host's signer.
#include "signing/GatuSignImpl.h"

#include <openssl/crypto.h>

#include <atomic>
#include <cctype>

#include "GatuConfig.h"
#include "GatuRequest.h"
#include "GatuSigner.h"
#include "MD5.h"
#include "service/Diagnostics.h"

namespace {

std::string lowered(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

void wipe(std::string& text) {
    if (!text.empty()) OPENSSL_cleanse(text.data(), text.size());
}

}  // namespace

GatuSignImpl::GatuSignImpl(GatuSigner* signer) : signer_(signer) {}

std::string GatuSignImpl::buildSignInput(GatuRequest* request) {
    GatuConfig* config = GatuConfig::GetInstance();
    std::string account = request->GetAccount();
    bool located = !config->longitude.empty() && !config->latitude.empty();
    std::string input;
    auto part = [&input](const std::string& text) {
        input += text;
        input += '&';
    };
    part(config->dvtag);
    part(config->GetUid(account));
    part(request->GetBizExt());
    part(config->appKey);
    part(MD5::hexOf(request->GetData()));
    part(std::to_string(request->GetTime()));
    part(lowered(request->GetApiName()));
    part(lowered(request->GetVersion()));
    part(config->GetSid(account));
    part(config->channelId);
    part(config->deviceId);
    part(located ? config->longitude : std::string());
    part(located ? config->latitude : std::string());
    return input;
}

std::map<std::string, std::string> GatuSignImpl::sign(GatuRequest* request) {
    if (!request) return {{"-6", std::string()}};
    GatuConfig* config = GatuConfig::GetInstance();
    GatuSigner* signer = signer_ ? signer_ : config->signer;
    if (!signer) {
        // Said once: every request is answered with the same code until the host sets a signer.
        static std::atomic<bool> told{false};
        if (!told.exchange(true)) writeDiagnostic("No request signer is set: requests are not sent\n");
        return {{std::to_string(GatuSigner::kNotBound), std::string()}};
    }
    std::string input = buildSignInput(request);
    std::string signature;
    int32_t code = signer->sign(config->appKey, input, signature);
    wipe(input);
    if (code == 0 && !signature.empty()) return {{"0", signature}};
    wipe(signature);
    // A failure without a code must still read as one: code 0 would pass for success.
    if (code == 0) code = GatuSigner::kNotBound;
    return {{std::to_string(static_cast<uint32_t>(code)), std::string()}};
}
