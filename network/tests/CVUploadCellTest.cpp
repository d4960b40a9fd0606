// Picture uploads to the test bucket over HTTPS: the form byte for byte with a fixed boundary, a table of
// files (3 MiB, empty, non-ASCII and hostile names), a missing file, the bucket's refusals and failures
// reported as failures, and a cell whose receiver went away.
#include <condition_variable>
#include <mutex>
#include <thread>

#include "CVUploadCell.h"
#include "CefTask.h"
#include "HttpFixture.h"
#include "Md5Hash.h"
#include "NetworkFixture.h"
#include "ObjectStorage.h"

using namespace http_test;
using testsupport::ObjectStorage;
using testsupport::RecordedRequest;
using testsupport::ScriptedReply;

namespace {

// Collects what a cell reports. The reports come from the I/O thread while the test waits, so the
// lists are filled under the mutex. Tests read them without it once waiting is over.
class UploadRecorder : public CVUploadCallBack {
public:
    void OnUploadFinished(std::string key) override {
        std::lock_guard<std::mutex> hold(mutex_);
        // Once false it stays false, so a single report from a wrong thread is still visible at
        // the end.
        onIoThread = onIoThread && CefCurrentlyOn(TID_IO);
        finished.push_back(std::move(key));
        changed_.notify_all();
    }
    void OnUploadFailed(int32_t error, int32_t status) override {
        std::lock_guard<std::mutex> hold(mutex_);
        onIoThread = onIoThread && CefCurrentlyOn(TID_IO);
        failed.emplace_back(error, status);
        changed_.notify_all();
    }
    // The condition is checked before sleeping, so an outcome that arrived earlier is not missed.
    // Returns false when nothing was reported within ten seconds.
    bool waitForOutcome() {
        std::unique_lock<std::mutex> hold(mutex_);
        return changed_.wait_for(hold, 10s, [&] { return !finished.empty() || !failed.empty(); });
    }

    std::vector<std::string> finished;
    std::vector<std::pair<int32_t, int32_t>> failed;
    bool onIoThread = true;

private:
    std::mutex mutex_;
    std::condition_variable changed_;
};

// Points the upload address at a local HTTPS bucket for the length of one test.
class Upload : public HttpTest {
protected:
    void SetUp() override {
        HttpTest::SetUp();
        deployment::setImageBucketUrlForTests(bucket.uploadUrl());
        // The bucket presents its own certificate; its authority has to be known to the client
        // before the first upload, or the connection would be refused.
        plat::cef::setExtraCaFile(bucket.caFile());
    }
    void TearDown() override {
        // An empty function drops a fixed GUID source, so it cannot reach the test that expects a
        // different boundary for each upload.
        CVUploadCell::setGuidSourceForTests({});
        bucket.server().stop();
        HttpTest::TearDown();
    }

