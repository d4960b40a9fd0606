// The program's request signer: the binding to the security library in every state its stand-in can be
// put in, the text form at the library boundary, and the signature it gives for a known input.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ExitingChild.h"
#include "GatewayVerifier.h"
#include "TempDir.h"
#include "TestPaths.h"
#include "UrlSign.h"
#include "ZenSafeSdk.h"
#include "ZenSafeStandIn.h"

namespace {

// A temp folder with copies of the stand-in libraries and, optionally, a key file. The test holds
// both libraries open, so what it tells them survives the signing code's own load and unload.
class SecurityLibraryFolder {
public:
    static constexpr const char* kKey = "test-gateway-key\x01\xff";

    explicit SecurityLibraryFolder(bool withPath = true, bool withProxy = true, bool withKey = true) {
        std::filesystem::path built = corvo::testpaths::binaryDir() / CORVO_MAKER_LIBS_REL;
        if (withPath) path_ = load(built / "libZenSafePath.so");
        if (withProxy) proxy_ = load(built / "libZenSafeProxy.so");
        if (withKey) writeKey(kKey);
    }
    ~SecurityLibraryFolder() {
        if (path_) dlclose(path_);
        if (proxy_) dlclose(proxy_);
    }
    SecurityLibraryFolder(const SecurityLibraryFolder&) = delete;
    SecurityLibraryFolder& operator=(const SecurityLibraryFolder&) = delete;

    std::string folder() const { return dir_.path().string(); }
    void writeKey(const std::string& key) const {
        std::ofstream(dir_ / ZENSAFE_KEY_FILE, std::ios::binary) << key;
    }
    void removeKey() const { std::filesystem::remove(dir_ / ZENSAFE_KEY_FILE); }

    template <typename Fn>
    Fn pathControl(const char* name) const {
        return control<Fn>(path_, name);
    }
    template <typename Fn>
    Fn proxyControl(const char* name) const {
        return control<Fn>(proxy_, name);
    }

    void refuse(uint32_t id) const {
        using Refuse = void (*)(uint32_t, int);
        if (id == 272)
            pathControl<Refuse>("ZenSafeStandIn_RefuseInterface")(id, 1);
        else
            proxyControl<Refuse>("ZenSafeStandIn_RefuseInterface")(id, 1);
    }
    void failSign(int32_t code) const { proxyControl<void (*)(int32_t)>("ZenSafeStandIn_FailSign")(code); }
    uint32_t signCalls() const { return proxyControl<uint32_t (*)()>("ZenSafeStandIn_SignCalls")(); }

private:
    void* load(const std::filesystem::path& built) {
        std::filesystem::path copy = dir_ / built.filename();
        std::filesystem::copy_file(built, copy);
        void* handle = dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
        EXPECT_NE(handle, nullptr) << dlerror();
        return handle;
    }
    template <typename Fn>
    static Fn control(void* handle, const char* name) {
        void* symbol = handle ? dlsym(handle, name) : nullptr;
        if (!symbol) throw std::runtime_error(std::string("stand-in control missing: ") + name);
        return reinterpret_cast<Fn>(symbol);
    }

