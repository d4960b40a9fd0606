// Device identity against the stand-ins: the user-agent query and its failure points, the device
// identity from the ini or the server, the server's version gate and application token, and the token.
#include <cctype>

#include "IdentityText.h"
#include "NetworkFixture.h"
#include "TestPaths.h"

namespace network_test {
namespace {

// A folder the program is pointed at for its libraries, holding only what a test places there.
class RedirectedFolder {
public:
    // The folder starts out empty, so until placeVariant puts something in it the program finds no
    // library there. Creating the object alone is therefore enough to play a run without one.
    RedirectedFolder() { plat::library::setProgramFolderForTests(dir_.path().string()); }
    ~RedirectedFolder() {
        // The redirection ends before the handles are closed, and dir_ is removed after that,
        // because members are destroyed once the destructor's body has run. The program is thus
        // not left pointing at a folder that is gone.
        plat::library::setProgramFolderForTests("");
        for (void* handle : handles_) dlclose(handle);
    }
    // A copy would close the same handles a second time and end the redirection while the other
    // object still relies on it.
    RedirectedFolder(const RedirectedFolder&) = delete;
    RedirectedFolder& operator=(const RedirectedFolder&) = delete;

    // Copies a variant build under the library's real name; answers a handle on the copy, whose state
    // the program's own load then shares.
    void* placeVariant(const std::string& variant, const std::string& as) {
        const std::filesystem::path copy = dir_.path() / as;
        // copy_file throws if the target exists, so a given name can be placed once per folder.
        std::filesystem::copy_file(
            (corvo::testpaths::binaryDir() / CORVO_MAKER_LIBS_VARIANT_REL) / ("lib" + variant + ".so"), copy);
        // The loader keeps one instance per file, so a later load of this same path gets the same
        // globals. RTLD_LOCAL keeps the copy's exports from resolving symbols of other libraries,
        // such as the real build that may be loaded as well.
        void* handle = dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
        EXPECT_NE(handle, nullptr) << dlerror();
        handles_.push_back(handle);
        return handle;
    }

private:
    testsupport::TempDir dir_;
    std::vector<void*> handles_;
};

bool isDigits(const std::string& text) {
    // An empty text is refused here, since all_of is true for an empty range. The unsigned char
    // parameter matters too: std::isdigit is undefined for negative values.
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
}

// Accepts letters of one case, so "a1" fails when upper is true. An empty text passes, which is
// why callers check the length as well.
bool isHex(const std::string& text, bool upper) {
    return std::all_of(text.begin(), text.end(), [upper](unsigned char c) {
        return std::isdigit(c) || (upper ? (c >= 'A' && c <= 'F') : (c >= 'a' && c <= 'f'));
    });
}

class IdentityTest : public NetworkTest {
protected:
    DeviceIdentity* identity() { return DeviceIdentity::getInstance(); }
    // The controls are looked up by export name and cast to a function type. The compiler cannot
    // check that type, so it must match the export's signature exactly, here and in the helpers
    // below.
    int32_t liveObjects() { return standIns.zendcp<int32_t (*)()>("ZenDcpStandIn_LiveObjects")(); }
    uint32_t registerCalls() { return standIns.zendcp<uint32_t (*)()>("ZenDcpStandIn_RegisterCalls")(); }
    void failStep(int32_t step) {
        standIns.zendcp<void (*)(int32_t, int)>("ZenDcpStandIn_FailStep")(step, 1);
    }
    void setVersion(const char* v) { standIns.zendcp<void (*)(const char*)>("ZenDcpStandIn_SetVersion")(v); }
    void setDeviceId(const char* id) {
        standIns.zendcp<void (*)(const char*)>("ZenDcpStandIn_SetDeviceId")(id);
    }

