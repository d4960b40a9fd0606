// The crash reporter's installation: the calls in their order with their values, the dump prefix after
// a sign-in, the release, and nothing at all when the reporter gives no service.
#include <gtest/gtest.h>

#include <cctype>
#include <sstream>
#include <string>

#include "CrashReporter.h"
#include "ExceptionFilterInstaller.h"
#include "WinProcesses.h"

namespace {

class CrashReporter : public ::testing::Test {
protected:
    void SetUp() override {
        FilterInstallerStandIn_Reset();
        plat::adapters::setForTests(
            std::vector<plat::adapters::Adapter>{{"eth0", {0xA0, 0xB1, 0xC2, 0xD3, 0xE4, 0xF5}}});
    }
    void TearDown() override {
        // Released before the reset, because a release can itself record a call ("2") that must
        // not reach the next test.
        releaseCrashReporter();
        FilterInstallerStandIn_Reset();
        plat::adapters::setForTests(std::nullopt);
    }
};

// The calls with each prefix's local time ("YYYY_MM_DD_HH_MM_SS_") shown as "<time>" once its shape is
// checked.
std::string masked(const std::string& calls) {
    std::istringstream in(calls);
    std::string out;
    for (std::string line; std::getline(in, line);) {
        const std::string shape = "dddd_dd_dd_dd_dd_dd_";
        // The size check keeps the subtraction below from wrapping around on a line shorter than
        // the 20-character shape.
        if (line.rfind("17 DumpDirPrefix=", 0) == 0 && line.size() >= shape.size()) {
            const std::string time = line.substr(line.size() - shape.size());
            bool fits = true;
            for (size_t i = 0; i < shape.size(); ++i)
                fits = fits && (shape[i] == 'd' ? std::isdigit(static_cast<unsigned char>(time[i])) != 0
                                                : time[i] == '_');
            // A time such as 2024_01_02_03_04_05_ is replaced; a malformed one stays, so the
            // comparison fails and shows it.
            if (fits) line = line.substr(0, line.size() - shape.size()) + "<time>";
        }
        out += line + "\n";
    }
    return out;
}

}  // namespace

TEST_F(CrashReporter, InstallationSetsTheValuesInOrderAndReleasesOnce) {
    installCrashReporter();
    // Before a sign-in the user id is empty, hence the two underscores ahead of the first time.
    // The single "2" at the end shows that the second release and the "late" prefix record
    // nothing.
    const std::string expected =
        "1 empty\n"
        "21 callback,none\n"
        "17 AppName=CorvoPC\n"
        "17 MachineId=A0-B1-C2-D3-E4-F5\n"
        "16 Silence=1\n"
        "9 ZiduzEzevuvUdir.RPT\n"
        "17 DumpDirPrefix=CorvoPC_7.2.6__<time>\n"
        "17 DumpDirPrefix=CorvoPC_7.2.6_u42_<time>\n"
        "2\n";
    updateDumpDirPrefix(L"u42");
    releaseCrashReporter();
    releaseCrashReporter();
    updateDumpDirPrefix(L"late");
    EXPECT_EQ(masked(FilterInstallerStandIn_Calls()), expected);
}

TEST_F(CrashReporter, WithoutAMachineIdTheTextIsEmpty) {
    plat::adapters::setForTests(std::vector<plat::adapters::Adapter>{});
    installCrashReporter();
    // The line break right after the equals sign proves the value is empty.
    EXPECT_NE(std::string(FilterInstallerStandIn_Calls()).find("17 MachineId=\n"), std::string::npos);
}

TEST_F(CrashReporter, ANullServiceMakesEveryCallANoOp) {
    // Set before the installation, which is where the reporter first asks for its service.
    FilterInstallerStandIn_AnswerNull(1);
    installCrashReporter();
    updateDumpDirPrefix(L"u1");
    releaseCrashReporter();
    EXPECT_STREQ(FilterInstallerStandIn_Calls(), "");
}