    std::filesystem::path write(const std::string& name, const std::string& bytes) {
        const auto path = temp.path() / name;
        // The stream is a temporary and is destroyed at the end of the statement, so the file is
        // written out and closed before the path is returned. Binary mode keeps the bytes as
        // given.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    // Starts an upload of the file and lets go of the cell, as its creators do.
    void upload(const std::filesystem::path& path, UploadRecorder* recorder,
                const ObjectStorage::Credentials& credentials) {
        CefRefPtr<CVUploadCell> cell = new CVUploadCell;
        cell->fileDir = credentials.fileDir;
        cell->policy = credentials.policy;
        cell->accessId = credentials.accessId;
        cell->signature = credentials.signature;
        cell->filePath = plat::utf8ToWide(path.string());
        // The cell gets a plain pointer to a recorder on the test's stack. Each test therefore has
        // to wait for the outcome, or for the runtime to be idle, before the recorder goes out of
        // scope.
        cell->setCallback(recorder);
        cell->start();
    }
    // The key is the MD5 of the directory text followed directly by the local path, not of the
    // picture. The same path with the same directory thus gives the same key, whatever the file
    // contains.
    static std::string keyOf(const std::string& fileDir, const std::filesystem::path& path) {
        return Md5Hash(fileDir + path.string()).toHexString();
    }

    ObjectStorage bucket{ObjectStorage::fixtureCredentials()};
};

TEST_F(Upload, SendsTheSignedPolicyFormByteForByte) {
    // The GUID bytes are 1 to 16. The first three groups are read with the low byte first, so 01
    // 02 03 04 becomes 04030201; the last group is cut after 0B. That gives the 26-character
    // boundary used below.
    CVUploadCell::setGuidSourceForTests([] {
        GUID guid{};
        for (size_t i = 0; i < guid.size(); ++i) guid[i] = static_cast<uint8_t>(i + 1);
        return guid;
    });
    const ObjectStorage::Credentials c = bucket.credentials();
    // The content has a byte above 0x7F and both kinds of line end, so any text conversion on the
    // way would change the body.
    const auto path = write("cover.png", "\x89PNG\r\n\x1a\n-bytes");
    UploadRecorder recorder;
    upload(path, &recorder, c);
    ASSERT_TRUE(recorder.waitForOutcome());

    const std::string b = "04030201-0605-0807-090A-0B";
    const std::string key = keyOf(c.fileDir, path);
    // One plain form part: a delimiter of two hyphens and the boundary, the name, an empty line,
    // then the value.
    auto field = [&](const std::string& name, const std::string& value) {
        return "--" + b + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value +
               "\r\n";
    };
    // The order counts as well as the content: the text fields come first and the file is the last
    // part. The closing delimiter has two more hyphens at its end.
    const std::string expected =
        field("key", key) + field("policy", c.policy) + field("PIXAccessKeyId", c.accessId) +
        field("success_action_status", "200") + field("signature", c.signature) + "--" + b +
        "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"cover.png\"\r\n"
        "Content-Type: image/png\r\n\r\n\x89PNG\r\n\x1a\n-bytes\r\n--" +
        b + "--\r\n";
    ASSERT_EQ(bucket.uploads().size(), 1u);
    const RecordedRequest sent = bucket.uploads()[0].request;
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.path, "/");
    // The header gives the boundary without the leading hyphens that each delimiter in the body
    // has.
    EXPECT_EQ(sent.header("Content-Type"), "multipart/form-data;boundary=" + b);
    EXPECT_EQ(sent.body, expected);
    EXPECT_EQ(recorder.finished, std::vector<std::string>{key});
    EXPECT_TRUE(recorder.failed.empty());
    EXPECT_TRUE(recorder.onIoThread);
}

TEST_F(Upload, StoresEveryFileWholeUnderItsKey) {
    // The last name holds a quote and a line break, which would end the quoted file name or its
    // header line early. They are removed, so it is sent as abc.png. The non-ASCII name goes out
    // as unchanged UTF-8.
    const struct {
        std::string name;
        std::string sentName;
        std::string bytes;
    } cases[] = {
        {"picture.png", "picture.png", randomBytes(3 << 20, 1)},
        {"empty.png", "empty.png", ""},
        {"Bild \xC3\x84 \xE6\xAD\x8C.png", "Bild \xC3\x84 \xE6\xAD\x8C.png", "non-ascii"},
        {"a\"b\r\nc.png", "abc.png", "hostile name"},
    };
    std::vector<std::string> boundaries;
    // 8-4-4-4-2 upper-case hex digits.
    auto wellShaped = [](const std::string& b) {
        // 22 digits and 4 hyphens make 26 characters; the hyphens stand at 8, 13, 18 and 23.
        if (b.size() != 26) return false;
        for (size_t i = 0; i < b.size(); ++i) {
            const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
            // The cast keeps a negative char away from isxdigit, which is not defined for it.
            // islower is reached only for a character that has already passed as a hex digit.
            if (hyphen ? b[i] != '-' : !std::isxdigit(static_cast<unsigned char>(b[i])) || std::islower(b[i]))
                return false;
        }
        return true;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sentName);
        // The bucket gathers uploads over all cases, so only the growth by one tells about this
        // case.
        const size_t before = bucket.uploads().size();
        const auto path = write(c.name, c.bytes);
        UploadRecorder recorder;
        upload(path, &recorder, bucket.credentials());
        ASSERT_TRUE(recorder.waitForOutcome());
        // The outcome may arrive while the request is still being wound up. Waiting for idle lets
        // a wrong second report arrive before the counts are checked, and while the recorder still
        // exists.
        ASSERT_TRUE(plat::cef::waitUntilIdle(10s));
        const std::string key = keyOf(bucket.credentials().fileDir, path);
        EXPECT_EQ(recorder.finished, std::vector<std::string>{key});
        EXPECT_TRUE(recorder.failed.empty());
        ASSERT_EQ(bucket.uploads().size(), before + 1);
        const ObjectStorage::Upload got = bucket.uploads().back();
        EXPECT_TRUE(got.problems.empty()) << got.problems.front();
        EXPECT_EQ(got.filename, c.sentName);
        EXPECT_EQ(got.contentType, "image/png");
        ASSERT_TRUE(bucket.object(key));
        // Compared inside EXPECT_TRUE, so a mismatch does not print megabytes of picture data.
        EXPECT_TRUE(*bucket.object(key) == c.bytes);
        EXPECT_TRUE(wellShaped(got.boundary)) << got.boundary;
        boundaries.push_back(got.boundary);
    }
    std::sort(boundaries.begin(), boundaries.end());
    // unique finds only neighbouring duplicates, hence the sort. If it returns the end, all the
    // boundaries were different.
    EXPECT_EQ(std::unique(boundaries.begin(), boundaries.end()), boundaries.end());
}

