// A service started again where its clients expect it: a loopback server on the port asked for (or a
// clear failure when it is taken), and the local service keeping its ports, certificates and CA file in a
// folder of its own, so that a client given the first start's CA file trusts the next start (libcurl).
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "LocalService.h"
#include "LoopbackServer.h"
#include "TempDir.h"
#include "TestCertificate.h"

using testsupport::LocalService;
using testsupport::LoopbackServer;
using testsupport::TempDir;
using testsupport::TestCertificate;

namespace {

std::string fileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

unsigned modeOf(const std::filesystem::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0xFFFF;
}

struct Fetched {
    CURLcode result = CURLE_OK;
    long status = 0;
};

// A GET as the client makes it: TLS verified against the CA file given (none for plain HTTP).
Fetched fetch(const std::string& url, const std::string& caFile = "") {
    Fetched fetched;
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    if (!caFile.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, caFile.c_str());
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 20L);
    curl_easy_setopt(
        curl, CURLOPT_WRITEFUNCTION, +[](char*, size_t size, size_t count, void*) { return size * count; });
    fetched.result = curl_easy_perform(curl);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &fetched.status);
    curl_easy_cleanup(curl);
    return fetched;
}

// The port asked for is the one listened on, also right after another server on it ended with its
// connections still in TIME_WAIT (it closed them first).
TEST(RequestedPort, IsListenedOnWhenFree) {
    uint16_t port = 0;
    {
        LoopbackServer first;
        port = first.port();
        EXPECT_EQ(fetch(first.url("/a")).status, 200);
        ASSERT_TRUE(first.waitForFinished(1));
    }
    LoopbackServer again({}, nullptr, LoopbackServer::Limits{}, port);
    EXPECT_EQ(again.port(), port);
    EXPECT_EQ(again.url("/b"), "http://127.0.0.1:" + std::to_string(port) + "/b");
    EXPECT_EQ(fetch(again.url("/b")).status, 200);
    EXPECT_EQ(again.requestCount(), 1u);
}

// A port another server listens on is not shared or swapped for another: the constructor fails naming
// it, and the server holding it goes on serving.
TEST(RequestedPort, TakenFailsNamingThePort) {
    TestCertificate certificate;
    const TestCertificate* const plainAndTls[] = {nullptr, &certificate};
    for (const TestCertificate* tls : plainAndTls) {
        LoopbackServer holder;
        try {
            LoopbackServer second({}, tls, LoopbackServer::Limits{}, holder.port());
            ADD_FAILURE() << "a second server listens on " << holder.port() << ", given " << second.port();
        } catch (const std::runtime_error& error) {
            const std::string message = error.what();
            EXPECT_NE(message.find("port " + std::to_string(holder.port())), std::string::npos) << message;
            EXPECT_NE(message.find("taken"), std::string::npos) << message;
        }
        EXPECT_EQ(fetch(holder.url("/still")).status, 200);
    }
}

class KeptService : public ::testing::Test {
protected:
    LocalService::Kept kept(bool samePorts) { return {folder, samePorts}; }

    TempDir root;
    const std::filesystem::path folder = root / "service";
};

// Started again with the same ports asked for, the service is where the first start was (the same
// override text: ports and CA file), with the same certificates: a client that kept the first start's CA
// bundle reaches its pages and gateway over verified TLS. Keys are the owner's alone.
TEST_F(KeptService, StartsAgainOnItsPortsTrustedByTheFirstCaFile) {
    std::string firstOverride, caFile, caBytes;
    {
        LocalService first(LocalService::defaultPagesFolder(), kept(false));
        firstOverride = first.overrideText();
        caFile = first.caFile();
        caBytes = fileBytes(caFile);
        EXPECT_EQ(std::filesystem::path(caFile).parent_path(), folder);
        EXPECT_EQ(fetch(first.pageHost() + "/pc/discover.html", caFile).status, 200);
    }
    EXPECT_EQ(modeOf(folder), 0700u);
    for (const char* part : {"gateway", "qr", "storage", "pages"}) {
        EXPECT_EQ(modeOf(folder / (std::string(part) + ".key")), 0600u) << part;
        EXPECT_TRUE(std::filesystem::is_regular_file(folder / (std::string(part) + ".pem"))) << part;
    }
    const std::filesystem::path firstCa = root / "first-ca.pem";
    std::ofstream(firstCa, std::ios::binary) << caBytes;

    LocalService again(LocalService::defaultPagesFolder(), kept(true));
    EXPECT_EQ(again.overrideText(), firstOverride);
    EXPECT_EQ(again.caFile(), caFile);
    EXPECT_EQ(fileBytes(caFile), caBytes);
    const Fetched page = fetch(again.pageHost() + "/pc/discover.html", firstCa.string());
    EXPECT_EQ(page.result, CURLE_OK) << curl_easy_strerror(page.result);
    EXPECT_EQ(page.status, 200);
    const Fetched gateway = fetch("https://" + again.gateway().host() + "/", firstCa.string());
    EXPECT_EQ(gateway.result, CURLE_OK) << curl_easy_strerror(gateway.result);
    EXPECT_EQ(again.pages().requestCount(), 1u);

    // A start without asking for the same ports reuses the certificates all the same.
    again.stop();
    LocalService later(LocalService::defaultPagesFolder(), kept(false));
    EXPECT_EQ(fileBytes(later.caFile()), caBytes);
}

