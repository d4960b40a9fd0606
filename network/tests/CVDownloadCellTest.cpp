// The download cell through the hub: outcomes of straight downloads (one table), pause and resume answered
// 206 or 200, stop then start, removeDelegate mid-transfer, events of an earlier attempt, a resumed body
// without a length, bytes beyond the announced length, bodies over the limit (plain, gzip, announced; a
// gzip bomb within bounded memory), a song's writes that never hold up the main thread, a song that
// reaches its file without the main thread, a held body put in place only whole, a message for a busy
// cell that waits without spinning, and the log-only kind's lines.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <thread>

#include "CVDownloadCell.h"
#include "Gate.h"
#include "HttpFixture.h"
#include "ReplyLimits.h"

using namespace http_test;
using testsupport::FileRoutes;
using testsupport::RecordedRequest;
using testsupport::ScriptedReply;

namespace {

class DownloadRecorder : public CVDownloadCallBack {
public:
    void OnDownloadProgress(int64_t received, int64_t total) override {
        onMainThread = onMainThread && std::this_thread::get_id() == main_;
        progress.emplace_back(received, total);
        if (onProgress) onProgress(received);
    }
    void OnDownloadSuccess() override {
        onMainThread = onMainThread && std::this_thread::get_id() == main_;
        ++successes;
    }
    void OnDownloadFailed(int32_t code, int32_t detail) override {
        onMainThread = onMainThread && std::this_thread::get_id() == main_;
        failures.emplace_back(code, detail);
    }
    size_t outcomes() const { return successes + failures.size(); }

    std::vector<std::pair<int64_t, int64_t>> progress;
    size_t successes = 0;
    std::vector<std::pair<int32_t, int32_t>> failures;
    bool onMainThread = true;
    std::function<void(int64_t)> onProgress;

private:
    std::thread::id main_ = std::this_thread::get_id();
};

class DownloadCell : public HttpTest {
protected:
    CVNetWork& hub() { return *CVNetWork::getInstance(); }
    std::shared_ptr<CVDownloadCell> cell(int32_t id) {
        return std::dynamic_pointer_cast<CVDownloadCell>(hub().findCell(id));
    }
    // Downloads the path to the target and pumps until the recorder heard an outcome.
    int32_t download(const std::string& path, const std::wstring& to, DownloadRecorder& recorder) {
        const int32_t id = hub().download(server.url(path), to, &recorder);
        EXPECT_TRUE(pumpUntil([&] { return recorder.outcomes() > 0; }));
        settle();
        return id;
    }
    // A handler that stalls the first request after `after` bytes and serves every later one as a file.
    void stallFirst(const std::string& content, size_t after, bool honourRange, bool withLength = true) {
        auto seen = std::make_shared<std::atomic<int>>(0);
        auto gate = server.makeGate();
        server.setHandler([seen, gate, content, after, honourRange, withLength,
                           reached = stallReached](const RecordedRequest& r) {
            ScriptedReply reply = ScriptedReply::file(r, content, {}, honourRange);
            reply.omitContentLength = !withLength;
            if ((*seen)++ == 0) {
                reply.stallAfter = after;
                reply.stallGate = gate;
                reply.stallReached = reached;
            }
            return reply;
        });
    }