TEST_F(Upload, AMissingFileSendsNothingAndTellsNobody) {
    UploadRecorder recorder;
    upload(temp.path() / "gone.png", &recorder, bucket.credentials());
    // No outcome is expected, so waiting for one would just run into its timeout; idle is the
    // signal that the cell is done.
    ASSERT_TRUE(plat::cef::waitUntilIdle(10s));
    EXPECT_EQ(bucket.server().requestCount(), 0u);
    EXPECT_TRUE(recorder.finished.empty());
    EXPECT_TRUE(recorder.failed.empty());
}

TEST_F(Upload, RefusalsAndFailuresAreReportedAsFailures) {
    // A copy of the valid credentials with only the signature changed, so the refusal can come
    // from nothing else.
    ObjectStorage::Credentials wrong = bucket.credentials();
    wrong.signature = "forged";
    // The failure pair is error, then HTTP status. When an answer came the error is 0, as in 0 and
    // 403; when the connection broke before one, the status is 0.
    const struct {
        std::string name;
        std::function<void()> arrange;
        ObjectStorage::Credentials credentials;
        std::pair<int32_t, int32_t> failure;
    } cases[] = {
        {"forbidden",
         [&] { bucket.inject(ObjectStorage::Fault::Forbidden); },
         bucket.credentials(),
         {0, 403}},
        {"busy", [&] { bucket.inject(ObjectStorage::Fault::ServerError); }, bucket.credentials(), {0, 503}},
        {"connection closed",
         [&] { bucket.inject(ObjectStorage::Fault::Close); },
         bucket.credentials(),
         {ERR_EMPTY_RESPONSE, 0}},
        {"forged signature", [] {}, wrong, {0, 403}},
    };
    const auto path = write("p.png", "bytes");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The last case injects nothing, so it relies on the previous fault being used up by its
        // one upload.
        c.arrange();
        UploadRecorder recorder;
        upload(path, &recorder, c.credentials);
        ASSERT_TRUE(recorder.waitForOutcome());
        ASSERT_TRUE(plat::cef::waitUntilIdle(10s));
        EXPECT_TRUE(recorder.finished.empty());
        EXPECT_EQ(recorder.failed, (std::vector<std::pair<int32_t, int32_t>>{c.failure}));
        // All cases use the same path and so the same key. An object stored by any of them would
        // make this check fail.
        EXPECT_FALSE(bucket.object(keyOf(c.credentials.fileDir, path)));
    }
    // Nowhere to connect: a failure without a status.
    deployment::setImageBucketUrlForTests(refusedUrl("/"));
    UploadRecorder recorder;
    upload(path, &recorder, bucket.credentials());
    ASSERT_TRUE(recorder.waitForOutcome());
    EXPECT_EQ(recorder.failed, (std::vector<std::pair<int32_t, int32_t>>{{ERR_CONNECTION_REFUSED, 0}}));
}

TEST_F(Upload, ACellWhoseReceiverWentAwayTellsNobody) {
    // The server is given a pointer to the certificate, so the certificate is declared first and
    // outlives it.
    testsupport::TestCertificate certificate;
    testsupport::LoopbackServer slow({}, &certificate);
    auto gate = slow.makeGate();
    // Every reply waits for the gate, which keeps a request in flight for as long as the test
    // needs.
    slow.setHandler([gate](const RecordedRequest&) {
        ScriptedReply reply = ScriptedReply::text(200, "");
        reply.hold = gate;
        return reply;
    });
    deployment::setImageBucketUrlForTests(slow.url("/"));
    plat::cef::setExtraCaFile(certificate.caFile());
    const auto path = write("p.png", "bytes");
    // The order matters because both rounds share one gate. The paused round leaves it closed; had
    // the other round gone first, the gate would be open and the reply could overtake the pause.
    for (const bool pause : {true, false}) {
        SCOPED_TRACE(pause ? "paused" : "receiver removed");
        UploadRecorder recorder;
        // Unlike in the other tests the reference is kept, because the cell is still spoken to
        // after it has started. The credentials stay unset, since this server does not look at the
        // form.
        CefRefPtr<CVUploadCell> cell = new CVUploadCell;
        cell->filePath = plat::utf8ToWide(path.string());
        cell->setCallback(&recorder);
        const size_t before = slow.requestCount();
        cell->start();
        // Acting before the request has arrived would test a cell that had not sent anything yet.
        ASSERT_TRUE(slow.waitForRequests(before + 1));
        if (pause) {
            // Pausing cancels the request: the receiver hears of a failure.
            cell->pause();
            ASSERT_TRUE(recorder.waitForOutcome());
            EXPECT_EQ(recorder.failed, (std::vector<std::pair<int32_t, int32_t>>{{ERR_ABORTED, 0}}));
        } else {
            // The receiver is removed first and the reply released after, so the successful answer
            // finds nobody to tell.
            cell->removeDelegate();
            gate->open();
            ASSERT_TRUE(plat::cef::waitUntilIdle(10s));
            EXPECT_TRUE(recorder.failed.empty());
        }
        EXPECT_TRUE(recorder.finished.empty());
    }
}

