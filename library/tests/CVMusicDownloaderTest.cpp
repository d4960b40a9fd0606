// One song's download against the loopback service: a finished download (one tagged file, its local
// record, gone from the list), pause and resume (the same file, whole-file progress), progress without
// a length, transfers that fail, stop, refused rights, refreshes of an expired record.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iostream>
#include <random>
#include <thread>
#include <utility>

#include "CVTagReader.h"
#include "DownloadFiles.h"
#include "DownloadTestEnv.h"
#include "TestPaths.h"

namespace {

namespace fs = std::filesystem;
using Call = RecordingHandler::Call;

constexpr Call kTaskResult{false, 0, 0, -1};

Call taskError(int type) { return {true, 0, 0, type}; }

TEST_F(DownloadTest, AFinishedDownloadIsOneTaggedFileAndALocalSong) {
    const std::string audio = serveAudio("1001");
    cacheSong("1001");
    RecordingHandler handler;
    RecordingDownloadDelegate delegate;
    downloads->addDelegate(&delegate);
    downloads->addDownloads({"1001"}, "l", false, &handler);
    EXPECT_EQ(handler.calls, (std::vector<Call>{{false, 0, 2, -1}}));
    ASSERT_EQ(downloads->getDownloadTasks().size(), 1u);
    const std::shared_ptr<CVMusicDownloader> task = downloads->getDownloadTasks().front();
    ASSERT_TRUE(pumpUntil([&] { return finished(task); }));
    ASSERT_TRUE(CVMusicDownloader::waitForPostDownloadTasks(20s));

    EXPECT_EQ(task->getDownloadStatus(), CVMusicDownloader::kFinished);
    EXPECT_TRUE(downloads->getDownloadTasks().empty());
    EXPECT_EQ(downloadFolderNames(), (std::vector<std::string>{"Song 1001.mp3"}));
    const fs::path file = downloadFolder() / "Song 1001.mp3";
    EXPECT_EQ(task->getLocalPath(), file);
    // Tagged with the record's texts; the audio is the served audio, byte for byte.
    CVTagReader reader(wide(file));
    EXPECT_EQ(reader.getTitle(), "Song 1001");
    EXPECT_EQ(reader.getArtist(), "Artist 1001");
    EXPECT_EQ(reader.getAlbum(), "Album 1001");
    EXPECT_NE(media::bytesOf(file).find(audio), std::string::npos);
    EXPECT_EQ(audioRows(), (Table{{"1001", file.string()}}));
    EXPECT_TRUE(downloadRows().empty());
    const std::vector<CVMusic*> local = library->getLocalMusics();
    ASSERT_EQ(local.size(), 1u);
    EXPECT_EQ(local.front()->localPath, file.string());
    EXPECT_EQ(delegate.statuses.back(),
              std::make_pair(std::string("1001"), int{CVMusicDownloader::kFinished}));
    EXPECT_GT(delegate.listChanges, 0);
}

class PauseAndResume : public DownloadTest, public ::testing::WithParamInterface<bool> {};

TEST_P(PauseAndResume, OneCompleteFileWithWholeFileProgress) {
    const bool honourRange = GetParam();
    const std::string audio = serveAudio("1002");
    if (!honourRange) {
        testsupport::FileRoutes::Route whole{audio, {}, false};
        whole.shape.headers = {"Last-Modified: Wed, 21 Oct 2026 07:28:00 GMT", "Accept-Ranges: bytes"};
        routes.add("/1002.mp3", whole);
    }
    CVMusic* song = cacheSong("1002");
    const Stall first = stallNext("/1002.mp3", 4000);
    auto task = std::make_shared<CVMusicDownloader>(song);
    RecordingHandler before;
    RecordingHandler after;
    task->retry(&before);
    ASSERT_TRUE(pumpUntil([&] { return task->getProgress() > 0; }));
    task->pause();
    EXPECT_EQ(task->getDownloadStatus(), CVMusicDownloader::kPaused);
    const fs::path target = task->getTargetPath();
    EXPECT_EQ(target.filename(), "Song 1002.mp3");
    EXPECT_TRUE(fs::exists(downloadfiles::partialOf(target)));
    const float pausedAt = task->getProgress();
    settle();

    // The resumed reply sends 1000 bytes, then holds: progress counts the bytes kept from before.
    const Stall second = stallNext("/1002.mp3", 1000);
    task->retry(&after);
    EXPECT_EQ(before.calls, (std::vector<Call>{kTaskResult}));  // replaced
    EXPECT_EQ(task->getDownloadStatus(), CVMusicDownloader::kDownloading);
    ASSERT_TRUE(server.waitForRequests(2));
    const std::string range = server.requests()[1].header("Range");
    ASSERT_EQ(range.rfind("bytes=", 0), 0u);
    const int64_t kept = std::stoll(range.substr(6));
    EXPECT_NEAR(kept, pausedAt * audio.size(), 1.0);
    if (honourRange) {
        ASSERT_TRUE(second.reached->wait(10s));
        ASSERT_TRUE(pumpUntil([&] { return task->getProgress() > pausedAt; }));
        settle();
        EXPECT_FLOAT_EQ(task->getProgress(), static_cast<float>(kept + 1000) / audio.size());
    }
    second.gate->open();
    ASSERT_TRUE(pumpUntil([&] { return finished(task); }));
    ASSERT_TRUE(CVMusicDownloader::waitForPostDownloadTasks(20s));

    EXPECT_EQ(task->getDownloadStatus(), CVMusicDownloader::kFinished);
    EXPECT_EQ(after.calls, (std::vector<Call>{kTaskResult}));
    EXPECT_EQ(server.requestCount(), honourRange ? 2u : 3u);
    EXPECT_EQ(downloadFolderNames(), (std::vector<std::string>{"Song 1002.mp3"}));
    EXPECT_NE(media::bytesOf(target).find(audio), std::string::npos);
    EXPECT_EQ(CVTagReader(wide(target)).getTitle(), "Song 1002");
    EXPECT_EQ(audioRows().size(), 1u);
    (void)first;
}

INSTANTIATE_TEST_SUITE_P(Servers, PauseAndResume, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "range_honoured" : "range_ignored"; });

