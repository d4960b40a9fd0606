// Registry handles: the two views of HKLM\Software, sizes and types of a query, denied and missing keys,
// and the machine GUID derived from the machine id when the store holds none.
#include <gtest/gtest.h>

#include <fstream>

#include "TempDir.h"
#include "WinRegistry.h"
#include "WinRegistryApi.h"

namespace {

using plat::reg::Root;

// Checks the Win32 registry calls against a store that the tests fill through plat::reg. Value
// checks go through read(), which folds open, query and close into one wide string, so that values
// and errors compare alike: a missing key reads as "open:2", a missing value as "query:2". The
// store and the machine-id path are shared state: SetUp takes the id file away, and TearDown
// resets the store and gives the path its default back.
const wchar_t* const kCryptography = L"Software\\Microsoft\\Cryptography";

class RegistryApiTest : public ::testing::Test {
protected:
    // With no id file nothing is derived; otherwise the host's own id could supply a MachineGuid
    // where a case expects "open:2".
    void SetUp() override { plat::reg::setMachineIdFileForTests(std::nullopt); }
    void TearDown() override {
        plat::reg::reset();
        plat::reg::resetMachineIdFileForTests();
    }

    // The string value, or the error code as text.
    static std::wstring read(HKEY root, const wchar_t* key, REGSAM view, const wchar_t* value) {
        HKEY opened = nullptr;
        const LONG open = RegOpenKeyExW(root, key, 0, KEY_READ | view, &opened);
        if (open != ERROR_SUCCESS) return L"open:" + std::to_wstring(open);
        wchar_t buffer[128] = {};
        // The size is in bytes, not characters. A value of more than 127 characters plus its
        // terminator would come back as "query:234", ERROR_MORE_DATA.
        DWORD size = sizeof buffer;
        DWORD type = 0;
        const LONG query =
            RegQueryValueExW(opened, value, nullptr, &type, reinterpret_cast<LPBYTE>(buffer), &size);
        // Closed before the query's result is looked at, so a failed query does not leave the
        // handle open.
        EXPECT_EQ(RegCloseKey(opened), ERROR_SUCCESS);
        if (query != ERROR_SUCCESS) return L"query:" + std::to_wstring(query);
        EXPECT_EQ(type, REG_SZ);
        return buffer;
    }

    // Writes the content byte for byte, replacing an earlier file. The temporary stream is closed
    // at the end of its statement, so the file is complete before its path is handed over.
    void machineId(const std::string& content) {
        const auto file = temp.path() / "machine-id";
        std::ofstream(file, std::ios::binary) << content;
        plat::reg::setMachineIdFileForTests(file.string());
    }