    testsupport::TempDir dir_;
    void* path_ = nullptr;
    void* proxy_ = nullptr;
};

// What the gateway computes to check a signature.
std::string hmacHex(const std::string& key, const std::string& message) {
    return testsupport::GatewayVerifier::hmacSha256Hex(key, message);
}

// A sign input as the gateway library composes it, with an application key and a session in it.
const char kAppKey[] = "12345678";
const std::string kInput =
    "tag&user-1&&12345678&2f3a0b7c720501b09ff03ca77d70a071&1700000000&a.b&1.0&secret-session&&&&&";

struct Signed {
    int32_t code;
    std::string signature;
    bool operator==(const Signed&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Signed& s) {
    return out << s.code << " \"" << s.signature << '"';
}

class SigningBinding : public ::testing::Test {
protected:
    // A signer whose diagnostics the test keeps.
    std::unique_ptr<UrlSign> makeSigner(const std::string& folder) {
        return std::make_unique<UrlSign>(folder, [this](const std::string& text) {
            std::lock_guard<std::mutex> hold(mutex_);
            printed_ += text;
        });
    }
    Signed sign(UrlSign& signer, const std::string& input = kInput) {
        Signed out{0, ""};
        out.code = signer.sign(kAppKey, input, out.signature);
        return out;
    }
    std::string printed() {
        std::lock_guard<std::mutex> hold(mutex_);
        return printed_;
    }
    void clearPrinted() {
        std::lock_guard<std::mutex> hold(mutex_);
        printed_.clear();
    }
    void expectNoSecretPrinted(const std::string& signature = {}) {
        std::string seen = printed();
        EXPECT_EQ(seen.find(kAppKey), std::string::npos);
        EXPECT_EQ(seen.find("secret-session"), std::string::npos);
        EXPECT_EQ(seen.find(kInput), std::string::npos);
        if (!signature.empty()) {
            EXPECT_EQ(seen.find(signature), std::string::npos);
        }
    }

