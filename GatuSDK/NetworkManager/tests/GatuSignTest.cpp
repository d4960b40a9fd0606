// Request signing: MD5, the sign input, and the binding to the security library against every state
// its stand-in can be put in.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "GatuTestFixtures.h"
#include "MD5.h"
#include "ZenSafeSdk.h"
#include "service/GatuRequestImpl.h"
#include "signing/GatuSignImpl.h"

namespace {

using gatu_test::ConfigGuard;
using gatu_test::SecurityLibraryFolder;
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
        GatuSignImpl signer("/nonexistent");
        EXPECT_EQ(signer.buildSignInput(&request), c.expected) << c.name;
    }
}

TEST(GatuSignText, WidenSignExtendsAndNarrowKeepsTheLowByte) {
    std::u16string wide = GatuSignImpl::widen("a\xE4\x7F\x80");
    EXPECT_EQ(wide, (std::u16string{u'a', char16_t(0xFFE4), char16_t(0x7F), char16_t(0xFF80)}));
    EXPECT_EQ(GatuSignImpl::narrow(wide.c_str()), "a\xE4\x7F\x80");
}

class SigningBinding : public ::testing::Test {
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

    // Signs with standard error captured; returns the result and keeps what was printed.
    Result signCaptured(GatuSignImpl& signer) {
        ::testing::internal::CaptureStderr();
        Result result = signer.sign(&request_);
        printed_ += ::testing::internal::GetCapturedStderr();
        return result;
    }
    void initCaptured(GatuSignImpl& signer) {
        ::testing::internal::CaptureStderr();
        EXPECT_TRUE(signer.init());
        printed_ += ::testing::internal::GetCapturedStderr();
    }
    void expectNoSecretPrinted(GatuSignImpl& signer, const std::string& signature = {}) {
        EXPECT_EQ(printed_.find("12345678"), std::string::npos);
        EXPECT_EQ(printed_.find("secret-session"), std::string::npos);
        EXPECT_EQ(printed_.find(signer.buildSignInput(&request_)), std::string::npos);
        if (!signature.empty()) {
            EXPECT_EQ(printed_.find(signature), std::string::npos);
        }
    }

    ConfigGuard guard_;
    GatuRequestImpl request_{"a.b", "1.0"};
    std::string printed_;
};

TEST_F(SigningBinding, GoodSignatureIsTheKeyedDigestOfTheSignInput) {
    SecurityLibraryFolder sdk;
    GatuSignImpl signer(sdk.folder());
    initCaptured(signer);
    Result result = signCaptured(signer);
    std::string expected = gatu_test::hmacHex(SecurityLibraryFolder::kKey, signer.buildSignInput(&request_));
    EXPECT_EQ(result, (Result{{"0", expected}}));
    EXPECT_NE(
        printed_.find("The full path to ZenSafeProxy.dll is:\n[" + sdk.folder() + "/ZenSafeProxy.dll]\n"),
        std::string::npos);
    EXPECT_NE(printed_.find("UrlSign success\nresult:[0]\n"), std::string::npos);
    expectNoSecretPrinted(signer, expected);
}

TEST_F(SigningBinding, StatesOfTheSecurityLibrary) {
    struct Case {
        const char* name;
        bool withPath, withProxy, withKey;
        void (*setUp)(const SecurityLibraryFolder&);
        std::string code;
        const char* printed;
        bool signUrlCalled;
    } cases[] = {
        {"nothing installed", false, false, false, [](const SecurityLibraryFolder&) {}, "16000",
         "Load ZenSafePath.dll error\n", false},
        {"locator refuses its id", true, true, true, [](const SecurityLibraryFolder& s) { s.refuse(272); },
         "16000", "Load ZenSafePath.dll error\n", false},
        {"folder unknown", true, true, true,
         [](const SecurityLibraryFolder& s) {
             s.pathControl<void (*)(int)>("ZenSafeStandIn_FailSdkDirectory")(1);
         },
         "16000", "GetSDKDirectoryPath error,please make sure the SDK is installed\n", false},
        {"signer missing", true, false, true, [](const SecurityLibraryFolder&) {}, "16000",
         "Get IErrorCode error\n", false},
        {"error interface refused", true, true, true, [](const SecurityLibraryFolder& s) { s.refuse(273); },
         "16000", "Get IErrorCode error\n", false},
        {"only the error interface, with a code", true, true, true,
         [](const SecurityLibraryFolder& s) {
             s.refuse(277);
             s.failSign(1234);
         },
         "1234", "Get IUrlSignProxy error\n", false},
        // A code of 0 from a half-bound library must not pass for success.
        {"only the error interface, no code", true, true, true,
         [](const SecurityLibraryFolder& s) { s.refuse(277); }, "16000", "Get IUrlSignProxy error\n", false},
        {"signing fails with -1", true, true, true, [](const SecurityLibraryFolder& s) { s.failSign(-1); },
         "4294967295", "UrlSign error\nresult:[-1]\n", true},
        {"no key file", true, true, false, [](const SecurityLibraryFolder&) {},
         std::to_string(ZENSAFE_ERR_NO_KEY), "UrlSign error\nresult:[3001]\n", true},
        {"empty key file", true, true, true, [](const SecurityLibraryFolder& s) { s.writeKey(""); },
         std::to_string(ZENSAFE_ERR_NO_KEY), "UrlSign error\nresult:[3001]\n", true},
    };
    for (const Case& c : cases) {
        printed_.clear();
        SecurityLibraryFolder sdk(c.withPath, c.withProxy, c.withKey);
        c.setUp(sdk);
        GatuSignImpl signer(sdk.folder());
        initCaptured(signer);
        EXPECT_EQ(signCaptured(signer), (Result{{c.code, ""}})) << c.name;
        EXPECT_NE(printed_.find(c.printed), std::string::npos) << c.name << ": " << printed_;
        if (c.withProxy) {
            EXPECT_EQ(sdk.signCalls() > 0, c.signUrlCalled) << c.name;
        }
        expectNoSecretPrinted(signer);
    }
}

