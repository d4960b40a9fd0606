// Request signing in the gateway library: MD5, the sign input, and what the host's signer answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <thread>
#include <vector>

#include "GatuTestFixtures.h"
#include "MD5.h"
#include "request/GatuRequestImpl.h"
#include "request/RequestAssembly.h"
#include "signing/GatuSignImpl.h"

namespace {

using gatu_test::ConfigGuard;
using gatu_test::TestSigner;
using Result = std::map<std::string, std::string>;

const char kEmptyObjectMd5[] = "99914b932bd37a50b983c5e7c90ae93b";

TEST(GatuMd5, Rfc1321Vectors) {
    struct Case {
        std::string in, hex;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
        {"{}", kEmptyObjectMd5},
    };
    for (const Case& c : cases) EXPECT_EQ(MD5::hexOf(c.in), c.hex) << c.in;
}

// The one-shot digest pads the tail itself: every length around the one- and two-block paddings, and
// bytes of every value, must give what the streaming digest gives.
TEST(GatuMd5, WholeBufferDigestMatchesTheStreamingDigestAtEveryPadding) {
    for (size_t length : {0, 1, 55, 56, 57, 63, 64, 65, 119, 120, 127, 128, 129, 1000}) {
        std::string text(length, '\0');
        for (size_t i = 0; i < length; ++i) text[i] = static_cast<char>((i * 37 + 11) & 0xFF);
        MD5 streamed;
        streamed.update(text.data(), text.size());
        EXPECT_EQ(MD5::hexOf(text), streamed.hexDigest()) << length;
    }
}

TEST(GatuMd5, UpdatesAcrossABlockBoundaryAndAFinishedDigest) {
    std::string text(130, 'q');
    MD5 md5;
    md5.update(text.data(), 63);
    md5.update(text.data() + 63, 2);
    md5.update(text.data() + 65, 65);
    std::string first = md5.hexDigest();
    EXPECT_EQ(first, MD5::hexOf(text));
    md5.update("more", 4);  // ignored once finished
    EXPECT_EQ(md5.hexDigest(), first);
    EXPECT_EQ(MD5::GetInstance(), MD5::GetInstance());
}

class SignInputTest : public ::testing::Test {
protected:
    void SetUp() override { ConfigGuard::clear(); }
    ConfigGuard guard_;
};

TEST_F(SignInputTest, PartsInOrder) {
    struct Case {
        const char* name;
        void (*setUp)(GatuConfig&, GatuRequest&);
        std::string api, version, expected;
    } cases[] = {
        {"only the key", [](GatuConfig& c, GatuRequest&) { c.appKey = "K"; }, "a.b", "1.0",
         std::string("&&&K&") + kEmptyObjectMd5 + "&5&a.b&1.0&&&&&&"},
        {"upper case api and version", [](GatuConfig& c, GatuRequest&) { c.appKey = "K"; }, "A.B", "V1.0",
         std::string("&&&K&") + kEmptyObjectMd5 + "&5&a.b&v1.0&&&&&&"},
        {"every part",
         [](GatuConfig& c, GatuRequest& r) {
             c.appKey = "K";
             c.dvtag = "D";
             c.channelId = "ch@x";
             c.deviceId = "dev";
             c.longitude = "120.1";
             c.latitude = "30.5";
             GatuConfig::RegisterMultiAccountSession("acc", "S", "U");
             r.SetAccount("acc");
             r.SetBizExt("biz");
             r.SetJsonData("{\"a\":1}");
         },
         "a.b", "1.0", "D&U&biz&K&" + MD5::hexOf("{\"a\":1}") + "&5&a.b&1.0&S&ch@x&dev&120.1&30.5&"},
        {"one coordinate, features set",
         [](GatuConfig& c, GatuRequest&) {
             c.appKey = "K";
             c.longitude = "120.1";
             c.features = 3;  // never signed: the client does not use features
         },
         "a.b", "1.0", std::string("&&&K&") + kEmptyObjectMd5 + "&5&a.b&1.0&&&&&&"},
    };
    for (const Case& c : cases) {
        ConfigGuard::clear();
        GatuRequestImpl request(c.api, c.version);
        request.SetTime(5);
        c.setUp(ConfigGuard::config(), request);
        GatuSignImpl signer;
        EXPECT_EQ(signer.buildSignInput(&request), c.expected) << c.name;
    }
}

// Nothing of an account's session is kept between requests: the next request after a login, a logout
// or a new login signs and sends the session recorded at that moment, for its own account only.
TEST_F(SignInputTest, EachRequestTakesTheSessionRecordedAtItsTime) {
    ConfigGuard::config().appKey = "K";
    GatuRequestImpl request("a.b", "1.0");
    request.SetAccount("acc");
    request.SetTime(5);
    GatuSignImpl signer;
    auto sessionLines = [&request] {
        std::vector<std::string> lines =
            composeHeaderLines("a.b", "1.0", 5, "sig", "", "", "", "", request.GetAccount());
        std::vector<std::string> session;
        for (const std::string& line : lines)
            if (line.rfind("x-sid", 0) == 0 || line.rfind("x-uid", 0) == 0) session.push_back(line);
        return session;
    };
    const std::string digest = MD5::hexOf("{}");
    EXPECT_EQ(signer.buildSignInput(&request), "&&&K&" + digest + "&5&a.b&1.0&&&&&&");
    EXPECT_TRUE(sessionLines().empty());

    GatuConfig::RegisterMultiAccountSession("acc", "S1", "U1");
    GatuConfig::RegisterMultiAccountSession("other", "S9", "U9");
    EXPECT_EQ(signer.buildSignInput(&request), "&U1&&K&" + digest + "&5&a.b&1.0&S1&&&&&");
    EXPECT_EQ(sessionLines(), (std::vector<std::string>{"x-sid:S1", "x-uid:U1"}));

    ASSERT_TRUE(GatuConfig::LogoutMultiAccountSession("acc"));
    GatuConfig::RegisterMultiAccountSession("acc", "S2", "U2");
    EXPECT_EQ(signer.buildSignInput(&request), "&U2&&K&" + digest + "&5&a.b&1.0&S2&&&&&");
    EXPECT_EQ(sessionLines(), (std::vector<std::string>{"x-sid:S2", "x-uid:U2"}));

    ASSERT_TRUE(GatuConfig::LogoutMultiAccountSession("acc"));
    EXPECT_EQ(signer.buildSignInput(&request), "&&&K&" + digest + "&5&a.b&1.0&&&&&&");
    EXPECT_TRUE(sessionLines().empty());
}

class SigningTest : public ::testing::Test {
protected:
    void SetUp() override {
        ConfigGuard::clear();
        GatuConfig& config = ConfigGuard::config();
        config.appKey = "12345678";
        config.dvtag = "tag";
        GatuConfig::RegisterMultiAccountSession("", "secret-session", "user-1");
        request_.SetTime(1700000000);
        request_.SetDataString("q", "x");
    }

