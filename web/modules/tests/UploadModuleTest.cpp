// The "upload" module with the open-file dialog answered from the test's queue, the credentials from the
// test gateway and the picture stored in the test bucket over HTTPS: what is uploaded, what the page
// hears for each way the chain can end, and a page that went away meanwhile.
#include "CefRuntimeHooks.h"
#include "ImageBucket.h"
#include "Md5Hash.h"
#include "MediaModuleFixture.h"
#include "ObjectStorage.h"
#include "modules/CVMusicUploadJsHandler.h"

using namespace media_test;
using testsupport::ObjectStorage;

namespace {

const char* kApi = CVMusicUploadJsHandler::kCredentialsApi;
// As the gateway sees it: the client sends API names in lower case.
const std::string kApiSent = "gatu.ruvarira.recommend.uploadservice.jsuploadauthinfo";

class UploadModuleTest : public MediaModuleTest {
protected:
    void SetUp() override {
        MediaModuleTest::SetUp();
        plat::cef::resetForTests();
        deployment::setImageBucketUrlForTests(bucket.uploadUrl());
        plat::cef::setExtraCaFile(bucket.caFile());
        // The main window with a handle of its own, as the dialog's owner.
        home.window = reinterpret_cast<HWND>(static_cast<uintptr_t>(0x7001));
        pictures = temp.path() / "pictures";
        std::filesystem::create_directories(pictures);
        for (const char* name : {"a.png", "b.jpg", "c.png"})
            std::filesystem::copy_file(media("cover.png"), pictures / name);
    }
    void TearDown() override {
        bucket.server().stop();
        plat::cef::waitUntilIdle(5s);
        plat::cef::resetForTests();
        deployment::resetImageBucketUrlForTests();
        MediaModuleTest::TearDown();
    }
    std::string keyOf(const std::filesystem::path& path) const {
        return Md5Hash(bucket.credentials().fileDir + path.string()).toHexString();
    }
    std::string urlReply(const std::filesystem::path& path) const {
        return R"({"url":")" + bucket.uploadUrl() + keyOf(path) + R"("})";
    }
    void choose(const std::vector<std::wstring>& names) {
        plat::dialogs::queueOpenFiles(plat::utf8ToWide(pictures.string()), names);
    }
    ObjectStorage bucket{ObjectStorage::fixtureCredentials()};
    std::filesystem::path pictures;
};

TEST_F(UploadModuleTest, TheLastChosenPictureIsStoredAndThePageGetsItsAddress) {
    choose({L"a.png", L"b.jpg", L"c.png"});
    const auto handler = call("upload", "image");
    ASSERT_TRUE(pumpUntil([&] { return handler->hasReplied(); }));

    const std::filesystem::path chosen = pictures / "c.png";
    EXPECT_EQ(scripts(), Texts{success(urlReply(chosen))});
    ASSERT_EQ(bucket.uploads().size(), 1u);
    EXPECT_EQ(bucket.uploads()[0].filename, "c.png");
    EXPECT_EQ(bucket.object(keyOf(chosen)), readFile(media("cover.png")));
    ASSERT_EQ(callsOf(kApiSent), 1u);
    const auto request = gateway.calls().back();
    EXPECT_EQ(request.modelText("source"), "corvopc");
    // The dialog: over the main window, the picture patterns, several files allowed, the buffer size.
    const auto shown = plat::dialogs::shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].owner, home.window);
    EXPECT_EQ(shown[0].filter, (WideTexts{L"*.png;*.jpg;*.jpeg;*.icon;", L"*.png;*.jpg;*.jpeg;*.icon;"}));
    EXPECT_EQ(shown[0].flags,
              OFN_ALLOWMULTISELECT | OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR);
    EXPECT_EQ(shown[0].bufferSize, 67600u);
}