TEST_F(SigningBinding, RelativeLibraryFolderCountsFromTheBaseFolder) {
    SecurityLibraryFolder sdk;
    sdk.pathControl<void (*)(const char*)>("ZenSafeStandIn_SetSdkDirectory")(".");
    GatuSignImpl signer(sdk.folder());
    initCaptured(signer);
    EXPECT_EQ(signCaptured(signer).begin()->first, "0");
    EXPECT_NE(printed_.find("[" + sdk.folder() + "/./ZenSafeProxy.dll]"), std::string::npos);
}

TEST_F(SigningBinding, ReleaseUnbindsAndTellsTheLibrary) {
    SecurityLibraryFolder sdk;
    GatuSignImpl signer(sdk.folder());
    initCaptured(signer);
    EXPECT_EQ(sdk.proxyControl<uint32_t (*)()>("ZenSafeStandIn_InitCalls")(), 1u);
    EXPECT_TRUE(signer.release());
    EXPECT_EQ(sdk.proxyControl<uint32_t (*)()>("ZenSafeStandIn_ReleaseCalls")(), 1u);
    EXPECT_EQ(signCaptured(signer), (Result{{"16000", ""}}));
}

TEST_F(SigningBinding, LongInputIsSignedAsItsFirst1023Bytes) {
    SecurityLibraryFolder sdk;
    GatuSignImpl signer(sdk.folder());
    initCaptured(signer);
    request_.SetBizExt(std::string(2000, 'b'));
    std::string input = signer.buildSignInput(&request_);
    ASSERT_GT(input.size(), 1023u);
    EXPECT_EQ(signCaptured(signer),
              (Result{{"0", gatu_test::hmacHex(SecurityLibraryFolder::kKey, input.substr(0, 1023))}}));
}

TEST_F(SigningBinding, NonAsciiBytesReachTheLibraryUnchanged) {
    SecurityLibraryFolder sdk;
    GatuSignImpl signer(sdk.folder());
    initCaptured(signer);
    ConfigGuard::config().dvtag = "\xE4\xBD\xA0\xFF";
    std::string input = signer.buildSignInput(&request_);
    EXPECT_EQ(signCaptured(signer), (Result{{"0", gatu_test::hmacHex(SecurityLibraryFolder::kKey, input)}}));
}

// The stand-in signer keeps its key between calls; these reach its interface directly and change the
// key file between calls.
class StandInKeyFile : public ::testing::Test {
protected:
    void SetUp() override {
        auto query = sdk_.proxyControl<ZenSafeQueryInterfaceFn>("QueryInterface");
        void* sign = nullptr;
        void* error = nullptr;
        ASSERT_EQ(query(ZENSAFE_IID_URL_SIGN_PROXY, &sign), 1);
        ASSERT_EQ(query(ZENSAFE_IID_ERROR_CODE, &error), 1);
        sign_ = static_cast<IUrlSignProxy*>(sign);
        error_ = static_cast<IErrorCode*>(error);
    }

    // The signature of text, or "error <code>" when signing fails.
    std::string sign(const std::string& text) {
        std::u16string buffer(text.begin(), text.end());
        buffer.resize(1024, u'\0');
        uint32_t length = static_cast<uint32_t>(buffer.size());
        if (!sign_->signUrl(u"12345678", 0, buffer.data(), &length))
            return "error " + std::to_string(error_->getErrorCode());
        return std::string(buffer.begin(), buffer.begin() + length);
    }

