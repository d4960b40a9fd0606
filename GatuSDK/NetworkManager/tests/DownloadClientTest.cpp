// Resumable downloads against the loopback service: the property file, resume and restart, the checks that
// refuse a resume, status handling, cancel, and the single final report.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "LoopbackServer.h"
#include "TempDir.h"
#include "TestCertificate.h"
#include "transport/DownloadClient.h"

using testsupport::LoopbackServer;
using testsupport::RecordedRequest;
using testsupport::ScriptedReply;
namespace fs = std::filesystem;

namespace {

// Runs DownloadClient against a scripted loopback server and checks three results after each
// download: the reports the Observer gathered, the target and property files on disk, and the
// request the server recorded. A test first installs a reply handler, then calls the fixture's
// download(), which returns once the transfer is over, so the results can be read straight away.
// Most resume tests begin with interruptAt(), which leaves a real partial file and property file
// behind. Its handler still stalls at the same byte, so a new handler has to be set before the
// next download.
const char kLastModified[] = "Last-Modified: Wed, 21 Oct 2026 07:28:00 GMT";

// Mixes the index with i / 7 so that the pattern repeats every 896 bytes and not every 256. None
// of the resume offsets used below is a multiple of 896, so bytes written at a wrong offset do not
// match. Byte 0 is 0 and byte 7 is (917 + 1) & 0xff = 150; NULs and line-end bytes occur too,
// which is why files are handled in binary mode.
std::string makeContent(size_t size) {
    std::string content(size, '\0');
    for (size_t i = 0; i < size; ++i) content[i] = static_cast<char>((i * 131 + i / 7) & 0xff);
    return content;
}

// Returns an empty string for a file that does not exist as well as for an empty one, so tests
// that care about the difference also ask fs::exists.
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces whatever the file held. The length comes from the string, not from a terminator, so the
// NUL inside a property file is written like any other byte.
void writeFile(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// One call of the status callback, with the message copied so that it can be compared after the
// download has returned.
struct Report {
    DownloadStatus status;
    std::string message;  // "<null>" for a null message
};

// Everything one download reported; its progress callback can cancel the client at a byte count, which
// happens on the transfer's own thread, in the order the bytes arrive.
struct Observer {
    std::string key;
    std::vector<Report> reports;
    std::vector<int64_t> received;
    // Stays at -1 until a progress call arrives.
    int64_t lastExpected = -1;
    // Cancelling needs both this pointer and a cancelAt of 0 or more; the defaults leave the
    // transfer alone.
    DownloadClient* cancelClient = nullptr;
    int64_t cancelAt = -1;
    // An empty path turns off the look for the property file in onProgress.
    fs::path propertyFile;
    bool propertySeenDuringTransfer = false;

    // Appends every call and overwrites nothing, so a second final report would show up as
    // reports.size() == 2. The key must not be null, as it is assigned to a std::string.
    static void onStatus(const char* key, DownloadStatus status, const char* message, void* self) {
        auto* o = static_cast<Observer*>(self);
        o->key = key;
        o->reports.push_back({status, message ? message : "<null>"});
    }
    // Looks for the property file before it may cancel, while the transfer is still running. That
    // moment matters because a successful download has removed the file by the time it returns.
    static void onProgress(const char*, int64_t received, int64_t expected, void* self) {
        auto* o = static_cast<Observer*>(self);
        o->received.push_back(received);
        o->lastExpected = expected;
        if (received > 0 && !o->propertyFile.empty() && fs::exists(o->propertyFile))
            o->propertySeenDuringTransfer = true;
        // The comparison is >= because a received block can step over cancelAt without ever
        // equalling it.
        if (o->cancelClient && o->cancelAt >= 0 && received >= o->cancelAt) o->cancelClient->cancel();
    }
    // Gives 0 when no progress was reported. The count covers this transfer only, so a resume from
    // 7000 of 20000 bytes peaks at 13000.
    int64_t maxReceived() const {
        return received.empty() ? 0 : *std::max_element(received.begin(), received.end());
    }
};

// googletest builds a new fixture for each test, so every test starts with its own folder, server
// and empty request list. Cases looped inside one test share them and have to clean up between
// rounds.
class DownloadClientTest : public ::testing::Test {
protected:
    // The property file is the target's name with ".d" added, in the same folder. The paths are
    // built from dir, which works because dir is declared before them.
    DownloadClientTest()
        : content(makeContent(20000)), target(dir / "song.mp3"), property(dir / "song.mp3.d") {}

    // Serves the content with the given header lines; honours ranges unless told not to.
    void serve(std::vector<std::string> headers, bool honourRange = true, size_t stallAfter = size_t(-1)) {
        // The handler runs after serve() has returned, so headers and the two settings are
        // captured by copy; only the content is reached through this.
        server.setHandler([=, this](const RecordedRequest& r) {
            ScriptedReply reply = ScriptedReply::file(r, content, headers, honourRange);
            reply.stallAfter = stallAfter;
            return reply;
        });
    }

    // An empty url means the server's song, and no client means one that lives for this call
    // alone. With such a client, whatever a later download knows of an earlier one must come from
    // the disk.
    int download(Observer& observer, DownloadType type = DownloadType::Resume, const std::string& url = "",
                 DownloadClient* client = nullptr) {
        DownloadClient local;
        DownloadClient& c = client ? *client : local;
        observer.propertyFile = property;
        const std::string link = url.empty() ? server.url("/files/song.mp3") : url;
        return c.download("song-key", target.c_str(), link.c_str(), "", &Observer::onStatus, &observer,
                          &Observer::onProgress, &observer, type);
    }

    // Leaves a partial target and its property file as an interrupted download does.
    void interruptAt(size_t bytes, std::vector<std::string> headers) {
        // The server falls silent after exactly this many body bytes, so the transfer cannot run
        // on before the cancel takes effect. With 7000 the target therefore holds exactly 7000
        // bytes.
        serve(headers, true, bytes);
        DownloadClient client;
        Observer o;
        o.cancelClient = &client;
        o.cancelAt = static_cast<int64_t>(bytes);
        // A cancelled transfer still returns 0; the outcome is told by the report alone.
        ASSERT_EQ(download(o, DownloadType::Resume, "", &client), 0);
        ASSERT_EQ(o.reports.size(), 1u);
        ASSERT_EQ(o.reports[0].status, DownloadStatus::Cancelled);
        EXPECT_EQ(o.reports[0].message, "<null>");
        ASSERT_EQ(readFile(target), content.substr(0, bytes));
        // Waits until the server is done with the interrupted request before the caller installs
        // another handler.
        ASSERT_TRUE(server.waitForFinished(server.requestCount()));
    }

    // Members are destroyed in reverse order: the server, whose handlers read content, goes before
    // content and the folder do.
    std::string content;
    testsupport::TempDir dir;
    fs::path target;
    fs::path property;
    LoopbackServer server;
};

}  // namespace

// With no earlier files there is nothing to continue, so the request must carry no Range header.
TEST_F(DownloadClientTest, AFreshDownloadKeepsItsPropertyFileOnlyWhileItRuns) {
    serve({kLastModified, "Accept-Ranges: bytes"});
    Observer o;
    EXPECT_EQ(download(o), 0);
    ASSERT_EQ(o.reports.size(), 1u);
    EXPECT_EQ(o.reports[0].status, DownloadStatus::Succeeded);
    EXPECT_EQ(o.reports[0].message, "<null>");
    EXPECT_EQ(o.key, "song-key");
    EXPECT_EQ(readFile(target), content);
    EXPECT_TRUE(o.propertySeenDuringTransfer);
    EXPECT_FALSE(fs::exists(property));
    EXPECT_EQ(o.maxReceived(), static_cast<int64_t>(content.size()));
    EXPECT_EQ(o.lastExpected, static_cast<int64_t>(content.size()));
    EXPECT_FALSE(server.requests()[0].hasHeader("Range"));
}

// Accept-Ranges alone is not enough: without a Last-Modified line there is nothing a later resume
// could compare, so the file must not appear even while bytes arrive.
TEST_F(DownloadClientTest, WithoutLastModifiedNoPropertyFileIsWritten) {
    serve({"Accept-Ranges: bytes"});
    Observer o;
    download(o);
    ASSERT_EQ(o.reports.size(), 1u);
    EXPECT_EQ(o.reports[0].status, DownloadStatus::Succeeded);
    EXPECT_FALSE(o.propertySeenDuringTransfer);
    EXPECT_EQ(readFile(target), content);
}

TEST_F(DownloadClientTest, ACancelledDownloadResumesFromItsPartialFileInALaterClient) {
    interruptAt(7000, {kLastModified, "Accept-Ranges: bytes"});
    // The property file: URL, one NUL, the header line exactly as received.
    EXPECT_EQ(readFile(property),
              server.url("/files/song.mp3") + std::string(1, '\0') + kLastModified + "\r\n");

    // Replaces the handler from interruptAt, which would stall again after 7000 body bytes.
    serve({kLastModified, "Accept-Ranges: bytes"});
    Observer o;
    download(o);
    ASSERT_EQ(o.reports.size(), 1u);
    EXPECT_EQ(o.reports[0].status, DownloadStatus::Succeeded);
    // The offset is the size of the partial file: bytes 0 to 6999 are there, so the first one
    // wanted is 7000.
    EXPECT_EQ(server.requests().back().header("Range"), "bytes=7000-");
    EXPECT_EQ(readFile(target), content);
    EXPECT_FALSE(fs::exists(property));
    EXPECT_EQ(o.maxReceived(), static_cast<int64_t>(content.size() - 7000));  // only what this transfer moved
}

// Both rounds send the same lower-case lines. Only the header names are free in case; the stored
// line itself is compared exactly.
TEST_F(DownloadClientTest, HeaderNamesAreMatchedWithoutRegardToCase) {
    interruptAt(5000, {"last-modified: Wed, 21 Oct 2026 07:28:00 GMT", "accept-ranges: bytes"});
    serve({"last-modified: Wed, 21 Oct 2026 07:28:00 GMT", "accept-ranges: bytes"});
    Observer o;
    download(o);
    ASSERT_EQ(o.reports.size(), 1u);
    EXPECT_EQ(o.reports[0].status, DownloadStatus::Succeeded);
    EXPECT_EQ(server.requests().back().header("Range"), "bytes=5000-");
    EXPECT_EQ(readFile(target), content);
}

// The partial file and its property file would allow a resume from 3000, so the missing Range
// header shows that the download type decides.
TEST_F(DownloadClientTest, RestartFetchesTheWholeFileAgain) {
    interruptAt(3000, {kLastModified, "Accept-Ranges: bytes"});
    serve({kLastModified, "Accept-Ranges: bytes"});
    Observer o;
    download(o, DownloadType::Restart);
    ASSERT_EQ(o.reports.size(), 1u);
    EXPECT_EQ(o.reports[0].status, DownloadStatus::Succeeded);
    EXPECT_FALSE(server.requests().back().hasHeader("Range"));
    EXPECT_EQ(readFile(target), content);
    EXPECT_FALSE(fs::exists(property));
}

TEST_F(DownloadClientTest, APropertyFileForAnotherUrlOrWithoutNulStartsAfresh) {
    const std::string url = server.url("/files/song.mp3");
    // Each entry spoils one thing: the URL before the NUL, the NUL itself while the URL is right,
    // or the whole content.
    const std::string cases[] = {
        "http://127.0.0.1:1/other.mp3" + std::string(1, '\0') + kLastModified + "\r\n",
        url + kLastModified + "\r\n",  // no NUL
        "",
    };
    for (const std::string& propertyBytes : cases) {
        SCOPED_TRACE(propertyBytes.size());
        writeFile(target, content.substr(0, 4000));
        writeFile(property, propertyBytes);
        serve({kLastModified, "Accept-Ranges: bytes"});
        Observer o;
        download(o);
        ASSERT_EQ(o.reports.size(), 1u);
        EXPECT_EQ(o.reports[0].status, DownloadStatus::Succeeded);
        EXPECT_FALSE(server.requests().back().hasHeader("Range"));
        // Also shows that the 4000 old bytes were replaced; appending would have left 24000.
        EXPECT_EQ(readFile(target), content);
    }
}

// The stored URL matches, so the resume is attempted and the line is compared with the one the
// server now sends. The second case has the same date but "\n" for "\r\n", which already counts as
// a different file.
TEST_F(DownloadClientTest, AChangedLastModifiedLineRefusesTheResumeWithOneReport) {
    const std::string url = server.url("/files/song.mp3");
    // The stored line differs in its date, or only in its line end.
    const std::string stored[] = {"Last-Modified: Tue, 20 Oct 2026 07:28:00 GMT\r\n",
                                  std::string(kLastModified) + "\n"};
    for (const std::string& line : stored) {
        SCOPED_TRACE(line);
        writeFile(target, content.substr(0, 4000));
        writeFile(property, url + std::string(1, '\0') + line);
        serve({kLastModified, "Accept-Ranges: bytes"});
        Observer o;
        download(o);
        ASSERT_EQ(o.reports.size(), 1u);
        EXPECT_EQ(o.reports[0].status, DownloadStatus::Failed);
        EXPECT_EQ(o.reports[0].message, "file different from last time, can not resume");
        // The property file goes while the partial target stays, unlike the missing Accept-Ranges
        // case, where both are dropped.
        EXPECT_FALSE(fs::exists(property));
        EXPECT_EQ(readFile(target), content.substr(0, 4000));  // nothing appended
    }
}

TEST_F(DownloadClientTest, APartialAnswerWithoutAcceptRangesRefusesTheResumeAndDropsBothFiles) {
    interruptAt(4000, {kLastModified, "Accept-Ranges: bytes"});
    // The range is still honoured here, so the server does send the remaining bytes; only the
    // missing Accept-Ranges line makes the client refuse them.
    serve({kLastModified});
    Observer o;
    download(o);
    ASSERT_EQ(o.reports.size(), 1u);
    EXPECT_EQ(o.reports[0].status, DownloadStatus::Failed);
    EXPECT_EQ(o.reports[0].message,
              "the server do not support range, so we can not resume a previous download");
    EXPECT_FALSE(fs::exists(property));
    EXPECT_FALSE(fs::exists(target));
}

TEST_F(DownloadClientTest, AServerThatIgnoresTheRangeRestartsTheFileFromZero) {
    interruptAt(6000, {kLastModified, "Accept-Ranges: bytes"});
    // The server answers the request for bytes from 6000 on with the whole file. Appending that
    // would give 26000 bytes, so the client has to start the target again from zero.
    serve({kLastModified, "Accept-Ranges: bytes"}, /*honourRange=*/false);
    Observer o;
    download(o);
    ASSERT_EQ(o.reports.size(), 1u);
    EXPECT_EQ(o.reports[0].status, DownloadStatus::Succeeded);
    EXPECT_EQ(server.requests().back().header("Range"), "bytes=6000-");
    EXPECT_EQ(readFile(target), content);  // not the partial bytes followed by the whole file
    EXPECT_FALSE(fs::exists(property));
}

TEST_F(DownloadClientTest, ARangeStartingElsewhereIsRefusedAndTheBytesKept) {
    interruptAt(4000, {kLastModified, "Accept-Ranges: bytes"});
    // The client asks for bytes from 4000 on, but the reply is a well-formed 206 that starts at
    // 100. Only the Content-Range line reveals the mismatch, and appending the body would corrupt
    // the file.
    server.setHandler([&](const RecordedRequest&) {
        return ScriptedReply::text(
            206, content.substr(100),
            {kLastModified, "Accept-Ranges: bytes", "Content-Range: bytes 100-19999/20000"});
    });
    Observer o;
    download(o);
    ASSERT_EQ(o.reports.size(), 1u);
    EXPECT_EQ(o.reports[0].status, DownloadStatus::Failed);
    EXPECT_EQ(readFile(target), content.substr(0, 4000));
    // Both files survive, so a later download can still try to resume.
    EXPECT_TRUE(fs::exists(property));
}

TEST_F(DownloadClientTest, AnErrorStatusIsAFailureReportedOnceAndWritesNothing) {
    struct Case {
        int status;
        bool resume;
        bool targetKept;  // the partial file and its property file survive for a later resume
    };
    // A failed resume keeps its files for 404 and 503 but drops both for 416, the status that says
    // the requested range cannot be served. The 302 counts as a failure like the rest.
    const Case cases[] = {{404, false, false}, {500, false, false}, {302, false, false},
                          {404, true, true},   {503, true, true},   {416, true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.status) + (c.resume ? " resume" : " fresh"));
        // The cases share one folder, so leftovers of the previous one would turn a fresh download
        // into a resume.
        fs::remove(target);
        fs::remove(property);
        if (c.resume) interruptAt(4000, {kLastModified, "Accept-Ranges: bytes"});
        server.setHandler([&](const RecordedRequest&) {
            return ScriptedReply::text(c.status, "<html>error page</html>",
                                       {kLastModified, "Accept-Ranges: bytes"});
        });
        Observer o;
        EXPECT_EQ(download(o), 0);
        ASSERT_EQ(o.reports.size(), 1u);
        EXPECT_EQ(o.reports[0].status, DownloadStatus::Failed);
        // The wording is left open; the message only has to contain the status number.
        EXPECT_NE(o.reports[0].message.find(std::to_string(c.status)), std::string::npos)
            << o.reports[0].message;
        if (c.targetKept) {
            EXPECT_EQ(readFile(target), content.substr(0, 4000));
            EXPECT_TRUE(fs::exists(property));
        } else {
            // Holds for the fresh cases too: the body of the error page must not end up as the
            // target.
            EXPECT_FALSE(fs::exists(target));
            EXPECT_FALSE(fs::exists(property));
        }
    }
}

