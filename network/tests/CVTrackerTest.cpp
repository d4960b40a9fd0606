// The device tag: asked of the device-tag library once it answers, asked again while it does not.
#include "NetworkFixture.h"

namespace network_test {
namespace {

class TrackerTest : public NetworkTest {
protected:
    void SetUp() override {
        NetworkTest::SetUp();
        CVTracker::resetForTests();
        standIns.reset();
    }
    uint32_t calls() { return standIns.dvtag<uint32_t (*)()>("DVTagStandIn_Calls")(); }
};

TEST_F(TrackerTest, AnAnsweredTagIsKept) {
    EXPECT_EQ(CVTracker::getInstance()->getDVTAG(), DVTAG_DEFAULT_TAG);
    standIns.dvtag<void (*)(const char*)>("DVTagStandIn_SetTag")("another");
    EXPECT_EQ(CVTracker::getInstance()->getDVTAG(), DVTAG_DEFAULT_TAG);
    EXPECT_EQ(calls(), 1u);
}

TEST_F(TrackerTest, AnEmptyTagIsAskedForAgain) {
    standIns.dvtag<void (*)(int)>("DVTagStandIn_AnswerNull")(1);
    EXPECT_EQ(CVTracker::getInstance()->getDVTAG(), "");
    standIns.dvtag<void (*)(int)>("DVTagStandIn_AnswerNull")(0);
    EXPECT_EQ(CVTracker::getInstance()->getDVTAG(), DVTAG_DEFAULT_TAG);
    EXPECT_EQ(calls(), 2u);
}

TEST_F(TrackerTest, AMissingLibraryOrExportLeavesTheTagEmpty) {
    {
        testsupport::TempDir empty;
        plat::library::setProgramFolderForTests(empty.path().string());
        EXPECT_EQ(CVTracker::getInstance()->getDVTAG(), "");
        plat::library::setProgramFolderForTests("");
    }
    EXPECT_EQ(CVTracker::getInstance()->getDVTAG(), DVTAG_DEFAULT_TAG) << "found once it is there";

    CVTracker::resetForTests();
    testsupport::TempDir variant;
    std::filesystem::copy_file(std::filesystem::path(CORVO_VENDOR_VARIANT_DIR) / "libDVTAG-no-getDVTAG.so",
                               variant.path() / "libDVTAG.so");
    plat::library::setProgramFolderForTests(variant.path().string());
    EXPECT_EQ(CVTracker::getInstance()->getDVTAG(), "");
    plat::library::setProgramFolderForTests("");
}

// Shut-down frees the library; the tag already fetched stays.
TEST_F(TrackerTest, ShutdownKeepsTheTag) {
    EXPECT_EQ(CVTracker::getInstance()->getDVTAG(), DVTAG_DEFAULT_TAG);
    CVTracker::getInstance()->shutdown();
    CVTracker::getInstance()->shutdown();
    EXPECT_EQ(CVTracker::getInstance()->getDVTAG(), DVTAG_DEFAULT_TAG);
    EXPECT_EQ(calls(), 1u);
}

// The gateway configuration and every header ask from their own threads.
TEST_F(TrackerTest, ManyThreadsAskingGetOneTag) {
    std::vector<std::thread> threads;
    std::vector<std::string> tags(8);
    for (size_t i = 0; i < tags.size(); ++i)
        threads.emplace_back([&, i] { tags[i] = CVTracker::getInstance()->getDVTAG(); });
    for (std::thread& thread : threads) thread.join();
    for (const std::string& tag : tags) EXPECT_EQ(tag, DVTAG_DEFAULT_TAG);
    EXPECT_EQ(calls(), 1u);
}

}  // namespace
}  // namespace network_test
