// The machine id from the registry's two views (the derived id, the placeholder) and the start-up report:
// its exact address and the test message box.
#include "CVDownloadCell.h"
#include "NetworkFixture.h"
#include "StartupReport.h"
#include "WinMessageBox.h"
#include "WinRegistryApi.h"

namespace network_test {
namespace {

// Checks how the machine id is chosen and what the start-up report sends with it. The tests write
// MachineGuid into the two registry keys below or supply a machine id file, then compare the id,
// the address of the request the hub made and the message box shown. Registry, file override, hub
// and message boxes are shared state, so the loops reset what a case depends on before running it.
const wchar_t* const kKey64 = L"Software\\Microsoft\\Cryptography";
const wchar_t* const kKey32 = L"Software\\WOW6432Node\\Microsoft\\Cryptography";
// The GUID the registry layer derives from the machine id below.
const std::wstring kDerived = L"58f9882d-2107-4275-9b7f-fdbfbcd43319";

class StartupReportTest : public NetworkTest {
protected:
    // Starts without a machine id file, so a test that expects the derived id has to call
    // useMachineId() first.
    void SetUp() override {
        NetworkTest::SetUp();
        plat::messagebox::reset();
        plat::reg::setMachineIdFileForTests(std::nullopt);
    }
    void TearDown() override {
        plat::reg::resetMachineIdFileForTests();
        plat::messagebox::reset();
        NetworkTest::TearDown();
    }
    void useMachineId() {
        const auto file = temp.path() / "machine-id";
        // The stream is a temporary that closes at the end of this statement, so the file is
        // complete before its path is handed on.
        std::ofstream(file) << "0123456789abcdef0123456789abcdef\n";
        plat::reg::setMachineIdFileForTests(file.string());
    }
    // The address of the one request the report made.
    std::string reportedUrl() {
        // Looks up request 1, so the hub must have been reset before the report being checked.
        auto cell = std::dynamic_pointer_cast<CVDownloadCell>(CVNetWork::getInstance()->findCell(1));
        // EXPECT rather than ASSERT, since gtest's ASSERT macros cannot be used in a function that
        // returns a value. A missing cell therefore yields an empty address.
        EXPECT_TRUE(cell) << "no request was made";
        EXPECT_FALSE(CVNetWork::getInstance()->findCell(2)) << "more than one request";
        return cell ? cell->url : std::string();
    }
};

TEST_F(StartupReportTest, TheMachineIdPrefersTheThirtyTwoBitView) {
    // Order of preference: 32-bit view, 64-bit view, id derived from the file, placeholder. An
    // empty 32-bit value falls through like a missing one.
    const struct {
        const char* name;
        const wchar_t* value32;
        const wchar_t* value64;
        bool machineIdFile;
        std::wstring expected;
    } cases[] = {
        {"both views", L"guid-32", L"guid-64", true, L"guid-32"},
        {"64-bit only", nullptr, L"guid-64", true, L"guid-64"},
        {"derived from the machine id", nullptr, nullptr, true, kDerived},
        {"nothing", nullptr, nullptr, false, MACHINE_ID_PLACEHOLDER},
        {"an empty value counts as none", L"", nullptr, false, MACHINE_ID_PLACEHOLDER},
    };
    for (const auto& c : cases) {
        // Removes the values of the case before; "64-bit only" would otherwise still find
        // "guid-32".
        plat::reg::reset();
        if (c.value32)
            plat::reg::writeString(plat::reg::Root::LocalMachine, kKey32, L"MachineGuid", c.value32);
        if (c.value64)
            plat::reg::writeString(plat::reg::Root::LocalMachine, kKey64, L"MachineGuid", c.value64);
        if (c.machineIdFile)
            useMachineId();
        else
            plat::reg::setMachineIdFileForTests(std::nullopt);
        EXPECT_EQ(getMachineId(), c.expected) << c.name;
    }
}

TEST_F(StartupReportTest, TheReportCarriesVersionAndMachineIdAndTheTestIdShowsABox) {
    useMachineId();
    const struct {
        const char* name;
        const char* testId;  // nullptr: absent
        // Any test id other than 0 shows the box here, including -1. The absent case runs first
        // because later cases leave their id stored.
        bool box;
    } cases[] = {{"absent", nullptr, false}, {"0", "0", false}, {"5", "5", true}, {"-1", "-1", true}};
    for (const auto& c : cases) {
        // Starts the request numbers again, which reportedUrl() relies on when it asks for 1 and
        // 2.
        CVNetWork::resetForTests();
        plat::messagebox::reset();
        if (c.testId) IniStore::setInfoInt("test_id_section", "id", std::atoi(c.testId));
        sendStartupPageReport(L"7.2.6");
        EXPECT_EQ(reportedUrl(), STATISTICS_URL + "?v=7.2.6&os=winOS&type=page&point=k9r2m.9.8.7&mid=" +
                                     plat::wideToUtf8(kDerived))
            << c.name;
        const auto boxes = plat::messagebox::shown();
        // Stops the test on a wrong count, so boxes[0] is never read from an empty list.
        ASSERT_EQ(boxes.size(), c.box ? 1u : 0u) << c.name;
        if (c.box) {
            EXPECT_EQ(boxes[0].text, kDerived);
            EXPECT_EQ(boxes[0].caption, L"测试机器id");
            EXPECT_EQ(boxes[0].type, MB_OKCANCEL);
        }
    }
    // With no file and no registry value the report still goes out, carrying the placeholder as
    // mid.
    CVNetWork::resetForTests();
    plat::reg::setMachineIdFileForTests(std::nullopt);
    sendStartupPageReport(L"1.0.0");
    EXPECT_EQ(reportedUrl(), STATISTICS_URL + "?v=1.0.0&os=winOS&type=page&point=k9r2m.9.8.7&mid=" +
                                 plat::wideToUtf8(MACHINE_ID_PLACEHOLDER));
}

}  // namespace
}  // namespace network_test
