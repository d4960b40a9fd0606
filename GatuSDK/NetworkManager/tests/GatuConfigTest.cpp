// Account sessions of the configuration: register, log out and look up.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "GatuConfig.h"
#include "GatuTestFixtures.h"

namespace {

struct Step {
    enum Kind { Register, Logout } kind;
    std::string account, sid, uid;
    bool result;
    // After the step: what GetSid / GetUid answer for `lookup`.
    std::string lookup, sidAfter, uidAfter;
};

class GatuConfigSessions : public ::testing::Test {
protected:
    void SetUp() override { gatu_test::ConfigGuard::clear(); }
    gatu_test::ConfigGuard guard_;
};

TEST_F(GatuConfigSessions, RegisterLogoutAndLookupFollowTheAccountRules) {
    const Step steps[] = {
        // The empty account is "Default", both ways.
        {Step::Register, "", "s1", "u1", true, "Default", "s1", "u1"},
        {Step::Register, "Default", "s9", "u9", true, "", "s1", "u1"},
        // An empty session id records nothing, not even the user id.
        {Step::Register, "a", "", "ua", false, "a", "", ""},
        // A known account keeps its session until it logs out.
        {Step::Register, "a", "s1", "u1", true, "a", "s1", "u1"},
        {Step::Register, "a", "s2", "u2", true, "a", "s1", "u1"},
        {Step::Logout, "a", "", "", true, "a", "", ""},
        {Step::Register, "a", "s2", "u2", true, "a", "s2", "u2"},
        // Unknown accounts: false on logout, empty on lookup; keys are case-sensitive.
        {Step::Logout, "never", "", "", false, "never", "", ""},
        {Step::Logout, "A", "", "", false, "a", "s2", "u2"},
        // An empty user id is stored as it is; logout then still finds both entries.
        {Step::Register, "b", "sb", "", true, "b", "sb", ""},
        {Step::Logout, "b", "", "", true, "b", "", ""},
        {Step::Logout, "", "", "", true, "Default", "", ""},
    };
    GatuConfig* config = GatuConfig::GetInstance();
    int n = 0;
    for (const Step& s : steps) {
        bool result = s.kind == Step::Register
                          ? GatuConfig::RegisterMultiAccountSession(s.account, s.sid, s.uid)
                          : GatuConfig::LogoutMultiAccountSession(s.account);
        EXPECT_EQ(result, s.result) << "step " << n;
        EXPECT_EQ(config->GetSid(s.lookup), s.sidAfter) << "step " << n;
        EXPECT_EQ(config->GetUid(s.lookup), s.uidAfter) << "step " << n;
        ++n;
    }
}

TEST_F(GatuConfigSessions, LogoutAfterAPartialRemovalReportsFalseButForgetsTheSession) {
    GatuConfig* config = GatuConfig::GetInstance();
    ASSERT_TRUE(GatuConfig::RegisterMultiAccountSession("p", "sp", "up"));
    config->userIds.erase("p");  // as after a partial logout
    EXPECT_FALSE(GatuConfig::LogoutMultiAccountSession("p"));
    EXPECT_EQ(config->GetSid("p"), "");
}

TEST(GatuConfigInstance, OneInstanceForEveryThread) {
    std::vector<GatuConfig*> seen(8, nullptr);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&seen, i] { seen[i] = GatuConfig::GetInstance(); });
    for (auto& t : threads) t.join();
    for (GatuConfig* c : seen) EXPECT_EQ(c, GatuConfig::GetInstance());
}

TEST(GatuConfigInstance, DefaultsAreTheTestEnvironmentAndFirstFamily) {
    gatu_test::ConfigGuard guard;
    GatuConfig* config = GatuConfig::GetInstance();
    EXPECT_EQ(config->environment, 2);
    EXPECT_EQ(config->defaultHostFamily, 1);
    EXPECT_EQ(config->features, 0);
    EXPECT_EQ(config->cacheStore, nullptr);
    EXPECT_TRUE(config->appKey.empty());
}

}  // namespace
