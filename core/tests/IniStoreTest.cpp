#include <sys/stat.h>

#include <thread>

#include "CVAccountRecord.h"
#include "CVConstants.h"
#include "IniStore.h"
#include "SettingsFixture.h"

namespace {

using IniStoreTest = SettingsTest;

TEST_F(IniStoreTest, ReadsDefaultsUntilTheFirstWriteCreatesTheFile) {
    EXPECT_EQ(IniStore::getInfoString(USER_ID, "none"), "none");
    EXPECT_EQ(IniStore::getSettingInt("environment", "gatuhttp", 7), 7);
    EXPECT_EQ(getProgramSetting("environment", "webhost", "product"), "product");
    EXPECT_FALSE(std::filesystem::exists(getInfoIniPath()));

    IniStore::setInfoString(USER_ID, "42");
    EXPECT_EQ(IniStore::getInfoString(USER_ID, ""), "42");
    const std::string text = slurp(plat::wideToUtf8(getInfoIniPath()));
    EXPECT_NE(text.find("[corvo]"), std::string::npos);
    EXPECT_NE(text.find("USER_ID = 42"), std::string::npos);
}

TEST_F(IniStoreTest, KeysIgnoreLetterCase) {
    IniStore::setSettingString("Environment", "WebHost", "test");
    EXPECT_EQ(getProgramSetting("environment", "webhost", "product"), "test");
}

TEST_F(IniStoreTest, IntegersThatAreNotWholeNumbersReadAsTheDefault) {
    const std::pair<const char*, int32_t> cases[] = {
        {"12", 12},
        {"-3", -3},
        {"abc", 99},
        {"12abc", 99},
        {"", 99},
        {"0x10", 99},
        {"2147483647", INT32_MAX},
        {"2147483648", 99},
        {"-2147483648", INT32_MIN},
    };
    for (const auto& [text, want] : cases) {
        IniStore::setInfoString("number", text);  // section "corvo"
        EXPECT_EQ(IniStore::getInfoInt("corvo", "number", 99), want) << text;
    }
}

TEST_F(IniStoreTest, DeletingAMissingKeyLeavesTheFileAsItWas) {
    IniStore::setAppString("http://a/1.png", "x1");
    const std::string before = slurp(plat::wideToUtf8(getAppIniPath()));
    IniStore::deleteAppKey("http://missing");
    EXPECT_EQ(slurp(plat::wideToUtf8(getAppIniPath())), before);
    IniStore::deleteAppKey("http://a/1.png");
    EXPECT_EQ(IniStore::getAppString("http://a/1.png", "gone"), "gone");
}

TEST_F(IniStoreTest, SignOutWritesEmptyValuesAndKeepsTheKeys) {
    auto& account = CVAccountRecord::GetInstance();
    account.setUserId("u1");
    account.setAuthToken("t1");
    EXPECT_EQ(IniStore::getInfoString(USER_AUTH_TOKEN, ""), "t1");
    account.setUserId("");
    account.setAuthToken("");
    EXPECT_EQ(IniStore::getInfoString(USER_ID, "missing"), "");
    EXPECT_EQ(IniStore::getInfoString(USER_AUTH_TOKEN, "missing"), "");
}

TEST_F(IniStoreTest, FilesHoldingTokensAreReadableByTheUserAlone) {
    CVAccountRecord::saveAuthToken("secret");
    struct stat st {};
    ASSERT_EQ(::stat(plat::wideToUtf8(getInfoIniPath()).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(IniStoreTest, ConcurrentWritersToOneFileLoseNothing) {
    constexpr int kThreads = 4, kKeys = 25;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            for (int k = 0; k < kKeys; ++k)
                IniStore::setSettingInt("stress", "t" + std::to_string(t) + "k" + std::to_string(k), k);
        });
    for (auto& th : threads) th.join();
    for (int t = 0; t < kThreads; ++t)
        for (int k = 0; k < kKeys; ++k)
            EXPECT_EQ(
                IniStore::getSettingInt("stress", "t" + std::to_string(t) + "k" + std::to_string(k), -1), k);
    // No temporary file is left beside the ini files.
    for (const auto& entry :
         std::filesystem::directory_iterator(std::filesystem::path(getSettingIniPath()).parent_path()))
        EXPECT_EQ(entry.path().string().find(".ini."), std::string::npos) << entry.path();
}

}  // namespace
