// A self-signed certificate for 127.0.0.1 made at test time, with its key; the certificate is also written
// as a PEM file that a client can take as its CA file.
#pragma once

#include <string>

#include "TempDir.h"

typedef struct evp_pkey_st EVP_PKEY;
typedef struct x509_st X509;

namespace testsupport {

class TestCertificate {
public:
    TestCertificate();
    ~TestCertificate();
    TestCertificate(const TestCertificate&) = delete;
    TestCertificate& operator=(const TestCertificate&) = delete;

    const std::string& caFile() const { return caFile_; }
    X509* certificate() const { return cert_; }
    EVP_PKEY* key() const { return key_; }

private:
    TempDir dir_;
    std::string caFile_;
    EVP_PKEY* key_ = nullptr;
    X509* cert_ = nullptr;
};

}  // namespace testsupport