    std::mutex mutex_;
    std::string printed_;
};

// Pinned from the signing as it was done inside the gateway library, before it became the program's: the
// same key file and input must keep giving the same signature.
TEST_F(SigningBinding, AKnownInputKeepsItsSignature) {
    SecurityLibraryFolder sdk;
    auto signer = makeSigner(sdk.folder());
    signer->init();
    const std::string input =
        "\xE4\xBD\xA0 tag&user-1&&12345678&2f3a0b7c720501b09ff03ca77d70a071&1700000000&a.b&1.0&"
        "secret-session&&&&&";
    EXPECT_EQ(sign(*signer, input),
              (Signed{0, "35b494349dda62d76c9f54b14b5e3ff4c5df765627794308f0431f32a8a160ba"}));
}

TEST_F(SigningBinding, GoodSignatureIsTheKeyedDigestOfTheSignInput) {
    SecurityLibraryFolder sdk;
    auto signer = makeSigner(sdk.folder());
    signer->init();
    std::string expected = hmacHex(SecurityLibraryFolder::kKey, kInput);
    EXPECT_EQ(sign(*signer), (Signed{0, expected}));
    EXPECT_NE(
        printed().find("The full path to ZenSafeProxy.dll is:\n[" + sdk.folder() + "/ZenSafeProxy.dll]\n"),
        std::string::npos);
    EXPECT_NE(printed().find("UrlSign success\nresult:[0]\n"), std::string::npos);
    expectNoSecretPrinted(expected);
}

// The signature is written into the caller's text in place: whatever it held before, longer or shorter,
// it holds exactly the signature afterwards.
TEST_F(SigningBinding, SignatureReplacesWhatTheCallersTextHeld) {
    SecurityLibraryFolder sdk;
    auto signer = makeSigner(sdk.folder());
    signer->init();
    const std::string expected = hmacHex(SecurityLibraryFolder::kKey, kInput);
    for (const std::string& held : {std::string(), std::string("short"), std::string(200, 'z'), expected}) {
        std::string signature = held;
        EXPECT_EQ(signer->sign(kAppKey, kInput, signature), 0) << held.size();
        EXPECT_EQ(signature, expected) << held.size();
    }
}

TEST_F(SigningBinding, StatesOfTheSecurityLibrary) {
    struct Case {
        const char* name;
        bool withPath, withProxy, withKey;
        void (*setUp)(const SecurityLibraryFolder&);
        int32_t code;
        const char* printed;
        bool signUrlCalled;
    } cases[] = {
        {"nothing installed", false, false, false, [](const SecurityLibraryFolder&) {}, UrlSign::kNotBound,
         "Load ZenSafePath.dll error\n", false},
        {"locator refuses its id", true, true, true, [](const SecurityLibraryFolder& s) { s.refuse(272); },
         UrlSign::kNotBound, "Load ZenSafePath.dll error\n", false},
        {"folder unknown", true, true, true,
         [](const SecurityLibraryFolder& s) {
             s.pathControl<void (*)(int)>("ZenSafeStandIn_FailSdkDirectory")(1);
         },
         UrlSign::kNotBound, "GetSDKDirectoryPath error,please make sure the SDK is installed\n", false},
        {"signer missing", true, false, true, [](const SecurityLibraryFolder&) {}, UrlSign::kNotBound,
         "Get IErrorCode error\n", false},
        {"error interface refused", true, true, true, [](const SecurityLibraryFolder& s) { s.refuse(273); },
         UrlSign::kNotBound, "Get IErrorCode error\n", false},
        {"only the error interface, with a code", true, true, true,
         [](const SecurityLibraryFolder& s) {
             s.refuse(277);
             s.failSign(1234);
         },
         1234, "Get IUrlSignProxy error\n", false},
        // A code of 0 from a half-bound library must not pass for success.
        {"only the error interface, no code", true, true, true,
         [](const SecurityLibraryFolder& s) { s.refuse(277); }, UrlSign::kNotBound,
         "Get IUrlSignProxy error\n", false},
        {"signing fails with -1", true, true, true, [](const SecurityLibraryFolder& s) { s.failSign(-1); },
         -1, "UrlSign error\nresult:[-1]\n", true},
        {"no key file", true, true, false, [](const SecurityLibraryFolder&) {}, ZENSAFE_ERR_NO_KEY,
         "UrlSign error\nresult:[3001]\n", true},
        {"empty key file", true, true, true, [](const SecurityLibraryFolder& s) { s.writeKey(""); },
         ZENSAFE_ERR_NO_KEY, "UrlSign error\nresult:[3001]\n", true},
    };
    for (const Case& c : cases) {
        clearPrinted();
        SecurityLibraryFolder sdk(c.withPath, c.withProxy, c.withKey);
        c.setUp(sdk);
        auto signer = makeSigner(sdk.folder());
        signer->init();
        // A failure leaves the caller's text as it was.
        std::string signature = "untouched";
        EXPECT_EQ(signer->sign(kAppKey, kInput, signature), c.code) << c.name;
        EXPECT_EQ(signature, "untouched") << c.name;
        EXPECT_NE(printed().find(c.printed), std::string::npos) << c.name << ": " << printed();
        if (c.withProxy) {
            EXPECT_EQ(sdk.signCalls() > 0, c.signUrlCalled) << c.name;
        }
        expectNoSecretPrinted();
    }
}

TEST_F(SigningBinding, RelativeLibraryFolderCountsFromTheBaseFolder) {
    SecurityLibraryFolder sdk;
    sdk.pathControl<void (*)(const char*)>("ZenSafeStandIn_SetSdkDirectory")(".");
    auto signer = makeSigner(sdk.folder());
    signer->init();
    EXPECT_EQ(sign(*signer).code, 0);
    EXPECT_NE(printed().find("[" + sdk.folder() + "/./ZenSafeProxy.dll]"), std::string::npos);
}

TEST_F(SigningBinding, ReleaseUnbindsAndTellsTheLibrary) {
    SecurityLibraryFolder sdk;
    auto signer = makeSigner(sdk.folder());
    signer->init();
    EXPECT_EQ(sdk.proxyControl<uint32_t (*)()>("ZenSafeStandIn_InitCalls")(), 1u);
    signer->release();
    EXPECT_EQ(sdk.proxyControl<uint32_t (*)()>("ZenSafeStandIn_ReleaseCalls")(), 1u);
    EXPECT_FALSE(signer->proxyBound());
    EXPECT_FALSE(signer->errorBound());
    EXPECT_EQ(sign(*signer), (Signed{UrlSign::kNotBound, ""}));
}

TEST_F(SigningBinding, LongInputIsSignedAsItsFirst1023Bytes) {
    SecurityLibraryFolder sdk;
    auto signer = makeSigner(sdk.folder());
    signer->init();
    std::string input = kInput + std::string(2000, 'b');
    EXPECT_EQ(sign(*signer, input), (Signed{0, hmacHex(SecurityLibraryFolder::kKey, input.substr(0, 1023))}));
    std::string exact(1023, 'c');
    EXPECT_EQ(sign(*signer, exact), (Signed{0, hmacHex(SecurityLibraryFolder::kKey, exact)}));
}

TEST_F(SigningBinding, NonAsciiBytesReachTheLibraryUnchanged) {
    SecurityLibraryFolder sdk;
    auto signer = makeSigner(sdk.folder());
    signer->init();
    std::string input = "\xE4\xBD\xA0\xFF" + kInput;
    EXPECT_EQ(sign(*signer, input), (Signed{0, hmacHex(SecurityLibraryFolder::kKey, input)}));
}

TEST_F(SigningBinding, ConcurrentSigningAgrees) {
    SecurityLibraryFolder sdk;
    auto signer = makeSigner(sdk.folder());
    signer->init();
    const Signed expected{0, hmacHex(SecurityLibraryFolder::kKey, kInput)};
    std::vector<std::thread> threads;
    std::vector<int> good(8, 0);
    for (size_t t = 0; t < good.size(); ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 25; ++i) good[t] += sign(*signer) == expected;
        });
    }
    for (auto& th : threads) th.join();
    for (int g : good) EXPECT_EQ(g, 25);
}

