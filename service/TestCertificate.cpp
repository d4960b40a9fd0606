// A self-signed certificate for 127.0.0.1 made at test time, with its key.
#include "TestCertificate.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <stdexcept>

namespace testsupport {

namespace {

void addExtension(X509* cert, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (!ext) throw std::runtime_error("certificate extension refused");
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

}  // namespace

TestCertificate::TestCertificate() {
    // An EC key is made in milliseconds, also under the sanitizers.
    key_ = EVP_EC_gen("P-256");
    cert_ = X509_new();
    if (!key_ || !cert_) throw std::runtime_error("cannot make a test key");
    X509_set_version(cert_, 2);
    unsigned char serial[8];
    RAND_bytes(serial, sizeof serial);
    serial[0] &= 0x7f;
    BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert_));
    BN_free(bn);
    X509_gmtime_adj(X509_getm_notBefore(cert_), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert_), 2 * 24 * 3600);
    X509_set_pubkey(cert_, key_);
    X509_NAME* name = X509_get_subject_name(cert_);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"),
                               -1, -1, 0);
    X509_set_issuer_name(cert_, name);
    addExtension(cert_, NID_basic_constraints, "critical,CA:TRUE");
    addExtension(cert_, NID_key_usage, "critical,digitalSignature,keyCertSign");
    addExtension(cert_, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    addExtension(cert_, NID_subject_key_identifier, "hash");
    if (!X509_sign(cert_, key_, EVP_sha256())) throw std::runtime_error("cannot sign the test certificate");

    caFile_ = (dir_.path() / "test-ca.pem").string();
    std::FILE* out = std::fopen(caFile_.c_str(), "wb");
    if (!out) throw std::runtime_error("cannot write the test CA file");
    PEM_write_X509(out, cert_);
    std::fclose(out);
}

TestCertificate::~TestCertificate() {
    X509_free(cert_);
    EVP_PKEY_free(key_);
}

}  // namespace testsupport
