// Files of the data folder damaged between two runs of the real program, end to end: a user signed in by
// QR code whose account file had its section line wholly overwritten is still signed in at the next
// start, and a cookie file with a line that is no cookie is said in the log and kept beside. The real
// program against the loopback service, on the suite's display under openbox, driven with XTest.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ProgramCase.h"

namespace {

namespace fs = std::filesystem;
using e2e::buttonX;
using e2e::buttonY;
using e2e::exitCode;

class DamagedFiles : public e2e::ProgramCase {};

std::vector<fs::path> keptBeside(const fs::path& path) {
    std::vector<fs::path> kept;
    for (const auto& entry : fs::directory_iterator(path.parent_path()))
        if (entry.path().filename().string().starts_with(path.filename().string() + ".bad-"))
            kept.push_back(entry.path());
    return kept;
}

}  // namespace

TEST_F(DamagedFiles, AnOverwrittenAccountSectionKeepsTheUserSignedInAndADamagedCookieFileIsTold) {
    auto program = start();
    e2e::WindowInfo window = e2e::mainWindow(*program);
    ASSERT_NE(window.id, 0u) << program->output();
    ASSERT_TRUE(pageRequested("/report/loaded/pc/discover.html"));
    service->confirmQrSignIn();
    ASSERT_TRUE(e2e::clickUntil(
        window, buttonX(), buttonY(e2e::kSignIn), [&] { return e2e::shown(*program, "LoginWindow"); },
        std::chrono::seconds(3)));
    const fs::path data = e2e::dataFolder(home.path());
    const fs::path info = data / "corvo_info.ini";
    ASSERT_TRUE(
        e2e::waitFor([&] { return e2e::readFile(info).find("USER_AUTH_TOKEN") != std::string::npos; }));
    EXPECT_EQ(exitCode(program->terminate()), 0) << program->output();

    // Garbage of the same length over the account's section line, as a failing disk leaves it.
    std::string text = e2e::readFile(info);
    const size_t section = text.find("[corvo]");
    ASSERT_NE(section, std::string::npos) << text;
    text.replace(section, 7, "Xq7#kzP");
    std::ofstream(info, std::ios::binary | std::ios::trunc) << text;
    const fs::path cookies = data / "generated" / "CookieDir" / "cookies.txt";
    fs::create_directories(cookies.parent_path());
    const std::string jar =
        "# Netscape HTTP Cookie File\n127.0.0.1\tFALSE\t/\tFALSE\t4102444800\tkept\tyes\n"
        "\x89PNG\x01\xff@@\n";
    std::ofstream(cookies, std::ios::binary | std::ios::trunc) << jar;

    const size_t callsBefore = service->gateway().calls().size();
    program = start();
    window = e2e::mainWindow(*program);
    ASSERT_NE(window.id, 0u) << program->output();
    auto signedInCalls = [&] {
        size_t n = 0;
        const auto calls = service->gateway().calls();
        for (size_t i = callsBefore; i < calls.size(); ++i) n += calls[i].modelText("userId") == "880001";
        return n;
    };
    EXPECT_TRUE(e2e::waitFor([&] { return signedInCalls() > 0; })) << "signed in from the saved token";
    EXPECT_FALSE(e2e::shown(*program, "LoginWindow"));
    ASSERT_TRUE(pageRequested("/report/loaded/pc/discover.html"));
    const std::string cookieLine =
        "Cookies: " + cookies.string() + " could not be read whole (line 3 is no cookie line)";
    EXPECT_TRUE(e2e::waitFor([&] { return e2e::readLog(home.path()).find(cookieLine) != std::string::npos; }))
        << e2e::readLog(home.path());
    EXPECT_EQ(exitCode(program->terminate()), 0) << program->output();

    const std::string log = e2e::readLog(home.path());
    EXPECT_NE(log.find("corvo_info.ini could not be read whole ("), std::string::npos) << log;
    EXPECT_NE(log.find(" read as [corvo], the section of the keys under it"), std::string::npos) << log;
    for (const fs::path& file : {info, cookies}) {
        const auto kept = keptBeside(file);
        ASSERT_EQ(kept.size(), 1u) << file;
        EXPECT_NE(log.find("kept as " + kept[0].string()), std::string::npos) << log;
    }
    EXPECT_EQ(e2e::readFile(keptBeside(cookies)[0]), jar);
    EXPECT_NE(e2e::readFile(cookies).find("\tkept\tyes"), std::string::npos)
        << "the cookie that could be read";
}