TEST_F(DownloadTest, ProgressStaysZeroWithoutALength) {
    const std::string audio = media::bytesOf(media::fixture("notag.mp3"));
    testsupport::FileRoutes::Route route{audio, {}, true};
    route.shape.omitContentLength = true;
    routes.add("/1003.mp3", route);
    const Stall stall = stallNext("/1003.mp3", 5000);
    auto task = std::make_shared<CVMusicDownloader>(cacheSong("1003"));
    EXPECT_EQ(task->getProgress(), 0.0f);
    task->run();
    ASSERT_TRUE(stall.reached->wait(10s));
    settle();
    EXPECT_EQ(task->getDownloadStatus(), CVMusicDownloader::kDownloading);
    EXPECT_EQ(task->getProgress(), 0.0f);
    stall.gate->open();
    ASSERT_TRUE(pumpUntil([&] { return finished(task); }));
    EXPECT_EQ(task->getDownloadStatus(), CVMusicDownloader::kFinished);
    EXPECT_EQ(task->getProgress(), 0.0f);
    EXPECT_EQ(downloadFolderNames(), (std::vector<std::string>{"Song 1003.mp3"}));
}

// A failed transfer lists no song; its partial stays while it holds bytes (until the task goes), and an
// empty one goes at once.
TEST_F(DownloadTest, AFailedTransferLeavesNoSongAndKeepsOnlyAPartialWithBytes) {
    const std::string audio = media::bytesOf(media::fixture("notag.mp3"));
    const struct {
        const char* name;
        testsupport::FileRoutes::Route route;
        bool keepsPartial;
    } cases[] = {
        {"not found", {"<html>not here</html>", testsupport::ScriptedReply::text(404, ""), false}, false},
        {"server error", {"<html>busy</html>", testsupport::ScriptedReply::text(503, ""), false}, false},
        {"short body",
         [&] {
             testsupport::FileRoutes::Route route{audio, {}, true};
             route.shape.closeAfter = 3000;
             return route;
         }(),
         true},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string id = std::to_string(2000 + n++);
        routes.add("/" + id + ".mp3", c.route);
        auto task = std::make_shared<CVMusicDownloader>(cacheSong(id));
        RecordingHandler handler;
        task->retry(&handler);
        ASSERT_TRUE(pumpUntil([&] { return finished(task); }));
        EXPECT_EQ(task->getDownloadStatus(), CVMusicDownloader::kFailed);
        EXPECT_EQ(task->getState(), CVTask::kFailed);
        // A transfer failure is not reported to the handler; it hears once, when the task goes.
        EXPECT_TRUE(handler.calls.empty());
        const std::string name = "Song " + id + ".mp3";
        EXPECT_FALSE(fs::exists(downloadFolder() / name));
        // Emptied or not, on the song writer, behind the transfer's last work there.
        ASSERT_TRUE(CVDownloadCell::waitForDiskWrites(20s));
        EXPECT_EQ(fs::exists(downloadFolder() / (name + ".part")), c.keepsPartial);
        if (c.keepsPartial) {
            EXPECT_EQ(fs::file_size(downloadFolder() / (name + ".part")), 3000u);
        }
        task.reset();
        EXPECT_EQ(handler.calls, (std::vector<Call>{kTaskResult}));
        // The partial goes on the song writer, behind the transfer's last work there.
        ASSERT_TRUE(CVDownloadCell::waitForDiskWrites(20s));
        EXPECT_FALSE(fs::exists(downloadFolder() / (name + ".part")));
    }
    EXPECT_TRUE(audioRows().empty());
}