    std::shared_ptr<testsupport::Gate> stallReached = std::make_shared<testsupport::Gate>();
};

FileRoutes::Route make(std::string content, std::function<void(ScriptedReply&)> shape = {}) {
    FileRoutes::Route route{std::move(content), {}, true};
    if (shape) shape(route.shape);
    return route;
}

struct OutcomeCase {
    std::string name;
    std::function<FileRoutes::Route()> route;
    // OnDownloadProgress after every block: none, up to the end, or only part of the way.
    enum Progress { None, Whole, Part } progress;
    int32_t failCode;  // 0: success
    int32_t failDetail;
    std::string file = "song.mp3";
};

void PrintTo(const OutcomeCase& c, std::ostream* os) { *os << c.name; }

class DownloadOutcomes : public DownloadCell, public ::testing::WithParamInterface<OutcomeCase> {};

TEST_P(DownloadOutcomes, OneOutcomeAndTheFileOnlyOnSuccess) {
    const OutcomeCase& c = GetParam();
    const FileRoutes::Route route = c.route();
    routes.add("/song", route);
    DownloadRecorder recorder;
    const std::wstring to = target(c.file);
    const int32_t id = download("/song", to, recorder);

    EXPECT_TRUE(recorder.onMainThread);
    const auto path = temp.path() / c.file;
    if (c.failCode == 0) {
        EXPECT_EQ(recorder.successes, 1u);
        EXPECT_TRUE(recorder.failures.empty());
        EXPECT_TRUE(readFile(path) == route.content);
    } else {
        EXPECT_EQ(recorder.successes, 0u);
        ASSERT_EQ(recorder.failures.size(), 1u);
        EXPECT_EQ(recorder.failures[0], std::make_pair(c.failCode, c.failDetail));
        EXPECT_FALSE(std::filesystem::exists(path));
    }
    if (c.progress != OutcomeCase::None) {
        ASSERT_FALSE(recorder.progress.empty());
        int64_t last = 0;
        for (const auto& [received, total] : recorder.progress) {
            EXPECT_GT(received, last);
            EXPECT_EQ(total, static_cast<int64_t>(route.content.size()));
            last = received;
        }
        if (c.progress == OutcomeCase::Whole) {
            EXPECT_EQ(last, static_cast<int64_t>(route.content.size()));
        } else {
            EXPECT_LT(last, static_cast<int64_t>(route.content.size()));
        }
    } else {
        EXPECT_TRUE(recorder.progress.empty());
    }
    // Nothing half-written is left beside the target.
    for (const auto& entry : std::filesystem::directory_iterator(temp.path()))
        EXPECT_EQ(entry.path().filename().string().find(".part-"), std::string::npos);
    // The cell stays findable until its owner cancels it.
    EXPECT_TRUE(cell(id));
    hub().cancelRequest(id);
    EXPECT_FALSE(hub().findCell(id));
}

INSTANTIATE_TEST_SUITE_P(
    Downloads, DownloadOutcomes,
    ::testing::Values(
        OutcomeCase{"known_length",
                    [] {
                        return make(randomBytes(1 << 20, 1), [](ScriptedReply& r) {
                            r.pieceSize = 100000;
                            r.pieceDelay = 1ms;
                        });
                    },
                    OutcomeCase::Whole, 0, 0},
        OutcomeCase{
            "no_length",
            [] { return make(randomBytes(300000, 2), [](ScriptedReply& r) { r.omitContentLength = true; }); },
            OutcomeCase::None, 0, 0},
        OutcomeCase{"chunked",
                    [] { return make(randomBytes(300000, 3), [](ScriptedReply& r) { r.chunked = true; }); },
                    OutcomeCase::None, 0, 0},
        OutcomeCase{"gzip",
                    [] { return make(std::string(300000, 'g'), [](ScriptedReply& r) { r.gzip = true; }); },
                    OutcomeCase::None, 0, 0},
        OutcomeCase{"empty_body", [] { return make(""); }, OutcomeCase::None, 0, 0},
        OutcomeCase{"not_found", [] { return make("not here", [](ScriptedReply& r) { r.status = 404; }); },
                    OutcomeCase::None, -1, 404},
        OutcomeCase{"server_error", [] { return make("<html/>", [](ScriptedReply& r) { r.status = 500; }); },
                    OutcomeCase::None, -1, 500},
        OutcomeCase{
            "closed_mid_body",
            [] { return make(randomBytes(200000, 4), [](ScriptedReply& r) { r.closeAfter = 50000; }); },
            OutcomeCase::Part, -1, 0},
        OutcomeCase{"unwritable_target", [] { return make("bytes"); }, OutcomeCase::Whole, -2, 0,
                    "no-such-folder/song.mp3"}),
    [](const auto& info) { return info.param.name; });

class PauseAndResume : public DownloadCell, public ::testing::WithParamInterface<bool> {};

TEST_P(PauseAndResume, TheResumedFileEqualsTheServedBytes) {
    const bool honourRange = GetParam();
    const std::string content = randomBytes(4 << 20, 5);
    stallFirst(content, 1 << 20, honourRange);
    DownloadRecorder recorder;
    int64_t pausedAt = -1;
    int32_t id = 0;
    recorder.onProgress = [&](int64_t received) {
        if (pausedAt < 0) {
            pausedAt = received;
            hub().pauseRequest(id);
        }
    };
    id = hub().download(server.url("/song"), target("song.mp3"), &recorder);
    ASSERT_TRUE(pumpUntil([&] { return pausedAt > 0; }));
    settle();
    EXPECT_EQ(recorder.outcomes(), 0u);
    hub().resumeRequest(id);
    ASSERT_TRUE(pumpUntil([&] { return recorder.outcomes() > 0; }));
    settle();

    EXPECT_EQ(recorder.successes, 1u);
    EXPECT_TRUE(recorder.failures.empty());
    EXPECT_TRUE(readFile(temp.path() / "song.mp3") == content);
    const auto sent = server.requests();
    ASSERT_EQ(sent.size(), honourRange ? 2u : 3u);
    EXPECT_FALSE(sent[0].hasHeader("Range"));
    EXPECT_EQ(sent[1].header("Range"), "bytes=" + std::to_string(pausedAt) + "-");
    // A range answered with the whole file starts over from byte 0.
    if (!honourRange) {
        EXPECT_FALSE(sent[2].hasHeader("Range"));
    }
    EXPECT_EQ(recorder.progress.back().first, static_cast<int64_t>(content.size()));
}

INSTANTIATE_TEST_SUITE_P(Ranges, PauseAndResume, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "answered_206" : "answered_200"; });

// With validatedResume, how the resumed request's reply is judged: continued, started over, or failed
// with what was received dropped.
struct ValidatedResumeCase {
    std::string name;
    std::vector<std::string> firstHeaders;  // of the reply the partial came from
    // The reply to the range request (the request is recorded; any later request is served whole).
    std::function<ScriptedReply(const RecordedRequest&, const std::string&)> resumed;
    enum Outcome { Continued, StartedOver, Failed } outcome;
    bool rangeAsked = true;  // whether the second request asked for a range at all
};

void PrintTo(const ValidatedResumeCase& c, std::ostream* os) { *os << c.name; }

class ValidatedResume : public DownloadCell, public ::testing::WithParamInterface<ValidatedResumeCase> {};

const char kModified[] = "Last-Modified: Wed, 21 Oct 2026 07:28:00 GMT";