TEST_F(UploadModuleTest, EveryFailureOnTheWayAnswersThePageWithAnError) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        size_t uploads;  // requests the bucket received
    };
    const std::vector<Case> cases{
        {"credentials refused",
         [this] {
             gateway.inject(kApi, testsupport::GatewayFault::businessFailure("FAIL_BIZ_DENIED", "denied"));
         },
         0},
        {"no authInfo", [this] { gateway.setAnswer(kApi, R"({"auth":{}})"); }, 0},
        {"authInfo not an object", [this] { gateway.setAnswer(kApi, R"({"authInfo":"x"})"); }, 0},
        {"bucket forbids", [this] { bucket.inject(ObjectStorage::Fault::Forbidden); }, 1},
        {"bucket closes", [this] { bucket.inject(ObjectStorage::Fault::Close); }, 1},
    };
    const std::string fixture = readFile(std::filesystem::path(testsupport::TestGateway::fixtureFolder()) /
                                         (std::string(kApi) + ".json"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        recorder.clear();
        gateway.setAnswer(kApi, fixture);
        c.arrange();
        const size_t before = bucket.uploads().size();
        choose({L"a.png"});
        const auto handler = call("upload", "image");
        ASSERT_TRUE(pumpUntil([&] { return handler->hasReplied(); }));
        EXPECT_EQ(scripts(), Texts{error("{}")});
        EXPECT_EQ(bucket.uploads().size() - before, c.uploads);
    }
}

TEST_F(UploadModuleTest, ACancelledDialogOrAnotherMethodSendsNothing) {
    plat::dialogs::queueOpenFiles(L"", {});
    const auto cancelled = call("upload", "image");
    const auto other = call("upload", "file");
    settle();
    EXPECT_FALSE(cancelled->hasReplied());
    EXPECT_EQ(cancelled.use_count(), 1);  // nothing keeps it: the bridge let it go
    EXPECT_EQ(other.use_count(), 1);
    EXPECT_EQ(plat::dialogs::shown().size(), 1u);
    EXPECT_TRUE(gateway.calls().empty());
    EXPECT_TRUE(scripts().empty());
}

// The upload handler that says when it has taken the credentials (and started the upload).
class ObservedUpload : public CVMusicUploadJsHandler {
public:
    void onGatuSuccess(int32_t cellId, CVGatuCell* cell, const rapidjson::Value* data) override {
        CVMusicUploadJsHandler::onGatuSuccess(cellId, cell, data);
        ++credentialsTaken;
    }
    static inline int credentialsTaken = 0;  // main thread
};

TEST_F(UploadModuleTest, APageGoneMidUploadHearsNothingAndTheHandlerIsFreed) {
    const JsHandlerMaker original = findJsModule("upload");
    registerJsModule("upload", [] { return std::make_shared<ObservedUpload>(); });
    ObservedUpload::credentialsTaken = 0;
    choose({L"b.jpg"});
    plat::cef::holdIoQueue();
    std::weak_ptr<CVMusicJsHandler> weak;
    {
        const auto handler = call("upload", "image");
        weak = handler;
        // The upload cell waits on the IO thread when the page goes.
        ASSERT_TRUE(pumpUntil([&] { return ObservedUpload::credentialsTaken == 1; }));
        handler->detach();
    }
    registerJsModule("upload", original);
    EXPECT_FALSE(weak.expired());  // waiting for its upload
    plat::cef::releaseIoQueue();
    ASSERT_TRUE(bucket.waitForUploads(1));
    ASSERT_TRUE(pumpUntil([&] { return weak.expired(); }));
    EXPECT_TRUE(scripts().empty());
    EXPECT_TRUE(bucket.object(keyOf(pictures / "b.jpg")).has_value());
}

TEST(UploadPaths, TheDialogsAnswerBecomesFullPaths) {
    struct Case {
        const char* name;
        std::wstring buffer;  // with its zeros
        size_t offset;
        WideTexts paths;
    };
    using namespace std::string_literals;
    const std::vector<Case> cases{
        {"one file", L"/home/u/pic.png\0\0"s, 8, {L"/home/u/pic.png"}},
        {"one file in the root folder", L"/pic.png\0\0"s, 1, {L"/pic.png"}},
        {"several files",
         L"/home/u\0a.png\0b.jpg\0c.png\0\0"s,
         8,
         {L"/home/u/a.png", L"/home/u/b.jpg", L"/home/u/c.png"}},
        {"several files in the root folder", L"/\0a.png\0b.png\0\0"s, 2, {L"/a.png", L"/b.png"}},
        {"offset past the answer", L"/pic.png\0\0"s, 40, {}},
        {"no name", L"/home/u/\0\0"s, 8, {}},
    };
    for (const Case& c : cases) {
        std::wstring buffer = c.buffer;
        buffer.resize(32, L'\0');
        EXPECT_EQ(CVMusicUploadJsHandler::chosenPaths(buffer.data(), buffer.size(), c.offset), c.paths)
            << c.name;
    }
}

}  // namespace
