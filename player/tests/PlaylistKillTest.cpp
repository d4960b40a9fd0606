// A process killed while it replaces the main play list leaves the last committed list: never an empty
// or a mixed one, whatever the moment of the kill.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>

#include "PlaylistFixture.h"
#include "TestPaths.h"

extern char** environ;

using namespace playertest;

namespace {

constexpr int kSongsInA = 400;
constexpr int kSongsInB = 250;

std::vector<std::string> listIdsOf(char prefix, int count) {
    std::vector<std::string> ids;
    for (int i = 0; i < count; ++i) ids.push_back(prefix + std::to_string(i));
    return ids;
}

class PlaylistKillTest : public PlaylistTest {
protected:
    // Starts the writer; its stdout comes through the returned descriptor.
    pid_t spawnWriter(int& out) {
        int fds[2];
        if (pipe(fds) != 0) return -1;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        const std::string writer = corvo::testpaths::binaryPath(PLAYLIST_KILL_WRITER_REL),
                          schema = schemaFile().string(), database = dbFile().string(),
                          a = std::to_string(kSongsInA), b = std::to_string(kSongsInB);
        char* argv[] = {const_cast<char*>(writer.c_str()),   const_cast<char*>(schema.c_str()),
                        const_cast<char*>(database.c_str()), const_cast<char*>(a.c_str()),
                        const_cast<char*>(b.c_str()),        nullptr};
        pid_t child = -1;
        if (posix_spawn(&child, writer.c_str(), &actions, nullptr, argv, environ) != 0) child = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        out = fds[0];
        return child;
    }

    // Reads finished replaces until `until` is reported or the limit passes; answers the last one read.
    static int readReports(int fd, std::string& pending, int last, int until,
                           std::chrono::steady_clock::time_point deadline) {
        char buffer[4096];
        while (last < until && std::chrono::steady_clock::now() < deadline) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            const ssize_t n = read(fd, buffer, sizeof buffer);
            if (n <= 0) break;
            pending.append(buffer, static_cast<size_t>(n));
            for (size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1))
                last = std::stoi(pending.substr(0, end));
        }
        return last;
    }
};

TEST_F(PlaylistKillTest, AKilledReplaceLeavesACommittedList) {
    const std::vector<std::string> listA = listIdsOf('A', kSongsInA), listB = listIdsOf('B', kSongsInB);
    // The records the next start's library holds: every song of both lists, playable.
    for (const auto& ids : {listA, listB})
        for (const std::string& id : ids) catalogueSong(id);

    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        int fd = -1;
        const pid_t child = spawnWriter(fd);
        ASSERT_GT(child, 0);
        // A random number of replaces, then a random moment within the next ones.
        std::string pending;
        const int reportsBefore = std::uniform_int_distribution<int>(1, 12)(random);
        const int last = readReports(fd, pending, 0, reportsBefore, std::chrono::steady_clock::now() + 60s);
        std::this_thread::sleep_for(
            std::chrono::microseconds(std::uniform_int_distribution<int>(0, 20000)(random)));
        kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        close(fd);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the writer ended before the kill";
        ASSERT_GE(last, reportsBefore);

        // The stored list is one of the two, whole, with its own index.
        const std::vector<std::string> stored = storedIds("main");
        const bool isA = stored == listA;
        ASSERT_TRUE(isA || stored == listB) << stored.size() << " rows, a list never committed";
        EXPECT_EQ(storedValue("main"), isA ? "7" : "3");

        restart();
        EXPECT_EQ(mainIds(), isA ? listA : listB);
        EXPECT_EQ(manager->getCurrentIndex(), isA ? 7 : 3);
    }
    EXPECT_EQ(rawQuery(dbFile(), "PRAGMA integrity_check"), Table{{"ok"}});
}

}  // namespace