TEST_P(ValidatedResume, ContinuesOnlyWhatTheServerVouchesFor) {
    const ValidatedResumeCase& c = GetParam();
    const std::string content = randomBytes(1 << 20, 11);
    auto seen = std::make_shared<std::atomic<int>>(0);
    auto gate = server.makeGate();
    server.setHandler([&, seen, gate](const RecordedRequest& r) {
        const int n = (*seen)++;
        if (n == 0) {
            ScriptedReply reply = ScriptedReply::file(r, content, c.firstHeaders, true);
            reply.stallAfter = 300000;
            reply.stallGate = gate;
            reply.stallReached = stallReached;
            return reply;
        }
        if (n == 1) return c.resumed(r, content);
        return ScriptedReply::file(r, content, {kModified, "Accept-Ranges: bytes"}, true);
    });
    DownloadRecorder recorder;
    int32_t id = 0;
    int64_t pausedAt = -1;
    recorder.onProgress = [&](int64_t received) {
        if (pausedAt < 0 && received >= 200000) {
            pausedAt = received;
            hub().pauseRequest(id);
        }
    };
    id = hub().download(server.url("/song"), target("song.mp3"), &recorder, true);
    ASSERT_TRUE(pumpUntil([&] { return pausedAt > 0; }));
    settle();
    hub().resumeRequest(id);
    ASSERT_TRUE(pumpUntil([&] { return recorder.outcomes() > 0; }));
    settle();

    const auto sent = server.requests();
    ASSERT_GE(sent.size(), 2u);
    EXPECT_EQ(sent[1].hasHeader("Range"), c.rangeAsked);
    if (c.rangeAsked) {
        EXPECT_EQ(sent[1].header("Range"), "bytes=" + std::to_string(pausedAt) + "-");
    }
    if (c.outcome == ValidatedResumeCase::Failed) {
        ASSERT_EQ(recorder.failures.size(), 1u);
        EXPECT_EQ(recorder.successes, 0u);
        // The cell writes its target as the body comes: what it holds now is nothing.
        EXPECT_TRUE(readFile(temp.path() / "song.mp3").empty());
        EXPECT_FALSE(std::filesystem::exists(temp.path() / "song.mp3.d"));
        // What was received is gone: the next attempt starts at byte 0.
        hub().resumeRequest(id);
        ASSERT_TRUE(pumpUntil([&] { return recorder.successes > 0; }));
        settle();
        EXPECT_FALSE(server.requests().back().hasHeader("Range"));
    } else {
        EXPECT_EQ(recorder.successes, 1u);
        EXPECT_TRUE(recorder.failures.empty());
        EXPECT_EQ(sent.size(), c.outcome == ValidatedResumeCase::StartedOver && c.rangeAsked ? 3u : 2u);
    }
    EXPECT_TRUE(readFile(temp.path() / "song.mp3") == content);
    // Progress counts the whole body, also after a resume.
    for (const auto& [received, total] : recorder.progress)
        EXPECT_EQ(total, static_cast<int64_t>(content.size()));
}

ScriptedReply ranged(const RecordedRequest& r, const std::string& content, std::vector<std::string> headers) {
    return ScriptedReply::file(r, content, std::move(headers), true);
}

INSTANTIATE_TEST_SUITE_P(
    Replies, ValidatedResume,
    ::testing::Values(
        ValidatedResumeCase{"continued",
                            {kModified, "Accept-Ranges: bytes"},
                            [](const RecordedRequest& r, const std::string& c) {
                                return ranged(r, c, {kModified, "Accept-Ranges: bytes"});
                            },
                            ValidatedResumeCase::Continued},
        ValidatedResumeCase{"no_validator_starts_over",
                            {"Accept-Ranges: bytes"},
                            [](const RecordedRequest& r, const std::string& c) { return ranged(r, c, {}); },
                            ValidatedResumeCase::StartedOver,
                            false},
        ValidatedResumeCase{"whole_file_starts_over",
                            {kModified, "Accept-Ranges: bytes"},
                            [](const RecordedRequest& r, const std::string& c) {
                                return ScriptedReply::file(r, c, {kModified}, false);
                            },
                            ValidatedResumeCase::StartedOver},
        ValidatedResumeCase{
            "no_accept_ranges",
            {kModified, "Accept-Ranges: bytes"},
            [](const RecordedRequest& r, const std::string& c) { return ranged(r, c, {kModified}); },
            ValidatedResumeCase::Failed},
        ValidatedResumeCase{"range_from_elsewhere",
                            {kModified, "Accept-Ranges: bytes"},
                            [](const RecordedRequest&, const std::string& c) {
                                ScriptedReply reply = ScriptedReply::text(206, c.substr(100), {kModified});
                                reply.headers.push_back("Accept-Ranges: bytes");
                                reply.headers.push_back("Content-Range: bytes 100-" +
                                                        std::to_string(c.size() - 1) + "/" +
                                                        std::to_string(c.size()));
                                return reply;
                            },
                            ValidatedResumeCase::Failed},
        ValidatedResumeCase{
            "changed_file",
            {kModified, "Accept-Ranges: bytes"},
            [](const RecordedRequest& r, const std::string& c) {
                return ranged(r, c, {"Last-Modified: Thu, 22 Oct 2026 07:28:00 GMT", "Accept-Ranges: bytes"});
            },
            ValidatedResumeCase::Failed},
        ValidatedResumeCase{"refused_range",
                            {kModified, "Accept-Ranges: bytes"},
                            [](const RecordedRequest&, const std::string&) {
                                return ScriptedReply::text(416, "", {"Accept-Ranges: bytes"});
                            },
                            ValidatedResumeCase::Failed}),
    [](const auto& info) { return info.param.name; });

// A later cell (as after a restart of the program) over the target a validating cell left: it continues
// the bytes on disk only when the ".d" beside them names the same URL and holds the first reply's
// "Last-Modified"; otherwise the file starts afresh. Either way it ends complete, without its ".d".
struct LeftOverCase {
    std::string name;
    // Changes what the first cell left on disk.
    std::function<void(const std::filesystem::path& target, const std::string& url)> change;
    bool continued;
};

void PrintTo(const LeftOverCase& c, std::ostream* os) { *os << c.name; }

