// A self-signed certificate for 127.0.0.1 made at test time, with its key; the certificate is also written
// as a PEM file that a client can take as its CA file. A kept one lives in files that later starts reuse.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "TempDir.h"

typedef struct evp_pkey_st EVP_PKEY;
typedef struct x509_st X509;

namespace testsupport {

class TestCertificate {
public:
    // Without keptAs a fresh certificate in a temp folder, gone with the object. Otherwise the certificate
    // kept as "<keptAs>.pem" and its key as "<keptAs>.key" (0600), made there when they are missing,
    // unreadable, not a pair, or near their end: a service started again with the same files is trusted
    // by clients given the first start's CA file. The folder must exist (and be the caller's own, 0700).
    // Throws std::runtime_error when the files cannot be written.
    explicit TestCertificate(const std::filesystem::path& keptAs = {});
    ~TestCertificate();
    TestCertificate(const TestCertificate&) = delete;
    TestCertificate& operator=(const TestCertificate&) = delete;

    const std::string& caFile() const { return caFile_; }
    X509* certificate() const { return cert_; }
    EVP_PKEY* key() const { return key_; }

private:
    void make(long validSeconds);
    void keep(const std::filesystem::path& keptAs);
    bool load(const std::string& certFile, const std::string& keyFile);

    std::unique_ptr<TempDir> dir_;  // of a fresh certificate
    std::string caFile_;
    EVP_PKEY* key_ = nullptr;
    X509* cert_ = nullptr;
};

}  // namespace testsupport