// The signer keeps its keyed digest state from one signing to the next, and feeds the input through in
// pieces: inputs of lengths around a piece's size, signed one after another in both orders and from
// several threads at once, each get the digest of their own bytes and no other's.
TEST_F(SigningBinding, InputsOfEveryLengthGetTheirOwnDigestInAnyOrder) {
    SecurityLibraryFolder sdk;
    auto signer = makeSigner(sdk.folder());
    signer->init();
    std::vector<std::string> inputs;
    for (size_t length : {1, 255, 256, 257, 512, 700, 1023})
        inputs.push_back(kInput.substr(0, std::min(length, kInput.size())) +
                         std::string(length > kInput.size() ? length - kInput.size() : 0, 'x'));
    std::vector<Signed> expected;
    for (const std::string& input : inputs)
        expected.push_back(Signed{0, hmacHex(SecurityLibraryFolder::kKey, input)});

    for (size_t i = 0; i < inputs.size(); ++i)
        EXPECT_EQ(sign(*signer, inputs[i]), expected[i]) << inputs[i].size();
    for (size_t i = inputs.size(); i-- > 0;)
        EXPECT_EQ(sign(*signer, inputs[i]), expected[i]) << inputs[i].size();

    std::vector<std::thread> threads;
    std::vector<int> good(inputs.size(), 0);
    for (size_t t = 0; t < inputs.size(); ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 25; ++i) good[t] += sign(*signer, inputs[t]) == expected[t];
        });
    }
    for (auto& th : threads) th.join();
    for (size_t t = 0; t < good.size(); ++t) EXPECT_EQ(good[t], 25) << inputs[t].size();
}

TEST(UrlSignText, WidenSignExtendsAndNarrowKeepsTheLowByte) {
    std::u16string wide = UrlSign::widen("a\xE4\x7F\x80");
    EXPECT_EQ(wide, (std::u16string{u'a', char16_t(0xFFE4), char16_t(0x7F), char16_t(0xFF80)}));
    EXPECT_EQ(UrlSign::narrow(wide.c_str()), "a\xE4\x7F\x80");
}

