// A song download has a bound, against real replies of the loopback service: one that sends no length and
// never ends, one that announces more than the song's record allows, a range that brings more than its
// whole length, a partial continued past the bound. Each fails, leaves no partial behind and tells the
// user once; a reply faster than the disk waits for the disk, so memory stays bounded.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>

#include "DownloadFiles.h"
#include "DownloadTestEnv.h"
#include "FakeToasts.h"
#include "Gate.h"
#include "MusicErrorHandler.h"
#include "ReplyLimits.h"
#include "ToastPresenter.h"

// Named: the suite's sources are compiled in batches, where another file's names meet these.
namespace download_bounds {

namespace fs = std::filesystem;
using Texts = std::vector<std::wstring>;

const std::wstring kAdded = L"成功加入下载列表";
const char kModified[] = "Last-Modified: Wed, 21 Oct 2026 07:28:00 GMT";

class DownloadBoundsTest : public DownloadTest {
protected:
    void SetUp() override {
        DownloadTest::SetUp();
        setToastPresenter(&toasts);
        before = replyLimits();
    }
    void TearDown() override {
        DownloadTest::TearDown();
        setToastPresenter(nullptr);
        setReplyLimits(before);
    }

    // The library's record of a song whose record gives its length (0: none).
    CVMusic* cacheSongOfLength(const std::string& id, int64_t lengthMs) {
        std::string json = songJson(id);
        if (lengthMs > 0) json.insert(1, R"("length":")" + std::to_string(lengthMs) + R"(",)");
        library->addRemoteMusics({new CVMusic(parseJson(json))}, false);
        return library->findRemoteMusic(id);
    }
    // A song added from the page as a signed-in user adds it: with the handler that shows the toasts.
    std::shared_ptr<CVMusicDownloader> addFromThePage(const std::string& id) {
        downloads->addDownloads({id}, "l", false, new MusicErrorHandler(id));  // frees itself
        for (const auto& task : downloads->getDownloadTasks())
            if (task->getMusic() && task->getMusic()->songId == id) return task;
        return nullptr;
    }
    Texts toastsSoFar() {
        settle();
        return toasts.takeToasts();
    }

    fakes::FakeToasts toasts;
    ReplyLimits before;
};

// A reply that announces no length and never ends.
testsupport::ScriptedReply endless() {
    testsupport::ScriptedReply reply;
    reply.omitContentLength = true;
    reply.endlessFill = std::string(64 * 1024, 'e');
    reply.endlessFor = std::chrono::seconds(60);
    return reply;
}

// A song of one second may bring kSongBytesPerSecond and kSongExtraBytes: 34 MiB, rounded up.
struct BoundCase {
    const char* name;
    int64_t ceiling;   // the ceiling of a song file; 0: the default
    int64_t lengthMs;  // of the song's record; 0: it gives none
    // The first attempt's reply, and, when set, the one to the retry (which asks for the rest of what
    // the first attempt kept).
    std::function<testsupport::ScriptedReply(const testsupport::RecordedRequest&)> first, retried;
    bool moreThanAnnounced;
    int mebibytes;  // the bound, as the user reads it
};

void PrintTo(const BoundCase& c, std::ostream* os) { *os << c.name; }

// 2 MiB of a song's audio.
const std::string& twoMiB() {
    static const std::string bytes(2 << 20, 'a');
    return bytes;
}

testsupport::ScriptedReply cutAfterOneMiB(const testsupport::RecordedRequest& request) {
    testsupport::ScriptedReply reply =
        testsupport::ScriptedReply::file(request, twoMiB(), {kModified, "Accept-Ranges: bytes"}, true);
    reply.closeAfter = 1 << 20;
    return reply;
}

const BoundCase kCases[] = {
    {"no length and no end, a song whose record gives no length", 3 << 20, 0,
     [](const testsupport::RecordedRequest&) { return endless(); }, nullptr, false, 3},
    {"no length and no end, a song of one second", 0, 1000,
     [](const testsupport::RecordedRequest&) { return endless(); }, nullptr, false, 34},
    {"announces more than a song of one second holds", 0, 1000,
     [](const testsupport::RecordedRequest&) {
         testsupport::ScriptedReply reply;
         reply.rawHead = "HTTP/1.1 200 OK\r\nContent-Length: 40000000\r\nConnection: close\r\n\r\n";
         reply.body = std::string(1 << 20, 'b');
         reply.closeAfter = reply.body.size();
         return reply;
     },
     nullptr, false, 34},
    {"a partial continued past the ceiling", 3 << 20, 0, cutAfterOneMiB,
     [](const testsupport::RecordedRequest& request) {
         return testsupport::ScriptedReply::file(request, std::string(5 << 20, 'a'),
                                                 {kModified, "Accept-Ranges: bytes"}, true);
     },
     false, 3},
    {"a range that brings more than its whole length", 0, 0, cutAfterOneMiB,
     [](const testsupport::RecordedRequest& request) {
         testsupport::ScriptedReply reply;
         const std::string from = request.header("Range").substr(6);  // "bytes=N-"
         reply.rawHead = "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " + from +
                         std::to_string((2 << 20) - 1) + "/" + std::to_string(2 << 20) + "\r\n" + kModified +
                         "\r\nAccept-Ranges: bytes\r\nConnection: close\r\n\r\n";
         reply.body = std::string(3 << 20, 'c');
         return reply;
     },
     true, 0},
};

class SongBounds : public DownloadBoundsTest, public ::testing::WithParamInterface<BoundCase> {};

TEST_P(SongBounds, AReplyPastTheBoundFailsLeavesNothingAndIsTold) {
    const BoundCase& c = GetParam();
    if (c.ceiling > 0) setReplyLimits({0, 0, c.ceiling});
    auto requests = std::make_shared<std::atomic<int>>(0);
    server.setHandler([&c, requests](const testsupport::RecordedRequest& request) {
        return (*requests)++ == 0 || !c.retried ? c.first(request) : c.retried(request);
    });
    cacheSongOfLength("8001", c.lengthMs);
    const std::shared_ptr<CVMusicDownloader> task = addFromThePage("8001");
    ASSERT_TRUE(task);
    ASSERT_TRUE(pumpUntil([&] { return finished(task); }));
    Texts expectedToasts{kAdded};
    if (c.retried) {
        // The first attempt was cut short: what it kept is continued.
        ASSERT_TRUE(CVDownloadCell::waitForDiskWrites(20s));
        ASSERT_EQ(downloadFolderNames(),
                  (std::vector<std::string>{"Song 8001.mp3.part", "Song 8001.mp3.part.d"}));
        EXPECT_EQ(toastsSoFar(), expectedToasts);
        expectedToasts.clear();
        auto* retry = new MusicErrorHandler("8001");  // frees itself
        retry->quiet = true;
        ASSERT_TRUE(downloads->retryDownload("8001", retry));
        ASSERT_TRUE(pumpUntil([&] { return finished(task); }));
        EXPECT_EQ(server.requests().back().header("Range"), "bytes=" + std::to_string(1 << 20) + "-");
    }
    ASSERT_TRUE(CVDownloadCell::waitForDiskWrites(20s));

    const std::wstring why = task->getFailReason();
    EXPECT_EQ(task->getDownloadStatus(), CVMusicDownloader::kFailed);
    const std::wstring expected =
        c.moreThanAnnounced ? L"下载失败：“Song 8001”收到的数据多于服务器告知的大小，未下完的文件已删除"
                            : L"下载失败：“Song 8001”的文件超过了" + std::to_wstring(c.mebibytes) +
                                  L" MB，未下完的文件已删除";
    EXPECT_EQ(why, expected);
    expectedToasts.push_back(expected);
    EXPECT_EQ(toastsSoFar(), expectedToasts);
    // Nothing under the song's name, no partial, nothing listed; still in the list, to be retried.
    EXPECT_EQ(downloadFolderNames(), std::vector<std::string>{});
    EXPECT_TRUE(audioRows().empty());
    EXPECT_TRUE(library->getLocalMusics().empty());
    ASSERT_EQ(downloads->getDownloadTasks().size(), 1u);
    EXPECT_EQ(task->getTargetPath(), fs::path());
    EXPECT_EQ(task->getProgress(), 0.0f);
    downloads->removeAll();
}

INSTANTIATE_TEST_SUITE_P(Replies, SongBounds, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<BoundCase>& info) {
                             std::string name;
                             for (const char* at = info.param.name; *at; ++at)
                                 name += std::isalnum(static_cast<unsigned char>(*at)) ? *at : '_';
                             return name;
                         });