    testsupport::TempDir temp;
};

// with32 and with64 say which copies are written before the read; expected is the text read()
// gives, a value or an error.
struct ViewCase {
    const char* name;
    bool with32, with64;
    REGSAM view;
    std::wstring expected;
};

TEST_F(RegistryApiTest, EachViewReadsItsOwnCopyOfSoftware) {
    const ViewCase cases[] = {
        {"32-bit view, both copies", true, true, KEY_WOW64_32KEY, L"guid-32"},
        {"64-bit view, both copies", true, true, KEY_WOW64_64KEY, L"guid-64"},
        {"no view flag reads the key as named", true, true, 0, L"guid-64"},
        {"32-bit view, only the 64-bit copy", false, true, KEY_WOW64_32KEY, L"open:2"},
        {"64-bit view, only the 32-bit copy", true, false, KEY_WOW64_64KEY, L"open:2"},
    };
    for (const ViewCase& c : cases) {
        // Without this, the fourth case would still find the "guid-32" written by the third and
        // not get "open:2".
        plat::reg::reset();
        if (c.with32)
            plat::reg::writeString(Root::LocalMachine, L"Software\\WOW6432Node\\Microsoft\\Cryptography",
                                   L"MachineGuid", L"guid-32");
        if (c.with64) plat::reg::writeString(Root::LocalMachine, kCryptography, L"MachineGuid", L"guid-64");
        EXPECT_EQ(read(HKEY_LOCAL_MACHINE, kCryptography, c.view, L"MachineGuid"), c.expected) << c.name;
    }
    plat::reg::writeString(Root::CurrentUser, kCryptography, L"MachineGuid", L"user");
    EXPECT_EQ(read(HKEY_CURRENT_USER, kCryptography, KEY_WOW64_32KEY, L"MachineGuid"), L"user")
        << "only the machine's Software has two views";
}

TEST_F(RegistryApiTest, QueriesAnswerSizesTypesAndMissingValues) {
    plat::reg::writeString(Root::LocalMachine, kCryptography, L"MachineGuid", L"abc");
    plat::reg::writeDword(Root::LocalMachine, kCryptography, L"Count", 7);
    HKEY key = nullptr;
    // "Software" was not written by itself; it opens because a key below it holds values.
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software", 0, KEY_READ, &key), ERROR_SUCCESS);
    HKEY sub = nullptr;
    ASSERT_EQ(RegOpenKeyExW(key, L"Microsoft\\Cryptography", 0, KEY_READ, &sub), ERROR_SUCCESS)
        << "a sub-key of an opened key";

    DWORD size = 0;
    // A null data pointer asks for the size alone: "abc" is three characters and a terminator, so
    // four. The lower-case name must match too.
    EXPECT_EQ(RegQueryValueExW(sub, L"machineguid", nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, 4 * sizeof(wchar_t)) << "the terminator counts";
    // Room for two of the four characters: the call fails but still reports the full size, so that
    // a caller can retry with enough room.
    wchar_t small[2];
    size = sizeof small;
    EXPECT_EQ(RegQueryValueExW(sub, L"MachineGuid", nullptr, nullptr, reinterpret_cast<LPBYTE>(small), &size),
              ERROR_MORE_DATA);
    EXPECT_EQ(size, 4 * sizeof(wchar_t));

    DWORD number = 0, type = 0;
    // size is both input and output and still holds the string's length, so it is set again to the
    // room in number.
    size = sizeof number;
    EXPECT_EQ(RegQueryValueExW(sub, L"Count", nullptr, &type, reinterpret_cast<LPBYTE>(&number), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(type, REG_DWORD);
    EXPECT_EQ(number, 7u);
    EXPECT_EQ(RegQueryValueExW(sub, L"Missing", nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);

    EXPECT_EQ(RegCloseKey(sub), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(HKEY_LOCAL_MACHINE), ERROR_INVALID_HANDLE) << "roots are not closed";
}

TEST_F(RegistryApiTest, DeniedMissingAndConflictingOpensFail) {
    plat::reg::writeString(Root::LocalMachine, kCryptography, L"MachineGuid", L"abc");
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Nothing", 0, KEY_READ, &key),
              ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kCryptography, 0, KEY_WOW64_32KEY | KEY_WOW64_64KEY, &key),
              ERROR_INVALID_PARAMETER);
    // The denial is put on the parent and must reach the key below it, with an error distinct from
    // that of a missing key.
    plat::reg::denyOpen(Root::LocalMachine, L"Software\\Microsoft");
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kCryptography, 0, KEY_READ, &key), ERROR_ACCESS_DENIED);
    EXPECT_EQ(key, nullptr);
}

TEST_F(RegistryApiTest, TheSixtyFourBitMachineGuidComesFromTheMachineIdWhenTheStoreHasNone) {
    // The 32 hexadecimal digits give 16 bytes; the newline at the end must not spoil them.
    machineId("0123456789abcdef0123456789abcdef\n");
    // HMAC-SHA256 keyed by the id's 16 bytes over "Corvo MachineGuid", shaped as a version-4 GUID.
    const std::wstring expected = L"58f9882d-2107-4275-9b7f-fdbfbcd43319";
    EXPECT_EQ(read(HKEY_LOCAL_MACHINE, kCryptography, KEY_WOW64_64KEY, L"MachineGuid"), expected);
    EXPECT_EQ(read(HKEY_LOCAL_MACHINE, kCryptography, 0, L"MachineGuid"), expected);
    EXPECT_EQ(read(HKEY_LOCAL_MACHINE, kCryptography, KEY_WOW64_32KEY, L"MachineGuid"), L"open:2")
        << "the 32-bit view has no such copy";
    // The key opens although nothing is stored, because a GUID can be derived; a different name in
    // it fails at the query, not at the open.
    EXPECT_EQ(read(HKEY_LOCAL_MACHINE, kCryptography, KEY_WOW64_64KEY, L"Other"), L"query:2");

    plat::reg::writeString(Root::LocalMachine, kCryptography, L"MachineGuid", L"stored");
    EXPECT_EQ(read(HKEY_LOCAL_MACHINE, kCryptography, KEY_WOW64_64KEY, L"MachineGuid"), L"stored")
        << "a stored value wins";
}

TEST_F(RegistryApiTest, NoUsableMachineIdLeavesTheValueMissing) {
    // An absent content means no file, unlike an empty one. The third text has the right length
    // and fails only by its last digit, "g"; the second has 16 digits, half of what is needed.
    const struct {
        const char* name;
        std::optional<std::string> content;
    } cases[] = {
        {"no file", std::nullopt},
        {"too short", std::string("0123456789abcdef")},
        {"not hexadecimal", std::string("0123456789abcdef0123456789abcdeg\n")},
        {"empty", std::string("")},
    };
    for (const auto& c : cases) {
        if (c.content)
            machineId(*c.content);
        else
            plat::reg::setMachineIdFileForTests(std::nullopt);
        // With neither a stored nor a derived value the key itself is missing, hence "open:2" and
        // not "query:2".
        EXPECT_EQ(read(HKEY_LOCAL_MACHINE, kCryptography, KEY_WOW64_64KEY, L"MachineGuid"), L"open:2")
            << c.name;
        EXPECT_EQ(plat::reg::applicationMachineGuid(), std::nullopt) << c.name;
    }
}

}  // namespace