TEST_F(DownloadClientTest, AStalledDownloadFailsAtItsLimitAndKeepsItsBytesForAResume) {
    struct Case {
        const char* name;
        bool silent;        // nothing at all is sent
        size_t stallAfter;  // body bytes sent before the server falls silent
        std::chrono::milliseconds trickle;
    };
    // size_t(-1) means no stall point. The trickle of 1500 ms is chosen to be longer than the
    // one-second limit set below.
    const Case cases[] = {
        {"silent server", true, size_t(-1), {}},
        {"silent after part of the body", false, 6000, {}},
        {"trickling body", false, size_t(-1), std::chrono::milliseconds(1500)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(target);
        fs::remove(property);
        // The silent case holds its reply on this gate until the test opens it, after the client
        // has given up.
        std::shared_ptr<testsupport::Gate> never = server.makeGate();
        server.setHandler([&](const RecordedRequest& r) {
            ScriptedReply reply =
                ScriptedReply::file(r, content, {kLastModified, "Accept-Ranges: bytes"}, true);
            if (c.silent) reply.hold = never;
            reply.stallAfter = c.stallAfter;
            reply.trickle = c.trickle;
            return reply;
        });
        DownloadClient client;
        // Counted in seconds, as the expected message "no data received for 1 s" shows.
        client.stallTimeout = 1;
        Observer o;
        // Runs on another thread so that a stall limit that fails to work ends in a test failure
        // after 10 seconds and not in a hang.
        auto ended =
            std::async(std::launch::async, [&] { return download(o, DownloadType::Resume, "", &client); });
        if (ended.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            client.cancel();
            // The task uses client and o by reference, so it must have ended before this round's
            // locals go away.
            ended.wait();
            ADD_FAILURE() << "the download did not end by itself";
            continue;
        }
        ASSERT_EQ(o.reports.size(), 1u);
        EXPECT_EQ(o.reports[0].status, DownloadStatus::Failed);
        EXPECT_EQ(o.reports[0].message, "no data received for 1 s");
        const std::string partial = readFile(target);
        // How much arrived before the limit is not fixed, so the file is compared with a prefix of
        // its own length.
        EXPECT_EQ(partial, content.substr(0, partial.size()));
        never->open();
        // No body byte was sent in this case, so there is nothing to resume.
        if (c.silent) continue;

        EXPECT_FALSE(partial.empty());
        EXPECT_TRUE(fs::exists(property));
        serve({kLastModified, "Accept-Ranges: bytes"});
        Observer again;
        download(again);
        ASSERT_EQ(again.reports.size(), 1u);
        EXPECT_EQ(again.reports[0].status, DownloadStatus::Succeeded);
        // The offset is taken from the file just read, which proves that the failed attempt's
        // bytes were used.
        EXPECT_EQ(server.requests().back().header("Range"), "bytes=" + std::to_string(partial.size()) + "-");
        EXPECT_EQ(readFile(target), content);
    }
}

// A download writes at most its bound: a reply without length or end, one that announces more, and a
// partial continued past it each fail with one report and leave neither the file nor its property file.
TEST_F(DownloadClientTest, AFileLargerThanItsBoundFailsAndLeavesNothing) {
    const int64_t size = static_cast<int64_t>(content.size());
    const struct {
        const char* name;
        int64_t bound;
        std::function<ScriptedReply(const RecordedRequest&)> reply;
        size_t keptBefore;  // bytes an earlier attempt left to be continued
        bool fits;
    } cases[] = {
        {"no length and no end", 64 * 1024,
         [](const RecordedRequest&) {
             ScriptedReply reply = ScriptedReply::text(200, "", {kLastModified});
             reply.omitContentLength = true;
             // Each fill is 16 KiB, so the fifth one passes the 64 KiB bound. With neither length
             // nor end, only counting the bytes can stop this transfer.
             reply.endlessFill = std::string(16 * 1024, 'e');
             return reply;
         },
         0, false},
        {"announces one byte more", size - 1,
         [&](const RecordedRequest& r) { return ScriptedReply::file(r, content, {kLastModified}, true); }, 0,
         false},
        {"exactly the bound", size,
         [&](const RecordedRequest& r) { return ScriptedReply::file(r, content, {kLastModified}, true); }, 0,
         true},
        {"a partial continued past the bound", size - 5000,
         [&](const RecordedRequest& r) {
             // The bound is 15000 and 10000 bytes are kept, so the remaining 10000 would fit by
             // themselves. Only the sum of 20000 exceeds it, so the kept bytes must be counted.
             return ScriptedReply::file(r, content, {kLastModified, "Accept-Ranges: bytes"}, true);
         },
         10000, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(target);
        fs::remove(property);
        if (c.keptBefore > 0) {
            // The partial is made by interruptAt's own client, to which this case's bound does not
            // apply.
            interruptAt(c.keptBefore, {kLastModified, "Accept-Ranges: bytes"});
            ASSERT_TRUE(fs::exists(property));
        }
        // Must come after interruptAt, which installs a handler of its own.
        server.setHandler(c.reply);
        DownloadClient client;
        client.maxFileSize = c.bound;
        Observer o;
        EXPECT_EQ(download(o, DownloadType::Resume, "", &client), 0);
        ASSERT_EQ(o.reports.size(), 1u);
        if (c.keptBefore > 0) {
            EXPECT_EQ(server.requests().back().header("Range"),
                      "bytes=" + std::to_string(c.keptBefore) + "-");
        }
        if (c.fits) {
            EXPECT_EQ(o.reports[0].status, DownloadStatus::Succeeded);
            EXPECT_EQ(readFile(target), content);
            continue;
        }
        EXPECT_EQ(o.reports[0].status, DownloadStatus::Failed);
        EXPECT_EQ(o.reports[0].message, "the file is larger than the download may write");
        // Progress may pass the bound by up to 64 KiB, since received bytes can be counted before
        // the refusal; it must not run on without end.
        EXPECT_LE(o.maxReceived(), c.bound + 64 * 1024);
        EXPECT_FALSE(fs::exists(target));
        EXPECT_FALSE(fs::exists(property));
    }
}

TEST_F(DownloadClientTest, RefusedArgumentsAndAnUnwritableTarget) {
    Observer o;
    DownloadClient client;
    const std::string url = server.url("/x");
    // A null link, target path or status callback gives -6, with no report even where a callback
    // was passed.
    EXPECT_EQ(client.download("k", target.c_str(), nullptr, "", &Observer::onStatus, &o, nullptr, nullptr,
                              DownloadType::Resume),
              -6);
    EXPECT_EQ(client.download("k", nullptr, url.c_str(), "", &Observer::onStatus, &o, nullptr, nullptr,
                              DownloadType::Resume),
              -6);
    EXPECT_EQ(client.download("k", target.c_str(), url.c_str(), "", nullptr, &o, nullptr, nullptr,
                              DownloadType::Resume),
              -6);
    EXPECT_TRUE(o.reports.empty());

    const std::string missingFolder = (dir / "no-such-folder" / "song.mp3").string();
    // An unwritable target gives -2 and, unlike the refused arguments, also one report.
    EXPECT_EQ(client.download("k", missingFolder.c_str(), url.c_str(), "", &Observer::onStatus, &o, nullptr,
                              nullptr, DownloadType::Resume),
              -2);
    ASSERT_EQ(o.reports.size(), 1u);
    EXPECT_EQ(o.reports[0].message, "can not write to target file");
    // Covers all four calls above: each was turned down before anything reached the server.
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(DownloadClientTest, RunsWithoutAProgressCallbackAndReportsTransportFailures) {
    serve({kLastModified});
    Observer o;
    DownloadClient client;
    const std::string url = server.url("/files/song.mp3");
    // Passes null for the certificate file, where other tests pass an empty string, and null for
    // the progress callback.
    EXPECT_EQ(client.download("k", target.c_str(), url.c_str(), nullptr, &Observer::onStatus, &o, nullptr,
                              nullptr, DownloadType::Resume),
              0);
    ASSERT_EQ(o.reports.size(), 1u);
    EXPECT_EQ(o.reports[0].status, DownloadStatus::Succeeded);
    EXPECT_EQ(readFile(target), content);

    server.setHandler([](const RecordedRequest&) {
        ScriptedReply reply;
        reply.closeWithoutReply = true;
        return reply;
    });
    Observer dropped;
    // Restart makes the client fetch again although the complete target from the first half is
    // still there.
    download(dropped, DownloadType::Restart);
    ASSERT_EQ(dropped.reports.size(), 1u);
    EXPECT_EQ(dropped.reports[0].status, DownloadStatus::Failed);
    // Only asks for some text, as the wording of a dropped connection is not fixed here.
    EXPECT_FALSE(dropped.reports[0].message.empty());
}

TEST_F(DownloadClientTest, HttpsDownloadsAreVerified) {
    testsupport::TestCertificate cert;
    // Uses a second server with the test certificate, because the fixture's own was built without
    // one.
    LoopbackServer secure([&](const RecordedRequest& r) { return ScriptedReply::file(r, content, {}, true); },
                          &cert);
    const std::string url = secure.url("/s.bin");
    Observer trusted;
    DownloadClient a;
    // Hands over the certificate's CA file, which lets the client verify this server.
    a.download("k", target.c_str(), url.c_str(), cert.caFile().c_str(), &Observer::onStatus, &trusted,
               nullptr, nullptr, DownloadType::Restart);
    ASSERT_EQ(trusted.reports.size(), 1u);
    EXPECT_EQ(trusted.reports[0].status, DownloadStatus::Succeeded);
    // Has to be read before the second download, which uses the same target path.
    EXPECT_EQ(readFile(target), content);

    Observer untrusted;
    DownloadClient b;
    // Server and URL are the same as before; only the CA file is missing, so the failure must come
    // from verification.
    b.download("k", target.c_str(), url.c_str(), "", &Observer::onStatus, &untrusted, nullptr, nullptr,
               DownloadType::Restart);
    ASSERT_EQ(untrusted.reports.size(), 1u);
    EXPECT_EQ(untrusted.reports[0].status, DownloadStatus::Failed);
    EXPECT_NE(untrusted.reports[0].message.find("SSL certificate problem"), std::string::npos);
}