// The song writer held while a reply without end arrives as fast as the network brings it: the transfer
// waits once what waits for the writer reaches its bound, and goes on (to the song's ceiling) once the
// writer has caught up.
TEST_F(DownloadBoundsTest, AReplyFasterThanTheDiskWaitsForIt) {
    setReplyLimits({0, 0, 12 << 20});
    // The reply waits for the test: nothing of it comes before the writer is held.
    const std::shared_ptr<testsupport::Gate> reply = server.makeGate();
    server.setHandler([reply](const testsupport::RecordedRequest&) {
        testsupport::ScriptedReply answer = endless();
        answer.hold = reply;
        return answer;
    });
    CVDownloadCell::mostAwaitingDiskForTests(true);
    cacheSongOfLength("8101", 0);
    const std::shared_ptr<CVMusicDownloader> task = addFromThePage("8101");
    ASSERT_TRUE(task);
    // The transfer has its file (opened on the writer) once its request is out: the writer is held from
    // there, behind the file's opening and before any of its bytes.
    ASSERT_TRUE(server.waitForRequests(1, 20s));
    struct Held {
        std::shared_ptr<testsupport::Gate> gate = std::make_shared<testsupport::Gate>();
        ~Held() { gate->open(); }
    } held;
    CVDownloadCell::afterSongWrites([gate = held.gate] { gate->wait(std::chrono::seconds(120)); });
    reply->open();
    constexpr int64_t kMost = CVDownloadCell::kMostAwaitingDisk + (64 << 10);
    ASSERT_TRUE(pumpUntil([] {
        return CVDownloadCell::transfersWaitingForDiskForTests() > 0 ||
               CVDownloadCell::mostAwaitingDiskForTests() > kMost;
    }));
    EXPECT_EQ(CVDownloadCell::transfersWaitingForDiskForTests(), 1);
    EXPECT_LE(CVDownloadCell::mostAwaitingDiskForTests(), kMost);
    EXPECT_GE(CVDownloadCell::mostAwaitingDiskForTests(), CVDownloadCell::kMostAwaitingDisk);

    held.gate->open();
    ASSERT_TRUE(pumpUntil([&] { return finished(task); }));
    EXPECT_EQ(task->getFailReason(), L"下载失败：“Song 8101”的文件超过了12 MB，未下完的文件已删除");
    EXPECT_EQ(CVDownloadCell::transfersWaitingForDiskForTests(), 0);
    EXPECT_LE(CVDownloadCell::mostAwaitingDiskForTests(), kMost);
    ASSERT_TRUE(CVDownloadCell::waitForDiskWrites(20s));
    EXPECT_EQ(downloadFolderNames(), std::vector<std::string>{});
    downloads->removeAll();
}

}  // namespace download_bounds