// Named relative to the working folder (as ./run.sh may name it), the kept folder still gives the client
// an absolute CA file: the client ignores a service value whose CA path is relative.
TEST_F(KeptService, ARelativeFolderGivesTheClientAnAbsoluteCaFile) {
    const std::filesystem::path saved = std::filesystem::current_path();
    std::filesystem::current_path(root.path());
    std::string caFile, overrideText;
    {
        LocalService service(LocalService::defaultPagesFolder(), {"service", false});
        caFile = service.caFile();
        overrideText = service.overrideText();
    }
    std::filesystem::current_path(saved);
    EXPECT_TRUE(std::filesystem::path(caFile).is_absolute()) << caFile;
    EXPECT_EQ(std::filesystem::path(caFile).parent_path(), std::filesystem::canonical(folder));
    EXPECT_NE(overrideText.find(";ca=" + caFile + ";"), std::string::npos) << overrideText;
}

// Asked for the same ports, the service does not start elsewhere: not when none are kept, not when one
// of them is taken (here by the running first start, which goes on serving).
TEST_F(KeptService, DoesNotStartElsewhereWhenAskedForTheSamePorts) {
    try {
        LocalService none(LocalService::defaultPagesFolder(), kept(true));
        ADD_FAILURE() << "started with no ports kept: " << none.overrideText();
    } catch (const std::runtime_error& error) {
        EXPECT_NE(std::string(error.what()).find("ports"), std::string::npos) << error.what();
    }

    LocalService first(LocalService::defaultPagesFolder(), kept(false));
    try {
        LocalService second(LocalService::defaultPagesFolder(), kept(true));
        ADD_FAILURE() << "started beside the first: " << second.overrideText();
    } catch (const std::runtime_error& error) {
        EXPECT_NE(std::string(error.what()).find("taken"), std::string::npos) << error.what();
    }
    EXPECT_EQ(fetch(first.pageHost() + "/pc/discover.html", first.caFile()).status, 200);
}

struct KeptFilesCase {
    const char* name;
    std::function<void(const std::filesystem::path& keptAs)> change;
    bool reused;
};

void PrintTo(const KeptFilesCase& c, std::ostream* out) { *out << c.name; }

class KeptCertificate : public ::testing::TestWithParam<KeptFilesCase> {};

// Kept files are reused while they hold a certificate and its key; anything else is made anew (the
// service still starts), and the key is left readable by its owner alone either way.
TEST_P(KeptCertificate, IsReusedOnlyWhileWhole) {
    TempDir folder;
    const std::filesystem::path keptAs = folder / "part";
    const std::string pem = keptAs.string() + ".pem", key = keptAs.string() + ".key";
    std::string firstPem;
    {
        TestCertificate first(keptAs);
        EXPECT_EQ(first.caFile(), pem);
        firstPem = fileBytes(pem);
    }
    GetParam().change(keptAs);
    TestCertificate again(keptAs);
    ASSERT_NE(again.certificate(), nullptr);
    ASSERT_NE(again.key(), nullptr);
    EXPECT_EQ(fileBytes(pem) == firstPem, GetParam().reused);
    EXPECT_EQ(modeOf(key), 0600u);
    // Whatever it holds now is what the next start finds.
    const std::string nowPem = fileBytes(pem);
    TestCertificate third(keptAs);
    EXPECT_EQ(fileBytes(pem), nowPem);
}

INSTANTIATE_TEST_SUITE_P(
    Files, KeptCertificate,
    ::testing::Values(
        KeptFilesCase{"Untouched", [](const std::filesystem::path&) {}, true},
        KeptFilesCase{"KeyOpenToOthers",
                      [](const std::filesystem::path& k) { ::chmod((k.string() + ".key").c_str(), 0644); },
                      true},
        KeptFilesCase{"KeyGone",
                      [](const std::filesystem::path& k) { std::filesystem::remove(k.string() + ".key"); },
                      false},
        KeptFilesCase{"CertificateDamaged",
                      [](const std::filesystem::path& k) {
                          std::ofstream(k.string() + ".pem", std::ios::trunc)
                              << "-----BEGIN CERTIFICATE-----\nAAAA\n";
                      },
                      false},
        KeptFilesCase{"KeyOfAnotherCertificate",
                      [](const std::filesystem::path& k) {
                          TempDir other;
                          { TestCertificate made(other / "other"); }
                          std::filesystem::copy_file(other / "other.key", k.string() + ".key",
                                                     std::filesystem::copy_options::overwrite_existing);
                      },
                      false}),
    [](const ::testing::TestParamInfo<KeptFilesCase>& info) { return std::string(info.param.name); });

}  // namespace