// The stand-in signer keeps its key between calls; these reach its interface directly and change the
// key file between calls. The signer learns of a change from a watch on the key's folder, so shortly
// after the change rather than at the very next call: each test waits (up to kSeenWithin, polling) for
// the signature or the failure the change must bring, then checks it stays.
constexpr auto kSeenWithin = std::chrono::seconds(5);

// The signature of text through sign, or "error <code>" when signing fails.
std::string signThrough(IUrlSignProxy* sign, IErrorCode* error, const std::string& text) {
    std::u16string buffer(text.begin(), text.end());
    buffer.resize(1024, u'\0');
    uint32_t length = static_cast<uint32_t>(buffer.size());
    if (!sign->signUrl(u"12345678", 0, buffer.data(), &length))
        return "error " + std::to_string(error->getErrorCode());
    return std::string(buffer.begin(), buffer.begin() + length);
}

// Signs again until the answer is expected or kSeenWithin passed; the last answer.
std::string signUntil(const std::function<std::string()>& sign, const std::string& expected) {
    const auto deadline = std::chrono::steady_clock::now() + kSeenWithin;
    std::string answer = sign();
    while (answer != expected && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        answer = sign();
    }
    return answer;
}

// Threads of this process, as the system lists them.
size_t threadCount() {
    size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++count;
    return count;
}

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

    std::string sign(const std::string& text) { return signThrough(sign_, error_, text); }
    // The fixed input's answer once it is expected (or the last one after kSeenWithin).
    std::string signedOnceSeen(const std::string& expected) {
        return signUntil([this] { return sign(input_); }, expected);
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

TEST_F(StandInKeyFile, RewrittenKeySignsWithTheNewKeyOnceSeen) {
    const std::string sameSize = "other-gateway-key\x02";
    ASSERT_EQ(sameSize.size(), std::string(SecurityLibraryFolder::kKey).size());
    struct Case {
        const char* name;
        std::string key;
        void (*write)(const std::filesystem::path& file, const std::string& key);
    } cases[] = {
        // Written in place within the file system's time step, the times might not move: the test moves
        // the modification time so that a stat of the file could tell too.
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
        ASSERT_EQ(signedOnceSeen(hmacHex(SecurityLibraryFolder::kKey, input_)),
                  hmacHex(SecurityLibraryFolder::kKey, input_))
            << c.name;
        c.write(keyFile(), c.key);
        EXPECT_EQ(signedOnceSeen(hmacHex(c.key, input_)), hmacHex(c.key, input_)) << c.name;
        EXPECT_EQ(sign(input_), hmacHex(c.key, input_)) << c.name;
    }
}

TEST_F(StandInKeyFile, RemovedOrEmptiedKeyFailsOnceSeen) {
    const std::string noKey = "error " + std::to_string(ZENSAFE_ERR_NO_KEY);
    const std::string good = hmacHex(SecurityLibraryFolder::kKey, input_);
    ASSERT_EQ(sign(input_), good);
    sdk_.removeKey();
    EXPECT_EQ(signedOnceSeen(noKey), noKey);
    EXPECT_EQ(sign(input_), noKey);
    sdk_.writeKey(SecurityLibraryFolder::kKey);  // back again: read again
    EXPECT_EQ(signedOnceSeen(good), good);
    EXPECT_EQ(sign(input_), good);
    sdk_.writeKey("");
    EXPECT_EQ(signedOnceSeen(noKey), noKey);
    EXPECT_EQ(sign(input_), noKey);
}

// A key file reached through a symbolic link changes where the folder's watch does not look: a rewrite
// of the file it points to must still be seen.
TEST_F(StandInKeyFile, KeyBehindALinkIsSeenWhenItsTargetChanges) {
    testsupport::TempDir elsewhere;
    const std::filesystem::path target = elsewhere.path() / "key";
    std::ofstream(target, std::ios::binary) << "linked-key";
    sdk_.removeKey();
    std::filesystem::create_symlink(target, keyFile());
    EXPECT_EQ(signedOnceSeen(hmacHex("linked-key", input_)), hmacHex("linked-key", input_));
    std::ofstream(target, std::ios::binary | std::ios::trunc) << "linked-key, rewritten";
    EXPECT_EQ(signedOnceSeen(hmacHex("linked-key, rewritten", input_)),
              hmacHex("linked-key, rewritten", input_));
}

// A key replaced while several threads sign without pause: every thread comes to the new key, and no
// signing gives anything but the old or the new key's signature, nor the old one after the new.
TEST_F(StandInKeyFile, KeyReplacedWhileThreadsSignIsSeenByEveryThread) {
    const std::string before = hmacHex(SecurityLibraryFolder::kKey, input_);
    const std::string after = hmacHex("replacement-key", input_);
    constexpr int kThreads = 4;
    std::atomic<int> signingOld{0};
    std::atomic<bool> replaced{false};
    struct Seen {
        bool cameToNew = false;
        bool oldAfterNew = false;
        std::string stray;  // an answer that is neither key's signature
    };
    std::vector<Seen> seen(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            Seen& mine = seen[t];
            bool counted = false;
            std::chrono::steady_clock::time_point deadline{};
            for (;;) {
                const std::string answer = sign(input_);
                if (answer == after) {
                    mine.cameToNew = true;
                } else if (answer == before) {
                    mine.oldAfterNew = mine.oldAfterNew || mine.cameToNew;
                    if (!counted) {
                        counted = true;
                        ++signingOld;
                    }
                } else if (mine.stray.empty()) {
                    mine.stray = answer;
                }
                if (replaced.load()) {
                    if (deadline == std::chrono::steady_clock::time_point{})
                        deadline = std::chrono::steady_clock::now() + kSeenWithin;
                    if (mine.cameToNew || std::chrono::steady_clock::now() > deadline) {
                        // A few more after the new key: none may give the old one.
                        for (int i = 0; i < 20; ++i) mine.oldAfterNew |= sign(input_) == before;
                        return;
                    }
                }
            }
        });
    }
    // Every thread signs with the kept old key before the replacement.
    const auto deadline = std::chrono::steady_clock::now() + kSeenWithin;
    while (signingOld.load() < kThreads && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(signingOld.load(), kThreads);
    std::filesystem::path fresh = keyFile();
    fresh += ".new";
    std::ofstream(fresh, std::ios::binary) << "replacement-key";
    std::filesystem::rename(fresh, keyFile());
    replaced = true;
    for (auto& th : threads) th.join();
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_TRUE(seen[t].cameToNew) << t;
        EXPECT_FALSE(seen[t].oldAfterNew) << t;
        EXPECT_EQ(seen[t].stray, "") << t;
    }
}