    ConfigGuard guard_;
    GatuRequestImpl request_{"a.b", "1.0"};
};

// What the signer answers becomes the one-entry result; a failure never carries a signature.
TEST_F(SigningTest, TheSignersAnswerBecomesTheResult) {
    struct Case {
        const char* name;
        void (*setUp)(TestSigner&);
        Result expected;
    } cases[] = {
        {"signed", [](TestSigner& s) { s.answerWith("sig-1"); }, {{"0", "sig-1"}}},
        {"the library's code", [](TestSigner& s) { s.failWith(3001); }, {{"3001", ""}}},
        {"a negative code, as unsigned", [](TestSigner& s) { s.failWith(-1); }, {{"4294967295", ""}}},
        // Success without a signature must not pass for success.
        {"success without a signature", [](TestSigner& s) { s.answerWith(""); }, {{"16000", ""}}},
    };
    for (const Case& c : cases) {
        TestSigner host;
        c.setUp(host);
        GatuSignImpl signing(&host);
        EXPECT_EQ(signing.sign(&request_), c.expected) << c.name;
        std::vector<TestSigner::Asked> asked = host.asked();
        ASSERT_EQ(asked.size(), 1u) << c.name;
        EXPECT_EQ(asked[0].appKey, "12345678") << c.name;
        EXPECT_EQ(asked[0].input, signing.buildSignInput(&request_)) << c.name;
    }
}

// The sign input is composed in a buffer sized up front and the signature handed back in the caller's
// text: inputs that grow and shrink from one request to the next, on one thread and on several at once,
// are each signed as exactly their own text, nothing of an earlier one left in or cut off.
TEST_F(SigningTest, InputsOfEveryLengthAreSignedAsTheirOwnTextInAnyOrder) {
    std::vector<std::unique_ptr<GatuRequestImpl>> requests;
    for (size_t length : {0, 40, 3000, 7, 600, 0, 20000, 1}) {
        auto request = std::make_unique<GatuRequestImpl>("A.Api." + std::to_string(length), "V1.0");
        request->SetTime(1700000000 + static_cast<int64_t>(length));
        request->SetBizExt(std::string(length, 'b'));
        request->SetJsonData("{\"n\":" + std::to_string(length) + "}");
        requests.push_back(std::move(request));
    }
    TestSigner host;
    GatuSignImpl signing(&host);
    std::vector<std::string> expected;
    for (auto& request : requests)
        expected.push_back(gatu_test::hmacHex(TestSigner::kKey, signing.buildSignInput(request.get())));

    auto signAll = [&](bool reversed) {
        int good = 0;
        for (size_t n = 0; n < requests.size(); ++n) {
            const size_t i = reversed ? requests.size() - 1 - n : n;
            std::string signature, code;
            good += signing.signInto(requests[i].get(), signature, code) && signature == expected[i];
        }
        return good;
    };
    EXPECT_EQ(signAll(false), static_cast<int>(requests.size()));
    EXPECT_EQ(signAll(true), static_cast<int>(requests.size()));
    std::vector<int> good(6, 0);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < good.size(); ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 10; ++round) good[t] += signAll((t + round) % 2 == 1);
        });
    for (auto& thread : threads) thread.join();
    for (size_t t = 0; t < good.size(); ++t) EXPECT_EQ(good[t], 10 * static_cast<int>(requests.size())) << t;
}