// The whole road: credentials from the test gateway's upload-credentials answer, then the picture.
class UploadWithGatewayCredentials : public network_test::NetworkTest {
protected:
    // This fixture is built on NetworkTest, not on the HTTP fixture, so it resets the browser
    // runtime itself before naming the certificate.
    void SetUp() override {
        NetworkTest::SetUp();
        plat::cef::resetForTests();
        deployment::setImageBucketUrlForTests(bucket.uploadUrl());
        plat::cef::setExtraCaFile(bucket.caFile());
    }
    void TearDown() override {
        bucket.server().stop();
        plat::cef::resetForTests();
        deployment::resetImageBucketUrlForTests();
        NetworkTest::TearDown();
    }

    ObjectStorage bucket{ObjectStorage::fixtureCredentials()};
};

TEST_F(UploadWithGatewayCredentials, AThreeMegabytePictureArrivesWholeOverHttpsAndIsReportedOnce) {
    // The credentials are asked for with the call the page scripts use; nothing in this test takes
    // them from the bucket directly.
    CVNetWork::getInstance()->requestGatu(GatuApi::jsUploadAuthInfo, {{"source", "corvopc"}}, &delegate);
    awaitAnswers(delegate, 1);
    const network_test::Outcome answer = delegate.outcomes()[0];
    ASSERT_TRUE(answer.success) << answer.code << " " << answer.message;
    EXPECT_EQ(lastCall().modelText("source"), "corvopc");
    expectNoGatewayProblems();
    rapidjson::Document data = parseJson(answer.data);
    // Each level and type is checked before use, because rapidjson asserts when a member is
    // missing or is not a string.
    ASSERT_TRUE(data.IsObject() && data.HasMember("authInfo") && data["authInfo"].IsObject());
    const rapidjson::Value& info = data["authInfo"];
    for (const char* name : {"fileDir", "policy", "accessId", "signature"})
        ASSERT_TRUE(info.HasMember(name) && info[name].IsString()) << name;

    const std::string picture = randomBytes(3 << 20, 11);
    const std::filesystem::path path = temp.path() / "cover.png";
    std::ofstream(path, std::ios::binary) << picture;
    UploadRecorder recorder;
    {
        // The cell's only local reference ends with this block, before the wait, so the upload has
        // to keep itself going.
        CefRefPtr<CVUploadCell> cell = new CVUploadCell;
        cell->fileDir = info["fileDir"].GetString();
        cell->policy = info["policy"].GetString();
        cell->accessId = info["accessId"].GetString();
        cell->signature = info["signature"].GetString();
        cell->filePath = plat::utf8ToWide(path.string());
        cell->setCallback(&recorder);
        cell->start();
    }
    ASSERT_TRUE(recorder.waitForOutcome());
    ASSERT_TRUE(plat::cef::waitUntilIdle(10s));
    // Built from the gateway's directory, not the bucket's, so it matches only if that value
    // reached the cell unchanged.
    const std::string key = Md5Hash(std::string(info["fileDir"].GetString()) + path.string()).toHexString();
    EXPECT_EQ(recorder.finished, std::vector<std::string>{key});
    EXPECT_TRUE(recorder.failed.empty());
    ASSERT_EQ(bucket.uploads().size(), 1u);
    EXPECT_TRUE(bucket.uploads()[0].problems.empty());
    ASSERT_TRUE(bucket.object(key));
    EXPECT_TRUE(*bucket.object(key) == picture);
}

TEST(UploadBucket, TheDeployedUploadUrlIsHttps) {
    deployment::resetImageBucketUrlForTests();
    // Searching backwards from position 0 can only match at the very start, so this is a prefix
    // test; any other address yields npos.
    EXPECT_EQ(deployment::imageBucketUrl().rfind("https://", 0), 0u);
}

}  // namespace
