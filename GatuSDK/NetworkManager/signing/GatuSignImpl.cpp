// Sign input composition and the call into the host's signer.
#include "signing/GatuSignImpl.h"

#include <openssl/crypto.h>

#include <atomic>
#include <string_view>

#include "GatuConfig.h"
#include "GatuRequest.h"
#include "GatuSigner.h"
#include "MD5.h"
#include "service/AccountSession.h"
#include "service/Diagnostics.h"

namespace {

// ASCII letters only, whatever the process's locale: the gateway lower-cases the same way.
void lowerInPlace(std::string& text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
}

void wipe(std::string& text) {
    if (!text.empty()) OPENSSL_cleanse(text.data(), text.size());
}

}  // namespace

GatuSignImpl::GatuSignImpl(GatuSigner* signer) : signer_(signer) {}

std::string GatuSignImpl::buildSignInput(GatuRequest* request) {
    GatuConfig* config = GatuConfig::GetInstance();
    const AccountSession session = sessionOf(request->GetAccount());
    const bool located = !config->longitude.empty() && !config->latitude.empty();
    const std::string bizExt = request->GetBizExt();
    const std::string dataDigest = MD5::hexOf(request->GetData());
    const std::string time = std::to_string(request->GetTime());
    // The API name and version are signed lower-cased.
    std::string apiName = request->GetApiName();
    std::string version = request->GetVersion();
    lowerInPlace(apiName);
    lowerInPlace(version);
    const std::string_view longitude = located ? std::string_view(config->longitude) : std::string_view();
    const std::string_view latitude = located ? std::string_view(config->latitude) : std::string_view();
    // Made in one buffer of its final size: it carries the key and the session, and a buffer that grew
    // would leave earlier copies behind unwiped.
    const std::string_view parts[] = {
        config->dvtag, session.uid, bizExt,      config->appKey,    dataDigest,       time,
        apiName,       version,     session.sid, config->channelId, config->deviceId, longitude,
        latitude};
    size_t size = 0;
    for (std::string_view part : parts) size += part.size() + 1;
    std::string input;
    input.reserve(size);
    for (std::string_view part : parts) {
        input += part;
        input += '&';
    }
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