// The watch's thread belongs to the loaded library: unloading it stops and joins the thread (a thread
// left running would wake in unmapped code at the next change of the key file), and each new load
// watches afresh.
TEST(StandInKeyWatch, StopsWithTheLibraryAndStartsAgainWithTheNextLoad) {
    SecurityLibraryFolder sdk(/*withPath=*/false, /*withProxy=*/false);
    const std::filesystem::path library = std::filesystem::path(sdk.folder()) / "libZenSafeProxy.so";
    std::filesystem::copy_file(corvo::testpaths::binaryDir() / CORVO_MAKER_LIBS_REL / "libZenSafeProxy.so",
                               library);
    const std::string input = "fixed input to sign";
    const size_t threadsBefore = threadCount();
    for (int round = 0; round < 3; ++round) {
        const std::string key = "key of round " + std::to_string(round);
        sdk.writeKey(key);
        void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle, nullptr) << dlerror();
        auto query = reinterpret_cast<ZenSafeQueryInterfaceFn>(dlsym(handle, "QueryInterface"));
        ASSERT_NE(query, nullptr);
        void* sign = nullptr;
        void* error = nullptr;
        ASSERT_EQ(query(ZENSAFE_IID_URL_SIGN_PROXY, &sign), 1);
        ASSERT_EQ(query(ZENSAFE_IID_ERROR_CODE, &error), 1);
        auto signNow = [&] {
            return signThrough(static_cast<IUrlSignProxy*>(sign), static_cast<IErrorCode*>(error), input);
        };
        EXPECT_EQ(signNow(), hmacHex(key, input)) << round;
        EXPECT_EQ(threadCount(), threadsBefore + 1) << round;  // the watch's thread
        // This load's watch sees a change.
        sdk.writeKey(key + ", rewritten");
        EXPECT_EQ(signUntil(signNow, hmacHex(key + ", rewritten", input)),
                  hmacHex(key + ", rewritten", input))
            << round;
        ASSERT_EQ(dlclose(handle), 0) << dlerror();
        EXPECT_EQ(dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD), nullptr) << "still loaded";
        EXPECT_EQ(threadCount(), threadsBefore) << round;
    }
}

