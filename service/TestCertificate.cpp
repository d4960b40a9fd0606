// A self-signed certificate for 127.0.0.1 made at test time, with its key, fresh or kept in files.
#include "TestCertificate.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <stdexcept>

namespace testsupport {

namespace {

// A test's certificate outlives the test; a kept one serves a tree's local service for weeks, and one
// ending within a day is made again rather than have a start fail a day later.
constexpr long kFreshSeconds = 2 * 24 * 3600;
constexpr long kKeptSeconds = 90L * 24 * 3600;
constexpr long kRenewBefore = 24 * 3600;

void addExtension(X509* cert, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (!ext) throw std::runtime_error("certificate extension refused");
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

// The file opened for reading when it is a regular file of this user (not a link to another), else null.
std::FILE* openOwn(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
        ::close(fd);
        return nullptr;
    }
    std::FILE* in = fdopen(fd, "rb");
    if (!in) ::close(fd);
    return in;
}

// Writes the file whole under a temporary name, then puts it in place: a start that stops half way
// leaves the old file or the new, never a part. The key is written readable by its owner only.
template <typename Write>
void writeInPlace(const std::string& path, mode_t mode, Write write) {
    const std::string temporary = path + ".new";
    ::unlink(temporary.c_str());
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) throw std::runtime_error("cannot write " + temporary + ": " + std::strerror(errno));
    std::FILE* out = fdopen(fd, "wb");
    if (!out) {
        ::close(fd);
        throw std::runtime_error("cannot write " + temporary);
    }
    const bool written = write(out) == 1;
    if (std::fclose(out) != 0 || !written || std::rename(temporary.c_str(), path.c_str()) != 0) {
        ::unlink(temporary.c_str());
        throw std::runtime_error("cannot write " + path);
    }
}

}  // namespace

TestCertificate::TestCertificate(const std::filesystem::path& keptAs) {
    if (!keptAs.empty()) {
        keep(keptAs);
        return;
    }
    dir_ = std::make_unique<TempDir>();
    make(kFreshSeconds);
    caFile_ = (dir_->path() / "test-ca.pem").string();
    std::FILE* out = std::fopen(caFile_.c_str(), "wb");
    if (!out) throw std::runtime_error("cannot write the test CA file");
    PEM_write_X509(out, cert_);
    std::fclose(out);
}

void TestCertificate::keep(const std::filesystem::path& keptAs) {
    caFile_ = keptAs.string() + ".pem";
    const std::string keyFile = keptAs.string() + ".key";
    if (load(caFile_, keyFile)) {
        // A key left readable to others (copied by hand, say) is made the owner's again.
        ::chmod(keyFile.c_str(), 0600);
        return;
    }
    X509_free(cert_);
    EVP_PKEY_free(key_);
    cert_ = nullptr;
    key_ = nullptr;
    make(kKeptSeconds);
    try {
        writeInPlace(keyFile, 0600, [this](std::FILE* out) {
            return PEM_write_PrivateKey(out, key_, nullptr, nullptr, 0, nullptr, nullptr);
        });
        writeInPlace(caFile_, 0644, [this](std::FILE* out) { return PEM_write_X509(out, cert_); });
    } catch (...) {
        X509_free(cert_);
        EVP_PKEY_free(key_);
        throw;
    }
}

bool TestCertificate::load(const std::string& certFile, const std::string& keyFile) {
    if (std::FILE* in = openOwn(certFile)) {
        cert_ = PEM_read_X509(in, nullptr, nullptr, nullptr);
        std::fclose(in);
    }
    if (std::FILE* in = openOwn(keyFile)) {
        key_ = PEM_read_PrivateKey(in, nullptr, nullptr, nullptr);
        std::fclose(in);
    }
    if (!cert_ || !key_ || X509_check_private_key(cert_, key_) != 1) return false;
    std::time_t soon = std::time(nullptr) + kRenewBefore;
    return X509_cmp_time(X509_get0_notAfter(cert_), &soon) > 0 &&
           X509_cmp_current_time(X509_get0_notBefore(cert_)) < 0;
}

void TestCertificate::make(long validSeconds) {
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
    X509_gmtime_adj(X509_getm_notAfter(cert_), validSeconds);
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
}

TestCertificate::~TestCertificate() {
    X509_free(cert_);
    EVP_PKEY_free(key_);
}

}  // namespace testsupport