    // After every query the server's objects are released and COM is balanced again.
    void expectServerLeftClean() {
        EXPECT_EQ(liveObjects(), 0);
        EXPECT_EQ(plat::audio::state().comDepth, 0);
    }
};

struct UaCase {
    const char* name;
    const char* variant;  // a build lacking one export, placed as the library; null: the real one
    // Redirects to an empty folder; the two settings below are then not applied, as there is no
    // library to apply them to.
    bool missingLibrary;
    int startResult;
    int32_t getUAMode;
    // kFresh is the token the test sets, kPrevious the one from the query made before the failure
    // was arranged, and kEmpty means that the failed query replaced the earlier token with an
    // empty text.
    enum Expect { kFresh, kPrevious, kEmpty } expect;
};

// GoogleTest finds this by argument-dependent lookup and shows the case's name on failure;
// otherwise it would dump the struct's bytes.
void PrintTo(const UaCase& c, std::ostream* out) { *out << c.name; }

class UaTest : public IdentityTest, public ::testing::WithParamInterface<UaCase> {};

TEST_P(UaTest, EachQueryLoadsStartsAsksAndReleasesEverything) {
    const UaCase& c = GetParam();
    // This first query runs against the real library and gives kPrevious its meaning, so the
    // redirection must come after it.
    ASSERT_EQ(identity()->getUA(), TESSARO_DEFAULT_TOKEN);

    // Declared outside the condition so that the folder and the copy's handle last to the end of
    // the test, where the counters are still read through them.
    std::unique_ptr<RedirectedFolder> folder;
    void* copy = nullptr;
    if (c.variant || c.missingLibrary) folder = std::make_unique<RedirectedFolder>();
    if (c.variant) copy = folder->placeVariant(c.variant, "libtessaro.so");
    // The controls of whichever library the program is about to load.
    auto controls = [&](const char* name) {
        // With a variant, settings and counters must go to the copy: the real build has its own
        // globals, and the program does not load it in that case.
        return copy ? dlsym(copy, name) : standIns.tessaro<void*>(name);
    };
    using Count = uint32_t (*)();
    if (!c.missingLibrary) {
        const std::string fresh = "TSR2-fresh";
        reinterpret_cast<void (*)(const unsigned char*, uint32_t)>(controls("TessaroStandIn_SetToken"))(
            reinterpret_cast<const unsigned char*>(fresh.data()), static_cast<uint32_t>(fresh.size()));
        reinterpret_cast<void (*)(int)>(controls("TessaroStandIn_SetStartResult"))(c.startResult);
        reinterpret_cast<void (*)(int32_t)>(controls("TessaroStandIn_SetGetUAMode"))(c.getUAMode);
    }

    const std::string ua = identity()->getUA();
    switch (c.expect) {
        case UaCase::kFresh:
            EXPECT_EQ(ua, "TSR2-fresh");
            break;
        case UaCase::kPrevious:
            EXPECT_EQ(ua, TESSARO_DEFAULT_TOKEN) << "the last good token is kept";
            break;
        case UaCase::kEmpty:
            EXPECT_EQ(ua, "");
            break;
    }
    // No library took part in the second query, so there are no counts of it to compare.
    if (c.missingLibrary) return;
    auto count = [&](const char* name) { return reinterpret_cast<Count>(controls(name))(); };
    // The two counts are compared with each other and not with a fixed number, so this also holds
    // for cases that hand out no buffer, where both are 0.
    EXPECT_EQ(count("TessaroStandIn_BuffersHandedOut"), count("TessaroStandIn_BuffersFreed"))
        << "every buffer handed out came back";
    // The build without StopTessaro still delivers a fresh token, so that export is optional to
    // the program. Its starts cannot be matched by stops, hence the exception.
    const bool canStop = c.variant == nullptr || std::string(c.variant) != "tessaro-no-StopTessaro";
    if (canStop) {
        EXPECT_EQ(count("TessaroStandIn_Starts"), count("TessaroStandIn_Stops"))
            << "a started library is stopped";
    }
}

// A query that cannot be made, for want of the library, a start, or the start, query or free
// export, keeps the old token. A query that is made and fails empties it: in QueryFails the start
// gives 1, GetUA fails, and the default token becomes "".
INSTANTIATE_TEST_SUITE_P(
    FailurePoints, UaTest,
    ::testing::Values(
        UaCase{"FreshToken", nullptr, false, 1, TESSARO_GETUA_OK, UaCase::kFresh},
        UaCase{"StartRefused", nullptr, false, 0, TESSARO_GETUA_OK, UaCase::kPrevious},
        UaCase{"QueryFails", nullptr, false, 1, TESSARO_GETUA_FAIL, UaCase::kEmpty},
        UaCase{"QueryFailsWithBuffer", nullptr, false, 1, TESSARO_GETUA_FAIL_WITH_BUFFER, UaCase::kEmpty},
        UaCase{"LibraryMissing", nullptr, true, 1, TESSARO_GETUA_OK, UaCase::kPrevious},
        UaCase{"NoStartTessaro", "tessaro-no-StartTessaro", false, 1, TESSARO_GETUA_OK, UaCase::kPrevious},
        UaCase{"NoGetUA", "tessaro-no-GetUA", false, 1, TESSARO_GETUA_OK, UaCase::kPrevious},
        UaCase{"NoFreeUABuff", "tessaro-no-FreeUABuff", false, 1, TESSARO_GETUA_OK, UaCase::kPrevious},
        UaCase{"NoStopTessaro", "tessaro-no-StopTessaro", false, 1, TESSARO_GETUA_OK, UaCase::kFresh}),
    [](const ::testing::TestParamInfo<UaCase>& info) { return std::string(info.param.name); });

// The token's buffer is not NUL-terminated and may hold any byte: exactly its length is taken.
TEST_F(IdentityTest, TheTokenIsTakenByItsLengthNotByATerminator) {
    // The explicit length 6 is needed: built from the literal alone, the string would end at the
    // zero byte and hold just "ab".
    const std::string bytes("ab\0cd\xFF", 6);
    standIns.tessaro<void (*)(const unsigned char*, uint32_t)>("TessaroStandIn_SetToken")(
        reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<uint32_t>(bytes.size()));
    EXPECT_EQ(identity()->getUA(), bytes);
}

TEST_F(IdentityTest, TheServerRegistersTheClientWithItsApplicationToken) {
    EXPECT_EQ(identity()->getNdid(), ZENDCP_DEFAULT_DEVICE_ID);
    EXPECT_EQ(IniStore::getInfoString(USER_NDID, ""), ZENDCP_DEFAULT_DEVICE_ID);
    const std::string token = standIns.registeredToken();
    // 24 is 8 digits plus 16 hex characters, two for each of the 8 bytes the XOR yields. It is an
    // ASSERT because substr(8) below throws on a text shorter than 8.
    ASSERT_EQ(token.size(), 24u) << token;
    const std::string digits = token.substr(0, 8);
    EXPECT_TRUE(isDigits(digits)) << token;
    // Eight digits without a leading zero: the range is 10000000 to 99999999.
    EXPECT_GE(std::stoll(digits), 10000000);
    // The second half is recomputed from the first half of the same token, so the test need not
    // know which digits were chosen.
    EXPECT_EQ(token.substr(8), toHexUpper(xorWithKey(digits, kDeviceKey)));
    expectServerLeftClean();

    EXPECT_EQ(identity()->getNdid(), ZENDCP_DEFAULT_DEVICE_ID);
    EXPECT_EQ(registerCalls(), 1u) << "a known identity is not asked for again";
}

// Once stored, the identity comes from the ini, also in a run that has no server.
TEST_F(IdentityTest, AStoredIdentityIsReadFromTheIniFirst) {
    IniStore::setInfoString(USER_NDID, "ndid-from-ini");
    EXPECT_EQ(identity()->getNdid(), "ndid-from-ini");
    EXPECT_EQ(registerCalls(), 0u);

    // With the ini emptied and the instance reset, the identity has to come from the server, which
    // also stores it. After the second reset the folder holds no server, so the ini is the one
    // source left.
    IniStore::setInfoString(USER_NDID, "");
    DeviceIdentity::resetForTests();
    EXPECT_EQ(identity()->getNdid(), ZENDCP_DEFAULT_DEVICE_ID);
    DeviceIdentity::resetForTests();
    RedirectedFolder noServer;
    EXPECT_EQ(identity()->getNdid(), ZENDCP_DEFAULT_DEVICE_ID);
}

TEST_F(IdentityTest, OnlyAServerOfVersion2001OrLaterIsRegisteredWith) {
    const struct {
        const char* version;
        bool registers;
    } cases[] = {{"2.0.0.1", true},  {"2.0.1", true}, {"10.0", true}, {"2.0.0.0", false},
                 {"1.9.9.9", false}, {"", false},     {"x.y", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        standIns.reset();
        DeviceIdentity::resetForTests();
        // An accepted case leaves its identity in the ini, and the next case would read that
        // without asking the server about its version.
        IniStore::setInfoString(USER_NDID, "");
        setVersion(c.version);
        EXPECT_EQ(identity()->getNdid(), c.registers ? ZENDCP_DEFAULT_DEVICE_ID : "");
        EXPECT_EQ(registerCalls(), c.registers ? 1u : 0u);
        expectServerLeftClean();
    }
}

// Any failing step leaves the identity empty; nothing is stored, and the next call asks again.
TEST_F(IdentityTest, AFailedQueryStoresNothingAndIsRetried) {
    const struct {
        const char* name;
        int32_t step;
    } cases[] = {{"class object", ZENDCP_STEP_CLASS_OBJECT},
                 {"create", ZENDCP_STEP_CREATE_INSTANCE},
                 {"version", ZENDCP_STEP_GET_VERSION},
                 {"version without text", ZENDCP_STEP_VERSION_NULL},
                 {"register", ZENDCP_STEP_REGISTER},
                 {"identity", ZENDCP_STEP_GET_DEVICE_ID},
                 {"identity without text", ZENDCP_STEP_DEVICE_ID_NULL}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        standIns.reset();
        DeviceIdentity::resetForTests();
        failStep(c.step);
        EXPECT_EQ(identity()->getNdid(), "");
        EXPECT_EQ(IniStore::getInfoString(USER_NDID, ""), "");
        expectServerLeftClean();
        // Clears the failure but leaves the DeviceIdentity as it is, so the next call shows that
        // the same instance asks again after an empty result.
        standIns.reset();
        EXPECT_EQ(identity()->getNdid(), ZENDCP_DEFAULT_DEVICE_ID) << "an empty identity is asked for again";
        // The retry stored an identity; left there, it would answer for the next case before its
        // failing step is reached.
        IniStore::setInfoString(USER_NDID, "");
        expectServerLeftClean();
    }
}

TEST_F(IdentityTest, WithoutServerOrKeyTheIdentityStaysEmpty) {
    {
        // The inner scope ends the redirection before the next part sets up its own.
        RedirectedFolder empty;
        EXPECT_EQ(identity()->getNdid(), "");
    }
    {
        RedirectedFolder variant;
        variant.placeVariant("ZenDcp-no-DllGetClassObject", "libZenDcp_1.0.0.10.so");
        EXPECT_EQ(identity()->getNdid(), "");
    }
    // Both folders are gone by now, so the server can be found again and the keys alone decide
    // this query. No reset is needed between the parts, because an empty identity is asked for
    // again.
    deployment::setKeysForTests("", "");
    EXPECT_EQ(identity()->getNdid(), "");
    EXPECT_EQ(registerCalls(), 0u) << "no key, no registration";
    EXPECT_EQ(IniStore::getInfoString(USER_NDID, "<none>"), "<none>");
    EXPECT_EQ(plat::audio::state().comDepth, 0);
}

// The server beside a program installed under a folder past the old 260-character path limit is found
// there: the program's path is asked for again with room until it comes whole.
TEST_F(IdentityTest, TheServerIsFoundBesideAProgramInALongFolder) {
    const std::filesystem::path real = std::filesystem::read_symlink("/proc/self/exe").parent_path();
    testsupport::TempDir dir;
    // The two names alone make 355 characters, past 260 before the temporary path is added. They
    // are split because common Linux file systems allow at most 255 bytes in one name.
    const std::filesystem::path deep = dir.path() / std::string(255, 's') / std::string(100, 't');
    std::filesystem::create_directories(deep);
    std::filesystem::copy_file(real / "libZenDcp_1.0.0.10.so", deep / "libZenDcp_1.0.0.10.so");
    plat::library::setProgramFolderForTests(deep.string());
    IniStore::setInfoString(USER_NDID, "");
    DeviceIdentity::resetForTests();
    // The result is kept first so that the redirection is undone before the check.
    const std::string ndid = identity()->getNdid();
    plat::library::setProgramFolderForTests("");
    EXPECT_EQ(ndid, ZENDCP_DEFAULT_DEVICE_ID);
}

// The server's texts are wide; the client keeps them as GBK bytes.
TEST_F(IdentityTest, ANonAsciiIdentityArrivesAsGbkBytes) {
    // Each character takes three bytes in UTF-8 and two in GBK: E8 AE BE becomes C9 E8, and E5 A4
    // 87 becomes B1 B8. The ASCII "-7" is unchanged, so 8 bytes arrive as 6.
    setDeviceId("\xE8\xAE\xBE\xE5\xA4\x87-7");  // 设备-7
    EXPECT_EQ(identity()->getNdid(), "\xC9\xE8\xB1\xB8-7");
}

TEST_F(IdentityTest, TheIdentityTokenIsMadeOnceAndKept) {
    // The tick lies above 0x7FFFFFFF, so held in a signed 32-bit integer it would be negative.
    plat::tick::setSource([] { return uint64_t{0x80000005}; });
    const std::string token = identity()->getNdidToken();
    EXPECT_EQ(token.size(), 32u);
    EXPECT_TRUE(isHex(token, false)) << token;
    EXPECT_EQ(IniStore::getInfoString(USER_NDID_TOKEN, ""), token);
    EXPECT_EQ(identity()->getNdidToken(), token);

    // After a reset, a token already in the ini is taken as it stands and no new one is made.
    DeviceIdentity::resetForTests();
    IniStore::setInfoString(USER_NDID_TOKEN, "0123456789abcdef0123456789abcdef");
    EXPECT_EQ(identity()->getNdidToken(), "0123456789abcdef0123456789abcdef");

    // Made from an empty identity too, when there is no server.
    DeviceIdentity::resetForTests();
    // Both entries are emptied: a stored token would be returned at once, and a stored identity
    // would go into the new one.
    IniStore::setInfoString(USER_NDID_TOKEN, "");
    IniStore::setInfoString(USER_NDID, "");
    RedirectedFolder noServer;
    const std::string without = identity()->getNdidToken();
    EXPECT_EQ(without.size(), 32u);
    EXPECT_NE(without, token);
}

}  // namespace
}  // namespace network_test