    std::filesystem::path keyFile() const { return std::filesystem::path(sdk_.folder()) / ZENSAFE_KEY_FILE; }

    SecurityLibraryFolder sdk_;
    IUrlSignProxy* sign_ = nullptr;
    IErrorCode* error_ = nullptr;
    const std::string input_ = "fixed input to sign";
};

TEST_F(StandInKeyFile, FixedInputKeepsItsSignatureFromCallToCall) {
    // HMAC-SHA256 of the input under the fixture's key, computed apart from this code.
    const std::string expected = "aeeb4c8c01438f781655b6c6e66685825c9698bb4244f6ac36ee8134a964fc7e";
    EXPECT_EQ(sign(input_), expected);  // reads the key
    EXPECT_EQ(sign(input_), expected);  // the kept key
    EXPECT_EQ(sign(input_ + "\xE4"), "c3551ecb17902a67e0e7f92061a4c9422acaf8b5aa1b53c56deeff117613af1b");
    EXPECT_EQ(sign(input_), expected);
}

TEST_F(StandInKeyFile, RewrittenKeySignsWithTheNewKeyFromTheNextCall) {
    const std::string sameSize = "other-gateway-key\x02";
    ASSERT_EQ(sameSize.size(), std::string(SecurityLibraryFolder::kKey).size());
    struct Case {
        const char* name;
        std::string key;
        void (*write)(const std::filesystem::path& file, const std::string& key);
    } cases[] = {
        // Written in place within the file system's time step, the times might not move: the test moves
        // the modification time so that only a stat can tell.
        {"same size in place, later time", sameSize,
         [](const std::filesystem::path& file, const std::string& key) {
             const auto before = std::filesystem::last_write_time(file);
             std::ofstream(file, std::ios::binary | std::ios::trunc) << key;
             std::filesystem::last_write_time(file, before + std::chrono::seconds(2));
         }},
        {"longer, in place", std::string(100, 'k'),
         [](const std::filesystem::path& file, const std::string& key) {
             std::ofstream(file, std::ios::binary | std::ios::trunc) << key;
         }},
        {"same size, renamed over the old file with its time", sameSize,
         [](const std::filesystem::path& file, const std::string& key) {
             const auto before = std::filesystem::last_write_time(file);
             std::filesystem::path fresh = file;
             fresh += ".new";
             std::ofstream(fresh, std::ios::binary) << key;
             std::filesystem::last_write_time(fresh, before);
             std::filesystem::rename(fresh, file);
         }},
    };
    for (const Case& c : cases) {
        sdk_.writeKey(SecurityLibraryFolder::kKey);
        std::filesystem::last_write_time(
            keyFile(), std::filesystem::last_write_time(keyFile()) - std::chrono::seconds(10));
        ASSERT_EQ(sign(input_), gatu_test::hmacHex(SecurityLibraryFolder::kKey, input_)) << c.name;
        c.write(keyFile(), c.key);
        EXPECT_EQ(sign(input_), gatu_test::hmacHex(c.key, input_)) << c.name;
        EXPECT_EQ(sign(input_), gatu_test::hmacHex(c.key, input_)) << c.name;
    }
}

TEST_F(StandInKeyFile, RemovedOrEmptiedKeyFailsTheNextCall) {
    const std::string noKey = "error " + std::to_string(ZENSAFE_ERR_NO_KEY);
    const std::string good = gatu_test::hmacHex(SecurityLibraryFolder::kKey, input_);
    ASSERT_EQ(sign(input_), good);
    sdk_.removeKey();
    EXPECT_EQ(sign(input_), noKey);
    EXPECT_EQ(sign(input_), noKey);
    sdk_.writeKey(SecurityLibraryFolder::kKey);  // back again: read again
    EXPECT_EQ(sign(input_), good);
    sdk_.writeKey("");
    EXPECT_EQ(sign(input_), noKey);
}

TEST_F(SigningBinding, ConcurrentSigningAgrees) {
    SecurityLibraryFolder sdk;
    GatuSignImpl signer(sdk.folder());
    initCaptured(signer);
    std::string expected = gatu_test::hmacHex(SecurityLibraryFolder::kKey, signer.buildSignInput(&request_));
    std::vector<std::thread> threads;
    std::vector<int> good(8, 0);
    ::testing::internal::CaptureStderr();
    for (size_t t = 0; t < good.size(); ++t) {
        threads.emplace_back([&, t] {
            GatuRequestImpl own(request_);  // a request is read by one sender at a time
            for (int i = 0; i < 25; ++i) good[t] += signer.sign(&own) == Result{{"0", expected}};
        });
    }
    for (auto& th : threads) th.join();
    ::testing::internal::GetCapturedStderr();
    for (int g : good) EXPECT_EQ(g, 25);
}

}  // namespace