class LeftOverPartial : public DownloadCell, public ::testing::WithParamInterface<LeftOverCase> {};

void writeBytes(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

TEST_P(LeftOverPartial, ALaterCellContinuesOnlyWhatItsDotDVouchesFor) {
    const LeftOverCase& c = GetParam();
    const std::string content = randomBytes(1 << 20, 12);
    auto seen = std::make_shared<std::atomic<int>>(0);
    auto gate = server.makeGate();
    server.setHandler([&, seen, gate](const RecordedRequest& r) {
        ScriptedReply reply = ScriptedReply::file(r, content, {kModified, "Accept-Ranges: bytes"}, true);
        if ((*seen)++ == 0) {
            reply.stallAfter = 300000;
            reply.stallGate = gate;
            reply.stallReached = stallReached;
        }
        return reply;
    });
    const std::filesystem::path path = temp.path() / "song.mp3";
    const std::filesystem::path properties = temp.path() / "song.mp3.d";
    DownloadRecorder first;
    const int32_t firstId = hub().download(server.url("/song"), target("song.mp3"), &first, true);
    ASSERT_TRUE(pumpUntil([&] { return !first.progress.empty() && first.progress.back().first == 300000; }));
    // While the transfer runs, the ".d" holds the URL, a 0 byte and the first reply's line (the disk
    // writer puts it there, which may come after the progress the transfer thread reports).
    const std::string expected = server.url("/song") + std::string(1, '\0') + kModified + "\r\n";
    EXPECT_TRUE(pumpUntil([&] { return readFile(properties) == expected; }));
    EXPECT_EQ(readFile(properties), expected);
    // The program ends mid-transfer: the cell goes, its bytes stay (once the writer has written what it
    // was handed, which it may do in more than one call).
    hub().cancelRequest(firstId);
    settle();
    ASSERT_TRUE(CVDownloadCell::waitForDiskWrites(30s));
    EXPECT_EQ(first.outcomes(), 0u);
    ASSERT_EQ(std::filesystem::file_size(path), 300000u);
    if (c.change) c.change(path, server.url("/song"));

    DownloadRecorder second;
    const int32_t secondId = hub().download(server.url("/song"), target("song.mp3"), &second, true);
    ASSERT_TRUE(pumpUntil([&] { return second.outcomes() > 0; }));
    settle();
    EXPECT_EQ(second.successes, 1u);
    EXPECT_TRUE(second.failures.empty());
    EXPECT_TRUE(readFile(path) == content);
    EXPECT_FALSE(std::filesystem::exists(properties));
    const auto sent = server.requests();
    ASSERT_EQ(sent.size(), 2u);
    if (c.continued) {
        EXPECT_EQ(sent[1].header("Range"), "bytes=300000-");
        // Progress counts the bytes kept from before.
        ASSERT_FALSE(second.progress.empty());
        EXPECT_GT(second.progress.front().first, 300000);
    } else {
        EXPECT_FALSE(sent[1].hasHeader("Range"));
    }
    for (const auto& [received, total] : second.progress)
        EXPECT_EQ(total, static_cast<int64_t>(content.size()));
    hub().cancelRequest(secondId);
}

INSTANTIATE_TEST_SUITE_P(
    DotD, LeftOverPartial,
    ::testing::Values(LeftOverCase{"as_left", {}, true},
                      LeftOverCase{"missing",
                                   [](const auto& target, const auto&) {
                                       std::filesystem::remove(target.string() + ".d");
                                   },
                                   false},
                      LeftOverCase{"other_url",
                                   [](const auto& target, const auto& url) {
                                       writeBytes(target.string() + ".d",
                                                  url + "?v=2" + std::string(1, '\0') + kModified + "\r\n");
                                   },
                                   false},
                      LeftOverCase{"no_zero_byte",
                                   [](const auto& target, const auto& url) {
                                       writeBytes(target.string() + ".d", url + kModified + "\r\n");
                                   },
                                   false},
                      LeftOverCase{"no_last_modified_line",
                                   [](const auto& target, const auto& url) {
                                       writeBytes(target.string() + ".d",
                                                  url + std::string(1, '\0') + "ETag: \"x\"\r\n");
                                   },
                                   false},
                      LeftOverCase{"empty_partial",
                                   [](const auto& target, const auto&) { writeBytes(target, ""); }, false}),
    [](const auto& info) { return info.param.name; });

TEST_F(DownloadCell, StopThenStartBeginsAgainFromByteZero) {
    const std::string content = randomBytes(1 << 20, 6);
    stallFirst(content, 200000, true);
    DownloadRecorder recorder;
    const int32_t id = hub().download(server.url("/song"), target("song.mp3"), &recorder);
    ASSERT_TRUE(pumpUntil([&] { return !recorder.progress.empty(); }));
    cell(id)->stop();
    cell(id)->start();
    ASSERT_TRUE(pumpUntil([&] { return recorder.outcomes() > 0; }));
    settle();
    EXPECT_EQ(recorder.successes, 1u);
    EXPECT_TRUE(readFile(temp.path() / "song.mp3") == content);
    ASSERT_EQ(server.requestCount(), 2u);
    EXPECT_FALSE(server.requests()[1].hasHeader("Range"));
}

TEST_F(DownloadCell, RemoveDelegateMidTransferSilencesTheCell) {
    stallFirst(randomBytes(1 << 20, 7), 200000, true);
    DownloadRecorder recorder;
    const int32_t id = hub().download(server.url("/song"), target("song.mp3"), &recorder);
    ASSERT_TRUE(pumpUntil([&] { return !recorder.progress.empty(); }));
    const size_t heard = recorder.progress.size();
    cell(id)->removeDelegate();
    // The request ends: the service sees its client leave.
    ASSERT_TRUE(server.waitForFinished(1));
    settle();
    EXPECT_EQ(recorder.progress.size(), heard);
    EXPECT_EQ(recorder.outcomes(), 0u);
    EXPECT_FALSE(std::filesystem::exists(temp.path() / "song.mp3"));
}

TEST_F(DownloadCell, EventsOfAnEarlierAttemptChangeNothing) {
    const std::string content = randomBytes(600000, 8);
    plat::cef::setStallLimit(300ms);
    stallFirst(content, 300000, true);
    DownloadRecorder recorder;
    const int32_t id = hub().download(server.url("/song"), target("song.mp3"), &recorder);
    // The first attempt stalls and times out; its blocks and its failure wait on the main thread,
    // unpumped, while the cell starts again.
    ASSERT_TRUE(plat::cef::waitUntilIdle(10s));
    cell(id)->start();
    ASSERT_TRUE(pumpUntil([&] { return recorder.outcomes() > 0; }));
    settle();
    EXPECT_EQ(recorder.successes, 1u);
    EXPECT_TRUE(recorder.failures.empty());
    EXPECT_TRUE(readFile(temp.path() / "song.mp3") == content);
    for (const auto& [received, total] : recorder.progress) EXPECT_LE(received, total);
}

TEST_F(DownloadCell, ResumingABodyWithoutLengthStartsOverInsteadOfDoublingIt) {
    const std::string content = randomBytes(500000, 9);
    routes.add("/song", make(content, [](ScriptedReply& r) { r.omitContentLength = true; }));
    DownloadRecorder recorder;
    auto cell = std::make_shared<CVDownloadCell>();
    cell->url = server.url("/song");
    cell->targetPath = target("song.mp3");
    cell->setCallback(&recorder);
    hub().addCell(cell);
    // As if an attempt had begun: a body without a length, part of it received.
    cell->onHttpProgress(200, 0, -1);
    cell->onHttpData("partial", 7);
    cell->resume();
    ASSERT_TRUE(pumpUntil([&] { return recorder.outcomes() > 0; }));
    settle();
    EXPECT_EQ(recorder.successes, 1u);
    EXPECT_TRUE(readFile(temp.path() / "song.mp3") == content);
    ASSERT_EQ(server.requestCount(), 1u);
    EXPECT_FALSE(server.requests()[0].hasHeader("Range"));
}

TEST_F(DownloadCell, NeverCopiesPastTheAnnouncedLength) {
    const struct {
        std::string name;
        std::vector<std::string> blocks;
        bool fits;
    } cases[] = {
        {"one block too long", {"0123456789A"}, false},
        {"the last block too long", {"012345", "6789A"}, false},
        {"exactly the length", {"01234", "56789"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DownloadRecorder recorder;
        auto cell = std::make_shared<CVDownloadCell>();
        cell->targetPath = target("guarded.bin");
        cell->setCallback(&recorder);
        cell->onHttpProgress(200, 0, 10);
        for (const std::string& block : c.blocks)
            cell->onHttpData(block.data(), static_cast<int32_t>(block.size()));
        if (c.fits) {
            cell->onHttpSuccess();
            ASSERT_TRUE(pumpUntil([&] { return recorder.outcomes() > 0; }));
            EXPECT_EQ(recorder.successes, 1u);
            EXPECT_EQ(readFile(temp.path() / "guarded.bin"), "0123456789");
        } else {
            ASSERT_EQ(recorder.failures.size(), 1u);
            EXPECT_EQ(recorder.failures[0], std::make_pair(-1, 0));
            EXPECT_FALSE(std::filesystem::exists(temp.path() / "guarded.bin"));
        }
        std::filesystem::remove(temp.path() / "guarded.bin");
    }
}

// A cell that holds the body in memory keeps at most its limit, counted after decoding; a length
// announced over it is refused before anything is held. Nothing is written either way.
TEST_F(DownloadCell, BodiesOverTheLimitFailAndWriteNothing) {
    constexpr int64_t kLimit = 64 * 1024;
    const struct {
        std::string name;
        std::function<FileRoutes::Route()> route;
        bool fits;
    } cases[] = {
        {"plain, exactly the limit", [] { return make(randomBytes(kLimit, 5)); }, true},
        {"plain, one byte over", [] { return make(randomBytes(kLimit + 1, 6)); }, false},
        {"no length, one byte over",
         [] {
             return make(randomBytes(kLimit + 1, 7), [](ScriptedReply& r) { r.omitContentLength = true; });
         },
         false},
        {"gzip, one byte over",
         [] { return make(std::string(kLimit + 1, 'z'), [](ScriptedReply& r) { r.gzip = true; }); }, false},
        {"gzip, inflating far beyond",
         [] { return make(std::string(64 << 20, 'z'), [](ScriptedReply& r) { r.gzip = true; }); }, false},
        {"announced 1 GiB, sends little",
         [] {
             return make("abc", [](ScriptedReply& r) {
                 r.omitContentLength = true;
                 r.headers = {"Content-Length: 1073741824"};
             });
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        routes.add("/big", c.route());
        DownloadRecorder recorder;
        const int32_t id = hub().download(server.url("/big"), target("big.bin"), &recorder, false, kLimit);
        ASSERT_TRUE(pumpUntil([&] { return recorder.outcomes() > 0; }));
        settle();
        if (c.fits) {
            EXPECT_EQ(recorder.successes, 1u);
            EXPECT_EQ(std::filesystem::file_size(temp.path() / "big.bin"), static_cast<uintmax_t>(kLimit));
        } else {
            EXPECT_EQ(recorder.successes, 0u);
            ASSERT_EQ(recorder.failures.size(), 1u);
            EXPECT_EQ(recorder.failures[0], std::make_pair(CVDownloadCell::kReplyTooLarge, 0));
            EXPECT_FALSE(std::filesystem::exists(temp.path() / "big.bin"));
        }
        hub().cancelRequest(id);
        std::filesystem::remove(temp.path() / "big.bin");
    }
}

// Without a limit of its own a held body gets the plain reply limit, and a song written to its file as it
// arrives the ceiling of a song file: past it, what was written goes and nothing of it is kept to be
// continued.
TEST_F(DownloadCell, HeldBodiesGetThePlainLimitAndSongsTheSongCeiling) {
    const ReplyLimits before = replyLimits();
    constexpr int64_t kPlain = 64 * 1024, kSong = 128 * 1024;
    setReplyLimits({kPlain, 16 * 1024, kSong});
    const struct {
        const char* name;
        bool song;
        int64_t size;
        bool fits;
    } cases[] = {
        {"held, one byte over the plain limit", false, kPlain + 1, false},
        {"song, past the plain limit", true, kPlain + 1, true},
        {"song, exactly its ceiling", true, kSong, true},
        {"song, one byte over its ceiling", true, kSong + 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string content = randomBytes(static_cast<size_t>(c.size), 8);
        routes.add("/song", make(content, [](ScriptedReply& r) {
                       r.headers = {"Last-Modified: Tue, 01 Dec 2026 10:00:00 GMT", "Accept-Ranges: bytes"};
                   }));
        DownloadRecorder recorder;
        const int32_t id = hub().download(server.url("/song"), target("song.bin"), &recorder, c.song);
        ASSERT_TRUE(pumpUntil([&] { return recorder.outcomes() > 0; }));
        ASSERT_TRUE(CVDownloadCell::waitForDiskWrites(20s));
        settle();
        if (c.fits) {
            EXPECT_EQ(recorder.successes, 1u);
            EXPECT_TRUE(readFile(temp.path() / "song.bin") == content);
        } else {
            ASSERT_EQ(recorder.failures.size(), 1u);
            EXPECT_EQ(recorder.failures[0], std::make_pair(CVDownloadCell::kReplyTooLarge, 0));
            std::error_code missing;
            EXPECT_EQ(std::filesystem::file_size(temp.path() / "song.bin", missing),
                      c.song ? 0u : uintmax_t(-1));
            EXPECT_FALSE(std::filesystem::exists(temp.path() / "song.bin.d"));
        }
        hub().cancelRequest(id);
        std::filesystem::remove(temp.path() / "song.bin");
    }
    setReplyLimits(before);
}

// gzip of `size` zero bytes (a multiple of 1 MiB), made without ever holding them: one deflated MiB, cut
// with a full flush so that it stands alone, repeated; its CRC is combined from the MiB's.
std::string gzipOfZeros(int64_t size) {
    constexpr uInt kMiB = 1 << 20;
    const std::string zeros(kMiB, '\0');
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY), Z_OK);
    std::string block(deflateBound(&z, kMiB) + 64, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
    z.avail_in = kMiB;
    z.next_out = reinterpret_cast<Bytef*>(block.data());
    z.avail_out = static_cast<uInt>(block.size());
    EXPECT_EQ(deflate(&z, Z_FULL_FLUSH), Z_OK);
    block.resize(block.size() - z.avail_out);
    std::string last(64, '\0');
    z.next_out = reinterpret_cast<Bytef*>(last.data());
    z.avail_out = static_cast<uInt>(last.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    last.resize(last.size() - z.avail_out);
    deflateEnd(&z);
    const uLong blockCrc = crc32(0, reinterpret_cast<const Bytef*>(zeros.data()), kMiB);
    uLong crc = 0;
    std::string body("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10);
    for (int64_t done = 0; done < size; done += kMiB) {
        body += block;
        crc = crc32_combine(crc, blockCrc, kMiB);
    }
    body += last;
    for (const uint32_t word : {static_cast<uint32_t>(crc), static_cast<uint32_t>(size)})
        for (int shift = 0; shift < 32; shift += 8) body.push_back(static_cast<char>((word >> shift) & 0xff));
    return body;
}

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM").
int64_t statusKiB(const std::string& field) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.compare(0, field.size() + 1, field + ":") == 0)
            return std::stoll(line.substr(field.size() + 1));
    return -1;
}

// A held body's limit is kept where the bytes arrive: a gzip body of 1 MiB that inflates to 1 GiB ends at
// the limit, and the process's memory grows by little, not by what the body would inflate to.
TEST_F(DownloadCell, AGzipBombEndsAtTheLimitWithMemoryBounded) {
    constexpr int64_t kLimit = 64 * 1024;
    const std::string bomb = gzipOfZeros(int64_t{1} << 30);
    ASSERT_LT(bomb.size(), 2u << 20);
    routes.add("/bomb", make(bomb, [](ScriptedReply& r) { r.headers = {"Content-Encoding: gzip"}; }));
    // The peak is counted from here: writing 5 to clear_refs resets the process's high-water mark.
    const int clear = ::open("/proc/self/clear_refs", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(clear, 0);
    ASSERT_EQ(::write(clear, "5", 1), 1);
    ::close(clear);
    const int64_t before = statusKiB("VmRSS");
    ASSERT_GT(before, 0);
    DownloadRecorder recorder;
    const int32_t id = hub().download(server.url("/bomb"), target("bomb.bin"), &recorder, false, kLimit);
    ASSERT_TRUE(pumpUntil([&] { return recorder.outcomes() > 0; }));
    settle();
    const int64_t peak = statusKiB("VmHWM");
    ASSERT_EQ(recorder.failures.size(), 1u);
    EXPECT_EQ(recorder.failures[0], std::make_pair(CVDownloadCell::kReplyTooLarge, 0));
    EXPECT_EQ(recorder.successes, 0u);
    EXPECT_FALSE(std::filesystem::exists(temp.path() / "bomb.bin"));
    EXPECT_LT(peak - before, 8 * 1024) << "KiB the process grew by";
    hub().cancelRequest(id);
}

// A song goes to its file as it arrives, and a slow disk must not hold up the main thread. The "disk"
// here is a pipe that nobody reads until the whole body was heard of: its writes block once its buffer
// is full. The bytes still reach it whole and in order; a pipe cannot be flushed, so the song is not
// reported whole.
TEST_F(DownloadCell, ASongsWritesNeverHoldUpTheMainThread) {
    const std::string content = randomBytes(1 << 20, 9);
    routes.add("/song", make(content, [](ScriptedReply& r) {
                   r.headers = {"Last-Modified: Tue, 01 Dec 2026 10:00:00 GMT", "Accept-Ranges: bytes"};
               }));
    const std::filesystem::path pipe = temp.path() / "song.part";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const int reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    ::fcntl(reader, F_SETFL, 0);
    // Should the writes hold up the main thread after all, the pipe is read after a while, so that the
    // test fails instead of hanging.
    auto heard = std::make_shared<testsupport::Gate>();
    std::atomic<bool> reading{false};
    std::string drained;
    std::thread drainer([&] {
        heard->wait(15s);
        reading = true;
        char block[65536];
        for (ssize_t n; (n = ::read(reader, block, sizeof block)) != 0;)
            if (n > 0)
                drained.append(block, static_cast<size_t>(n));
            else if (errno != EINTR)
                break;
    });

    DownloadRecorder recorder;
    const int32_t id = hub().download(server.url("/song"), plat::utf8ToWide(pipe.string()), &recorder, true);
    const auto heardAll = [&] {
        return !recorder.progress.empty() &&
               recorder.progress.back().first == static_cast<int64_t>(content.size());
    };
    EXPECT_TRUE(pumpUntil(heardAll));
    EXPECT_FALSE(reading) << "the main thread waited for the writes";
    heard->open();
    ASSERT_TRUE(pumpUntil([&] { return recorder.outcomes() > 0; }));
    drainer.join();
    ::close(reader);
    EXPECT_TRUE(drained == content);
    ASSERT_EQ(recorder.failures.size(), 1u);
    // With what the system answered to the flush.
    EXPECT_EQ(recorder.failures[0], std::make_pair(-2, EINVAL));
    hub().cancelRequest(id);
}

// A song goes from the transfer to its file without the main thread: it is whole on disk while the main
// thread pumps nothing, and the main thread then hears of it in a message or two, not one per block.
TEST_F(DownloadCell, ASongReachesItsFileWithoutTheMainThread) {
    const std::string content = randomBytes(8 << 20, 11);
    routes.add("/song", make(content, [](ScriptedReply& r) {
                   r.headers = {"Last-Modified: Tue, 01 Dec 2026 10:00:00 GMT", "Accept-Ranges: bytes"};
                   r.pieceSize = 64 * 1024;
               }));
    DownloadRecorder recorder;
    const int32_t id = hub().download(server.url("/song"), target("song.mp3"), &recorder, true);
    // The service has sent everything, the transfer has handed every block on, the writer has written them.
    ASSERT_TRUE(server.waitForFinished(1, 30s));
    ASSERT_TRUE(plat::cef::waitUntilIdle(30s));
    ASSERT_TRUE(CVDownloadCell::waitForDiskWrites(30s));
    EXPECT_TRUE(readFile(temp.path() / "song.mp3") == content);
    EXPECT_TRUE(recorder.progress.empty());
    EXPECT_EQ(recorder.outcomes(), 0u);

    ASSERT_TRUE(pumpUntil([&] { return recorder.outcomes() > 0; }));
    EXPECT_EQ(recorder.successes, 1u);
    EXPECT_TRUE(recorder.onMainThread);
    // One progress message was on its way while the main thread was away, and it tells the count of
    // its delivery: the whole body. 128 blocks, one message.
    ASSERT_FALSE(recorder.progress.empty());
    EXPECT_LE(recorder.progress.size(), 2u);
    EXPECT_EQ(recorder.progress.back(),
              std::make_pair(static_cast<int64_t>(content.size()), static_cast<int64_t>(content.size())));
    EXPECT_FALSE(std::filesystem::exists(temp.path() / "song.mp3.d"));
    hub().cancelRequest(id);
}

// A body other than a song is put in place only once it is whole: until then the target keeps what it
// held, and a body that never arrives whole leaves it so, with nothing half-written beside it.
TEST_F(DownloadCell, AHeldBodyReplacesItsTargetOnlyWhenWhole) {
    const std::string content = randomBytes(1 << 20, 12);
    constexpr size_t kStallAt = 512 * 1024;
    const struct {
        const char* name;
        bool completes;
    } cases[] = {{"completed", true}, {"cancelled mid-body", false}};
    const auto path = temp.path() / "cover.jpg";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::ofstream old(path, std::ios::binary | std::ios::trunc);
            old << "the old picture";
        }
        auto gate = server.makeGate();
        auto reached = std::make_shared<testsupport::Gate>();
        server.setHandler([&content, gate, reached](const RecordedRequest& r) {
            ScriptedReply reply = ScriptedReply::file(r, content, {}, true);
            reply.stallAfter = kStallAt;
            reply.stallGate = gate;
            reply.stallReached = reached;
            return reply;
        });
        DownloadRecorder recorder;
        const int32_t id = hub().download(server.url("/cover"), target("cover.jpg"), &recorder);
        ASSERT_TRUE(reached->wait(10s));
        // Everything sent before the stall has arrived and gone to the writer.
        ASSERT_TRUE(pumpUntil([&] {
            return !recorder.progress.empty() &&
                   recorder.progress.back().first == static_cast<int64_t>(kStallAt);
        }));
        ASSERT_TRUE(CVDownloadCell::waitForDiskWrites(10s));
        EXPECT_EQ(readFile(path), "the old picture");
        if (c.completes) {
            gate->open();
            ASSERT_TRUE(pumpUntil([&] { return recorder.outcomes() > 0; }));
            EXPECT_EQ(recorder.successes, 1u);
            EXPECT_TRUE(readFile(path) == content);
        } else {
            hub().cancelRequest(id);
            ASSERT_TRUE(CVDownloadCell::waitForDiskWrites(10s));
            EXPECT_EQ(readFile(path), "the old picture");
            EXPECT_EQ(recorder.outcomes(), 0u);
        }
        for (const auto& entry : std::filesystem::directory_iterator(temp.path()))
            EXPECT_EQ(entry.path().filename().string().find(".part-"), std::string::npos) << entry.path();
        hub().cancelRequest(id);
        gate->open();
        settle();
    }
}

std::atomic<int> g_dispatched{0};

bool countDispatch(MSG*) {
    ++g_dispatched;
    return false;
}

// When another thread is in the cell, a message for the cell does not make the main thread wait, nor
// spin: it comes back once that thread has left the cell, and then it is heard. (A message that put
// itself back in the queue at once would keep the main thread busy for as long as the other thread, a
// background thread below the main thread's priority, held the cell.)
TEST_F(DownloadCell, AMessageForABusyCellWaitsForItWithoutSpinning) {
    const std::string content = randomBytes(200 * 1024, 13);
    routes.add("/pic", make(content));
    DownloadRecorder recorder;
    const int32_t id = hub().download(server.url("/pic"), target("pic.jpg"), &recorder);
    // The body is in place and its outcome is queued for the main thread, which has not pumped yet.
    ASSERT_TRUE(server.waitForFinished(1, 30s));
    ASSERT_TRUE(plat::cef::waitUntilIdle(30s));
    ASSERT_TRUE(CVDownloadCell::waitForDiskWrites(30s));
    std::shared_ptr<CVDownloadCell> busy = cell(id);
    ASSERT_TRUE(busy);

    testsupport::Gate inside, leave;
    std::thread holder([&] {
        busy->runForAttempt(busy->generation(), [&] {
            inside.open();
            leave.wait(30s);
        });
    });
    ASSERT_TRUE(inside.wait(10s));
    g_dispatched = 0;
    plat::messages::setPreDispatchHook(&countDispatch);
    pumpUntil([] { return false; }, 300ms);
    plat::messages::setPreDispatchHook(nullptr);
    EXPECT_EQ(recorder.outcomes(), 0u);
    // The outcome and a progress message each tried once; a spinning one would have run thousands of
    // times.
    EXPECT_LE(g_dispatched.load(), 10);

    leave.open();
    holder.join();
    ASSERT_TRUE(pumpUntil([&] { return recorder.outcomes() > 0; }));
    EXPECT_EQ(recorder.successes, 1u);
    EXPECT_TRUE(recorder.onMainThread);
    EXPECT_TRUE(readFile(temp.path() / "pic.jpg") == content);
    hub().cancelRequest(id);
}

TEST_F(DownloadCell, TheLogOnlyKindWritesOneLineAndNoFile) {
    routes.add("/report", "ok");
    routes.add("/gone", {"", ScriptedReply::text(404, ""), false});
    const std::string refused = refusedUrl("/report");
    const struct {
        std::string url;
        const char* line;
    } cases[] = {
        {server.url("/report"),
         "\xE6\x97\xA7\xE7\x89\x88"
         "DAU\xE8\xA1\xA5\xE5\x81\xBF\xE8\xB0\x83\xE7\x94\xA8"
         "\xE6\x98\xAF\xE5\x90\xA6\xE6\x88\x90\xE5\x8A\x9F:1"},
        {server.url("/gone"),
         "\xE6\x97\xA7\xE7\x89\x88"
         "DAU\xE8\xA1\xA5\xE5\x81\xBF\xE8\xB0\x83\xE7\x94\xA8"
         "\xE6\x98\xAF\xE5\x90\xA6\xE6\x88\x90\xE5\x8A\x9F:0"},
        {refused,
         "\xE6\x97\xA7\xE7\x89\x88"
         "DAU\xE8\xA1\xA5\xE5\x81\xBF\xE8\xB0\x83\xE7\x94\xA8"
         "\xE6\x98\xAF\xE5\x90\xA6\xE6\x88\x90\xE5\x8A\x9F:0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        plat::debug::startCapture();
        const int32_t id = hub().requestUrl(c.url);
        ASSERT_TRUE(pumpUntil([&] { return plat::debug::capturedContains(c.line); }));
        settle();
        size_t lines = 0;
        for (const std::string& text : plat::debug::captured())
            if (text.find("DAU") != std::string::npos) ++lines;
        EXPECT_EQ(lines, 1u);
        EXPECT_FALSE(plat::debug::capturedContains("Save File"));
        EXPECT_TRUE(hub().findCell(id));
    }
}

}  // namespace