TEST_F(DownloadTest, AFormatThatIsNoExtensionFailsBeforeAnythingIsWritten) {
    routes.add("/3000.mp3/../../x", "bytes");
    auto task = std::make_shared<CVMusicDownloader>(cacheSong("3000", "mp3/../../x"));
    task->run();
    EXPECT_EQ(task->getDownloadStatus(), CVMusicDownloader::kFailed);
    settle();
    EXPECT_EQ(server.requestCount(), 0u);
    EXPECT_TRUE(downloadFolderNames().empty());
}

TEST_F(DownloadTest, StopDeletesThePartialAndForgetsTheTransfer) {
    serveAudio("3001");
    const Stall stall = stallNext("/3001.mp3", 4000);
    auto task = std::make_shared<CVMusicDownloader>(cacheSong("3001"));
    task->run();
    ASSERT_TRUE(stall.reached->wait(10s));
    const fs::path partial = downloadfiles::partialOf(task->getTargetPath());
    EXPECT_TRUE(fs::exists(partial));
    task->stop();
    EXPECT_EQ(task->getState(), CVTask::kStopped);
    ASSERT_TRUE(CVDownloadCell::waitForDiskWrites(20s));
    EXPECT_FALSE(fs::exists(partial));
    EXPECT_TRUE(task->getTargetPath().empty());
    // Running again starts a new transfer from byte 0.
    task->run();
    ASSERT_TRUE(pumpUntil([&] { return finished(task); }));
    EXPECT_EQ(task->getDownloadStatus(), CVMusicDownloader::kFinished);
    EXPECT_FALSE(server.requests().back().hasHeader("Range"));
    EXPECT_EQ(downloadFolderNames(), (std::vector<std::string>{"Song 3001.mp3"}));
}