// The client exits while its pool threads still sign or ask for a request's texts, the maker's libraries
// loaded until the end: each library's state (the key, contexts and watch; tag, token, tracked calls)
// must stay usable by those threads while the process ends.
testsupport::ChildEnding exitWhileCalling(const std::string& kind, const std::string& library,
                                          bool oneProcessor = false) {
    std::vector<std::string> arguments{kind, library};
    if (oneProcessor) arguments.emplace_back("one-processor");
    return testsupport::runExitingChild(corvo::testpaths::binaryPath(MAKER_EXIT_WHILE_CALLING_REL), arguments,
                                        std::chrono::seconds(20));
}

TEST(StandInExit, TwentyExitsWhileThreadsCallEndCleanly) {
    // The signer reads its key beside it: a copy in a folder holding one.
    SecurityLibraryFolder sdk(/*withPath=*/false, /*withProxy=*/false);
    const std::filesystem::path built = corvo::testpaths::binaryDir() / CORVO_MAKER_LIBS_REL;
    const std::filesystem::path signer = std::filesystem::path(sdk.folder()) / "libZenSafeProxy.so";
    std::filesystem::copy_file(built / "libZenSafeProxy.so", signer);
    const struct {
        const char* kind;
        std::filesystem::path library;
    } cases[] = {
        {"sign", signer},
        {"tag", built / "libDVTAG.so"},
        {"token", built / "libtessaro.so"},
        {"track", built / "libVAVidIV.so"},
    };
    for (const auto& c : cases) {
        for (int run = 0; run < 20; ++run) {
            SCOPED_TRACE(std::string(c.kind) + ", run " + std::to_string(run));
            const testsupport::ChildEnding r = exitWhileCalling(c.kind, c.library.string());
            EXPECT_EQ(r.status, 0) << r.said.substr(0, 4000);
            EXPECT_EQ(r.said.find("Sanitizer"), std::string::npos) << r.said.substr(0, 4000);
        }
    }
}

// The same with every thread on one processor: the signers, one after another without pause, hold the
// key in turn, and the end of the library still gets it to itself (it waited for ever behind them).
TEST(StandInExit, ExitsWhileThreadsSignOnOneProcessorEndCleanly) {
    SecurityLibraryFolder sdk(/*withPath=*/false, /*withProxy=*/false);
    const std::filesystem::path signer = std::filesystem::path(sdk.folder()) / "libZenSafeProxy.so";
    std::filesystem::copy_file(corvo::testpaths::binaryDir() / CORVO_MAKER_LIBS_REL / "libZenSafeProxy.so",
                               signer);
    for (int run = 0; run < 12; ++run) {
        const testsupport::ChildEnding r = exitWhileCalling("sign", signer.string(), /*oneProcessor=*/true);
        EXPECT_EQ(r.status, 0) << "run " << run << ": " << r.said.substr(0, 4000);
    }
}

}  // namespace
