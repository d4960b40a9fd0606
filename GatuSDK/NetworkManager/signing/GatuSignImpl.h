// Signing of gateway requests: composes the sign input and has the host's signer sign it.
#pragma once

#include <map>
#include <string>

#include "signing/IGatuSign.h"

class GatuSigner;

class GatuSignImpl : public IGatuSign {
public:
    // signer: signs every request (not owned); null: the one the host set in the configuration, looked
    // up at each signing.
    explicit GatuSignImpl(GatuSigner* signer = nullptr);
    virtual ~GatuSignImpl() = default;

    // Safe on several threads at once when the signer is. With no signer: code GatuSigner::kNotBound
    // and no signature; a signer's failure: its code (as unsigned decimal) and no signature.
    std::map<std::string, std::string> sign(GatuRequest* request) override;
    // The same without the map: true with the signature in signature, or false with the code in code.
    bool signInto(GatuRequest* request, std::string& signature, std::string& code);

    // The text the gateway checks the signature against:
    // dvtag&uid&bizExt&appKey&md5(data)&time&api&version&sid&channel&device&longitude&latitude&
    // (api and version lower-cased; the location parts only when both are set). It carries the key
    // and session: never print or log it.
    std::string buildSignInput(GatuRequest* request);

private:
    // buildSignInput's text appended to input, made room for at once (input wiped first when it must
    // grow), so that no reallocation leaves a copy of it behind.
    void composeSignInput(GatuRequest* request, std::string& input);

    GatuSigner* signer_;
};