TEST_F(DownloadTest, ARefusedDownloadTellsTheUpgradeRole) {
    const struct {
        const char* name;
        int role;  // 0: no listen file at all
        std::vector<Call> heard;
    } cases[] = {
        {"no listen file", 0, {taskError(0)}}, {"role 1", 1, {taskError(0)}}, {"role 2", 2, {taskError(1)}},
        {"role 3", 3, {taskError(2)}},         {"role 4", 4, {taskError(3)}},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string id = std::to_string(4000 + n++);
        CVMusic* song = cacheSong(id, "mp3", kFarFuture, c.role);
        if (c.role == 0) song->listenFiles.clear();
        auto task = std::make_shared<CVMusicDownloader>(song);
        RecordingHandler handler;
        task->retry(&handler);
        EXPECT_EQ(task->getDownloadStatus(), CVMusicDownloader::kFailed);
        EXPECT_EQ(handler.calls, c.heard);
        task.reset();
        EXPECT_EQ(handler.calls, c.heard);  // told once
    }
    settle();
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(DownloadTest, AnExpiredRecordIsRefreshedBeforeTheDownload) {
    serveAudio("5001");
    CVMusic* song = cacheSong("5001");
    song->expired = true;
    serviceKnows("5001", songJson("5001"));
    auto task = std::make_shared<CVMusicDownloader>(song);
    RecordingHandler handler;
    task->retry(&handler);
    EXPECT_EQ(task->getDownloadStatus(), CVMusicDownloader::kDownloading);
    ASSERT_TRUE(pumpUntil([&] { return finished(task); }));
    EXPECT_EQ(task->getDownloadStatus(), CVMusicDownloader::kFinished);
    EXPECT_EQ(handler.calls, (std::vector<Call>{kTaskResult}));
    EXPECT_FALSE(song->expired);
    EXPECT_EQ(gateway.calls().size(), 1u);
}

TEST_F(DownloadTest, ARefreshWithoutTheSongFailsTheTask) {
    CVMusic* song = cacheSong("5002");
    song->expired = true;
    auto task = std::make_shared<CVMusicDownloader>(song);
    RecordingHandler handler;
    task->retry(&handler);
    ASSERT_TRUE(pumpUntil([&] { return finished(task); }));
    // Told "not fetched", and failed: a task left running would hold the download queue for ever.
    EXPECT_EQ(handler.calls, (std::vector<Call>{taskError(4)}));
    EXPECT_EQ(task->getDownloadStatus(), CVMusicDownloader::kFailed);
    EXPECT_EQ(task->getState(), CVTask::kFailed);
}

TEST_F(DownloadTest, APausedTransferOfAnExpiredListenFileStartsAfresh) {
    const std::string audio = serveAudio("5003");
    CVMusic* song = cacheSong("5003", "mp3", currentTimeMillis() + 60000);
    const Stall stall = stallNext("/5003.mp3", 4000);
    auto task = std::make_shared<CVMusicDownloader>(song);
    task->run();
    ASSERT_TRUE(pumpUntil([&] { return task->getProgress() > 0; }));
    task->pause();
    const fs::path partial = downloadfiles::partialOf(task->getTargetPath());
    settle();
    // An hour later the listen file's address is no longer valid.
    const int64_t later = currentTimeMillis() + 3600000;
    timemillis::setSourceForTests([later] { return later; });
    serviceKnows("5003", songJson("5003", "mp3", later + 600000));
    task->run();
    // The refreshed record comes through the main thread's messages, so no new transfer starts meanwhile.
    ASSERT_TRUE(CVDownloadCell::waitForDiskWrites(20s));
    EXPECT_FALSE(fs::exists(partial));
    ASSERT_TRUE(pumpUntil([&] { return finished(task); }));
    EXPECT_EQ(task->getDownloadStatus(), CVMusicDownloader::kFinished);
    EXPECT_EQ(gateway.calls().size(), 1u);
    const auto sent = server.requests();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_FALSE(sent[1].hasHeader("Range"));
    ASSERT_TRUE(CVMusicDownloader::waitForPostDownloadTasks(20s));
    EXPECT_NE(media::bytesOf(task->getLocalPath()).find(audio), std::string::npos);
    (void)stall;
}

// Runs the helper program and answers what it printed; empty when it did not end well.
std::string runHelper(const std::vector<std::string>& arguments) {
    int fds[2];
    if (pipe(fds) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::vector<char*> argv;
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t child = 0;
    const int spawned = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    std::string output;
    char buffer[256];
    for (ssize_t n; spawned == 0 && (n = read(fds[0], buffer, sizeof buffer)) > 0;) output.append(buffer, n);
    close(fds[0]);
    int status = 0;
    if (spawned != 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return {};
    return output;
}

// In a process of its own whose files may not grow past 1 MiB, a 2 MiB song cannot be written: the
// download fails in the list (the side menu still counts it, to be retried), the log tells why and names
// the song and its file, no empty partial is left, and nothing is registered. Once there is room, the
// download page's retry finishes it.
TEST_F(LibraryTest, AFullDiskFailsTheDownloadVisiblyAndARetryFinishesIt) {
    const std::string output = runHelper({corvo::testpaths::binaryPath(CORVO_DISK_FULL_DOWNLOAD_REL),
                                          shippedSchema().string(), temp.path().string()});
    EXPECT_EQ(output, "status 1006\nheard 1006\nlisted 1\npartial 0\nlocal 0\nlisted 0\nlocal 1\n");
    const std::string log = plat::wideToUtf8(plat::utf16leToWide(readFile(temp / "log.txt")));
    const std::string partial = (temp / "downloads" / "Song.mp3.part").string();
    EXPECT_NE(log.find("Download file not written (File too large): " + partial), std::string::npos) << log;
    EXPECT_NE(log.find("Download failed, its file could not be written: song 9001, file " + partial),
              std::string::npos)
        << log;
    EXPECT_FALSE(fs::exists(partial));
    EXPECT_GE(fs::file_size(temp / "downloads" / "Song.mp3"), 2u << 20);  // the song and its tags
    EXPECT_EQ(rawQuery(dbFile(), "select song_id, local_file from audio_info"),
              (Table{{"9001", (temp / "downloads" / "Song.mp3").string()}}));
}

// In a process whose files may grow no larger than the song, the song arrives whole but its tags do not
// fit in it (the folder itself takes files): the download fails with that reason, and nothing is left
// under the song's name or half written.
TEST_F(LibraryTest, ASongThatCannotTakeItsTagsFailsVisiblyAndLeavesNothing) {
    const std::string output =
        runHelper({corvo::testpaths::binaryPath(CORVO_DISK_FULL_DOWNLOAD_REL), shippedSchema().string(),
                   temp.path().string(), media::fixture("notag.mp3").string()});
    const fs::path folder = temp / "downloads";
    EXPECT_EQ(output, "status 1006\nreason 下载失败：歌曲信息无法写入下载文件夹“" + folder.string() +
                          "”中的“Song.mp3”，未下完的文件已删除\n");
    EXPECT_FALSE(fs::exists(folder / "Song.mp3"));
    EXPECT_FALSE(fs::exists(folder / "Song.mp3.part"));
    EXPECT_TRUE(rawQuery(dbFile(), "select song_id from audio_info").empty());
}

namespace tagkill {

// The download fork server (see the helper): one process for all the runs, each run a process of its own
// that the server forks. One the test leaves early (a failed check) is killed with its run on the way
// out, so nothing more is written into a folder that is being removed.
struct Server {
    pid_t pid = 0;
    int in = -1;   // the server's standard input: the requests
    int out = -1;  // its standard output and its runs'
    pid_t run = 0;
    std::string pending;

    Server() = default;
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;
    ~Server() {
        if (pid > 0) {
            // The run is the server's child and not reaped while the server lives: its number is still its
            // own.
            if (run > 0) ::kill(run, SIGKILL);
            ::kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (in >= 0) close(in);
        if (out >= 0) close(out);
    }
};

bool startServer(Server& server, const std::vector<std::string>& arguments) {
    int requests[2], replies[2];
    if (pipe2(requests, O_CLOEXEC) != 0) return false;
    if (pipe2(replies, O_CLOEXEC) != 0) {
        close(requests[0]);
        close(requests[1]);
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, requests[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, replies[1], STDOUT_FILENO);
    std::vector<char*> argv;
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    const int spawned = posix_spawn(&server.pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(requests[0]);
    close(replies[1]);
    server.in = requests[1];
    server.out = replies[0];
    if (spawned != 0) server.pid = 0;
    return spawned == 0;
}

bool request(Server& server, const std::string& line) {
    const std::string text = line + "\n";
    return write(server.in, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

// The server's (or its run's) next line; empty when it ended or the limit passed first.
std::string nextLine(Server& server, std::chrono::steady_clock::time_point deadline) {
    char buffer[256];
    while (server.pending.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd p{server.out, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        const ssize_t n = read(server.out, buffer, sizeof buffer);
        if (n <= 0) return {};
        server.pending.append(buffer, static_cast<size_t>(n));
    }
    const size_t end = server.pending.find('\n');
    if (end == std::string::npos) return {};
    std::string line = server.pending.substr(0, end);
    server.pending.erase(0, end + 1);
    return line;
}

// Starts a run downloading into `work`; true once its transfer began.
bool startRun(Server& server, const std::filesystem::path& work) {
    if (!request(server, "run " + work.string())) return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    const std::string child = nextLine(server, deadline);
    if (child.rfind("child ", 0) != 0) return false;
    server.run = static_cast<pid_t>(std::stol(child.substr(6)));
    return nextLine(server, deadline) == "start";
}

// Kills the run (unless it ended already) or waits for its end, then until the server reaped it: false
// when that did not happen in time. Once it did, the run's process writes nothing more. `lines` gets what
// the run printed after its start.
bool endRun(Server& server, bool kill, std::vector<std::string>* lines = nullptr) {
    if (!request(server, kill ? "kill" : "wait")) return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (std::string line = nextLine(server, deadline); !line.empty(); line = nextLine(server, deadline)) {
        if (line.rfind("ended ", 0) == 0) {
            server.run = 0;
            return true;
        }
        if (lines != nullptr) lines->push_back(line);
    }
    return false;
}

}  // namespace tagkill

// A process killed at moments all through a download's last steps (the transfer's end, the tag write
// that may shift the whole file, the rename, the listing) leaves the song absent or whole under its
// name, and lists it only when whole.
TEST_F(LibraryTest, ADownloadKilledWhileItIsFinishedIsAbsentOrWholeAndListedOnlyWhole) {
    using namespace tagkill;
    constexpr int kRepeat = 24;  // the fixture's MP3 frames over and over: a few MiB to shift
    constexpr int kKills = 100;
    const std::string one = media::bytesOf(media::fixture("notag.mp3"));
    std::string audio;
    for (int i = 0; i < kRepeat; ++i) audio += one;
    // The whole song: the served audio with the record's tags written, as the client writes them.
    const fs::path reference = temp / "reference.mp3";
    {
        std::ofstream out(reference, std::ios::binary);
        out << audio;
    }
    CVMusic texts;
    texts.songName = "Song";
    texts.artistName = "Artist";
    texts.albumName = "Album";
    ASSERT_TRUE(CVTagReader(wide(reference)).writeTags(texts));
    const std::string whole = media::bytesOf(reference);
    ASSERT_GT(whole.size(), audio.size());

    // One process for all the runs: each run is forked from it after its start-up (see the helper).
    Server server;
    ASSERT_TRUE(startServer(
        server, {corvo::testpaths::binaryPath(CORVO_TAG_KILL_DOWNLOAD_REL), shippedSchema().string(),
                 media::fixture("notag.mp3").string(), std::to_string(kRepeat)}));
    // One run to its end: how long the download takes from its start, and that it ends whole and listed.
    // The run measures itself: this process may read its start and its end in one go on a busy machine.
    ASSERT_TRUE(startRun(server, temp / "whole"));
    ASSERT_EQ(nextLine(server, std::chrono::steady_clock::now() + 60s),
              "done " + std::to_string(CVMusicDownloader::kFinished));
    const std::string took = nextLine(server, std::chrono::steady_clock::now() + 60s);
    ASSERT_EQ(took.rfind("took ", 0), 0u) << took;
    const auto span = std::chrono::microseconds(std::stoll(took.substr(5)));
    ASSERT_GT(span.count(), 0);
    ASSERT_TRUE(endRun(server, false));
    ASSERT_TRUE(media::bytesOf(temp / "whole" / "downloads" / "Song.mp3") == whole);

    std::mt19937 random(71);
    int absent = 0, unlisted = 0, listed = 0;
    for (int i = 0; i < kKills; ++i) {
        SCOPED_TRACE("kill " + std::to_string(i));
        const fs::path work = temp / ("k" + std::to_string(i));
        ASSERT_TRUE(startRun(server, work));
        // Where the kill lands is the point of the test: spread over the whole download, and past its
        // end, since a loaded machine runs it slower than the measured run.
        std::this_thread::sleep_for(std::uniform_real_distribution<double>(0.0, 1.5)(random) * span);
        ASSERT_TRUE(endRun(server, true));

        const fs::path song = work / "downloads" / "Song.mp3";
        const bool present = fs::exists(song);
        if (present) {
            EXPECT_TRUE(media::bytesOf(song) == whole) << "a damaged song under its name";
        }
        std::error_code missing;  // a kill before the transfer began leaves no folder
        for (const fs::directory_entry& entry : fs::directory_iterator(work / "downloads", missing)) {
            const std::string name = entry.path().filename().string();
            if (name != "Song.mp3" && name.find(".part") == std::string::npos) {
                ADD_FAILURE() << name;
            }
        }
        const Table rows = rawQuery(work / "Corvo.db", "select local_file from audio_info");
        for (const auto& row : rows) {
            EXPECT_EQ(row[0], song.string());
            EXPECT_TRUE(present) << "a song listed without its file";
        }
        (rows.empty() ? (present ? unlisted : absent) : listed) += 1;
        fs::remove_all(work);
    }
    // The kills fell both before the file had its name and after.
    EXPECT_GT(absent, 0);
    EXPECT_GT(unlisted + listed, 0);
    std::cout << "download " << std::chrono::duration_cast<std::chrono::milliseconds>(span).count()
              << " ms; kills: " << absent << " absent, " << unlisted << " whole but not yet listed, "
              << listed << " listed\n";
}

}  // namespace