TEST_F(SigningTest, WithoutASignerNothingIsSignedAndTheCodeSaysSo) {
    GatuSignImpl signing;
    ::testing::internal::CaptureStderr();
    Result first = signing.sign(&request_);
    Result second = signing.sign(&request_);
    std::string printed = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(first, (Result{{"16000", ""}}));
    EXPECT_EQ(second, first);
    // Said at most once a run, and without a secret.
    EXPECT_LE(std::count(printed.begin(), printed.end(), '\n'), 1);
    EXPECT_EQ(printed.find("12345678"), std::string::npos);
    EXPECT_EQ(printed.find("secret-session"), std::string::npos);
    EXPECT_EQ(signing.sign(nullptr), (Result{{"-6", ""}}));
}

// The signer is looked up at each signing: the host may set it after the service was made, and a signer
// given to the signing object wins over the configuration's.
TEST_F(SigningTest, TheConfiguredSignerIsLookedUpAtEachSigning) {
    GatuSignImpl fromConfig;
    TestSigner configured;
    configured.answerWith("configured");
    ConfigGuard::config().signer = &configured;
    EXPECT_EQ(fromConfig.sign(&request_), (Result{{"0", "configured"}}));

    TestSigner own;
    own.answerWith("own");
    GatuSignImpl withOwn(&own);
    EXPECT_EQ(withOwn.sign(&request_), (Result{{"0", "own"}}));
    EXPECT_EQ(configured.asked().size(), 1u);
}

}  // namespace
