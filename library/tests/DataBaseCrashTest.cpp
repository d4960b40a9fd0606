// A process killed in the middle of its writes loses no committed batch and leaves no half batch.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <map>
#include <set>
#include <string>

#include "LibraryTestEnv.h"
#include "TestPaths.h"

// POSIX leaves this declaration to the program. It is handed to posix_spawn so that the writer
// runs in the test's own environment.
extern char** environ;

namespace {

using namespace std::chrono_literals;

// Goes to the writer as its last argument and is also the count each batch is checked against, so
// both sides agree.
constexpr int kRowsPerBatch = 400;

class DataBaseCrashTest : public LibraryTest {};

// Lives across both calls of the reader: a line cut off at the end of the first call is completed
// by the second.
struct Progress {
    std::string pending;
    std::set<int> committed;
    int halfWritten = 0;  // the last batch reported half written
};

// Reads the writer's lines until done() holds, the stream ends, or the limit passes.
void readProgress(int fd, Progress& progress, const std::function<bool()>& done,
                  std::chrono::steady_clock::time_point deadline) {
    char buffer[4096];
    std::string& pending = progress.pending;
    while (!done() && std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        // Wakes at least every 100 ms, so the condition and the deadline are looked at again even
        // when the writer is silent.
        if (poll(&p, 1, 100) <= 0) continue;
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) return;
        pending.append(buffer, static_cast<size_t>(n));
        // A read may end inside a line. After "12\nmid 1", batch 12 is recorded and "mid 1" stays
        // pending; when "3\n" follows, the half-written batch is 13, not 1.
        for (size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
            const std::string line = pending.substr(0, end);
            if (line.rfind("mid ", 0) == 0)
                progress.halfWritten = std::stoi(line.substr(4));
            else
                progress.committed.insert(std::stoi(line));
        }
    }
}

TEST_F(DataBaseCrashTest, EveryReportedBatchSurvivesSigkillWhole) {
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    const std::string writer = corvo::testpaths::binaryPath(CORVO_CRASH_WRITER_REL),
                      schema = shippedSchema().string(), database = dbFile().string(),
                      rows = std::to_string(kRowsPerBatch);
    char* argv[] = {const_cast<char*>(writer.c_str()), const_cast<char*>(schema.c_str()),
                    const_cast<char*>(database.c_str()), const_cast<char*>(rows.c_str()), nullptr};
    pid_t child = 0;
    const int spawned = posix_spawn(&child, writer.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    // While the test held its own write end, the pipe would not report its end after the writer's
    // death.
    close(pipeFds[1]);
    ASSERT_EQ(spawned, 0);

    // Killed inside a batch: some batches have committed and the next one is half written.
    Progress progress;
    const std::set<int>& reported = progress.committed;
    // With 1 to 5 committed, "mid 6" stops the reading. Had the line "6" arrived in the same read,
    // 6 would not exceed 6 and the reading would go on.
    readProgress(
        pipeFds[0], progress,
        [&] { return reported.size() >= 5 && progress.halfWritten > *reported.rbegin(); },
        std::chrono::steady_clock::now() + 60s);
    kill(child, SIGKILL);
    int status = 0;
    // Also ensures that the writer is gone before the test opens its database.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the writer ended before the kill";
    // Picks up what was still in the pipe: a batch reported just before the kill must survive too.
    readProgress(
        pipeFds[0], progress, [] { return false; }, std::chrono::steady_clock::now() + 10s);
    close(pipeFds[0]);
    ASSERT_GE(reported.size(), 5u);
    // Checked again because the writer may have finished that batch before the signal reached it.
    ASSERT_GT(progress.halfWritten, *reported.rbegin());

    EXPECT_EQ(rawQuery(dbFile(), "PRAGMA integrity_check"), Table{{"ok"}});
    std::map<std::string, int> rowsPerBatch;
    for (const auto& row : rawQuery(dbFile(), "SELECT list_id, count(*) FROM list_items GROUP BY list_id"))
        rowsPerBatch[row[0]] = std::stoi(row[1]);
    // A lost batch has no entry, and the lookup then yields 0, which fails the comparison.
    for (int number : reported)
        EXPECT_EQ(rowsPerBatch["batch" + std::to_string(number)], kRowsPerBatch) << number;
    // Covers batches that were committed but not yet reported: these may be present, but only
    // whole.
    for (const auto& [batch, count] : rowsPerBatch)
        EXPECT_EQ(count, kRowsPerBatch) << batch << " is half written";

    // The program opens the file again and goes on writing.
    CVDataBase reopened(wide(shippedSchema()), wide(dbFile()));
    EXPECT_TRUE(reopened.isUsable());
    reopened.setValue(L"after", L"kill", true);
    EXPECT_EQ(reopened.getValue(L"after", true), L"kill");
}

}  // namespace
