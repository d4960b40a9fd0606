// Network sources from a loopback server: notification order, the cache file and when it is announced,
// HTTP errors, transfers cut short, stalls (buffering), redirects, verified TLS, and connections kept
// from one song to the next.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>

#include "EngineHarness.h"
#include "HttpSource.h"
#include "LoopbackServer.h"
#include "ScratchFileSystems.h"
#include "TempDir.h"
#include "TestCertificate.h"

using namespace trill;
using testsupport::Gate;
using testsupport::LoopbackServer;
using testsupport::RecordedRequest;
using testsupport::ScriptedReply;

namespace {

// Plays songs from a loopback HTTP or HTTPS server through an engine and checks the recorded
// notifications, the cache file, the decoded PCM and the requests the server saw. A test scripts
// its replies first, then sets the cache file and the start behaviour, and only then hands over
// the URL, because the engine works on its own from that call. Progress is observed through the
// harness's log with bounded waits, and the assertions on order and counts follow. Where timing
// matters, a gate shared by the server and the test holds the transfer at a known byte instead of
// relying on sleeps.
int indexOf(const std::vector<int>& messages, int message) {
    auto it = std::find(messages.begin(), messages.end(), message);
    // Only the first occurrence counts, and a message that never came gives -1.
    return it == messages.end() ? -1 : static_cast<int>(it - messages.begin());
}

// Names no audio format, so a song sent with it has to be recognised by other means than its
// header.
const char kOctets[] = "Content-Type: application/octet-stream";

ScriptedReply reply(int status, std::string body) {
    return ScriptedReply::text(status, std::move(body), {kOctets});
}

ScriptedReply audio(const std::string& file) { return reply(200, readFile(media(file))); }

// Fixed replies by path; any other path is missing, as on a real server.
LoopbackServer::Handler routes(std::map<std::string, ScriptedReply> table) {
    // The handler owns its table and hands out copies, so a reply has to be finished before it
    // goes into routes(): changing the caller's ScriptedReply afterwards has no effect on what is
    // served.
    return [table = std::move(table)](const RecordedRequest& request) {
        auto it = table.find(request.path);
        return it == table.end() ? reply(404, "not found") : it->second;
    };
}

// Counts over a copy of the server's record, by exact path. A redirect therefore counts once under
// the old path and once under the new one.
int requestsFor(const LoopbackServer& server, const std::string& path) {
    std::vector<RecordedRequest> all = server.requests();
    return static_cast<int>(
        std::count_if(all.begin(), all.end(), [&](const RecordedRequest& r) { return r.path == path; }));
}

// Holds the reply after stallAfter body bytes until release opens; reached opens when the hold begins.
struct Stall {
    // Both gates are shared pointers, so the copies of the reply that routes() and its handler
    // make still refer to the same gates the test holds.
    std::shared_ptr<Gate> release;
    std::shared_ptr<Gate> reached = std::make_shared<Gate>();

    // Changes the reply in place, so it has to run before that reply is copied into a route table.
    // The release gate comes from the server that will wait on it.
    Stall(LoopbackServer& server, ScriptedReply& reply, size_t stallAfter) : release(server.makeGate()) {
        reply.stallAfter = stallAfter;
        reply.stallGate = release;
        reply.stallReached = reached;
    }
};

TEST(NetworkPlayback, StreamsIntoTheCacheFileAndAnnouncesItBeforeCompletion) {
    testsupport::TempDir dir;
    LoopbackServer server(routes({{"/song.mp3", audio("tone.mp3")}}));
    std::string cache = (dir / "temp-audio" / "song-1-h.mp3").string();  // the folder does not exist yet
    EngineHarness h;
    h.startWhenPrepared();
    // The cache file is set before the source because the setting belongs to the next source
    // opened.
    h.engine->setCacheFile(cache.c_str());
    h.engine->setDataSourceAsync(server.url("/song.mp3").c_str(), 0);
    // Completion is the last notification expected, so once it is here the whole order below can
    // be read from one snapshot.
    ASSERT_TRUE(h.log.waitForCount(kNotifyCompleted)) << ::testing::PrintToString(h.log.messages());

    std::vector<int> m = h.log.messages();
    SCOPED_TRACE(::testing::PrintToString(m));
    EXPECT_EQ(m.front(), kNotifyFirstResponse);
    EXPECT_LT(indexOf(m, kNotifyDurationUpdated), indexOf(m, kNotifyPrepared));
    EXPECT_LT(indexOf(m, kNotifyPrepared), indexOf(m, kNotifyPlaying));
    // The cache is announced when the file is whole, which must not wait for the song to be heard
    // to its end.
    EXPECT_LT(indexOf(m, kNotifyCacheCompleted), indexOf(m, kNotifyCompleted));
    EXPECT_EQ(m.back(), kNotifyCompleted);
    EXPECT_EQ(h.log.count(kNotifyCacheCompleted), 1);
    // Whether playback ever waits for data depends on timing, so the number of waits is left open,
    // but each start needs its end.
    EXPECT_EQ(h.log.count(kNotifyBufferingStart), h.log.count(kNotifyBufferingDone));
    EXPECT_EQ(readFile(cache), readFile(media("tone.mp3")));
    // Allows 60 ms either way for a two-second song: 1940 to 2060 passes.
    EXPECT_NEAR(h.engine->getDuration(), 2000, 60);
}

TEST(NetworkPlayback, ReplyWithoutALengthCompletesTheCacheWhenTheConnectionEnds) {
    testsupport::TempDir dir;
    ScriptedReply unsized = audio("tone.mp3");
    // Without a length the close of the connection is the only sign of the end, and it has to
    // count as success here, unlike the close in cutShort(), which comes before an announced
    // length is reached.
    unsized.omitContentLength = true;
    LoopbackServer server(routes({{"/song.mp3", unsized}}));
    std::string cache = (dir / "song.mp3").string();
    EngineHarness h;
    h.startWhenPrepared();
    h.engine->setCacheFile(cache.c_str());
    h.engine->setDataSourceAsync(server.url("/song.mp3").c_str(), 0);
    ASSERT_TRUE(h.log.waitForCount(kNotifyCompleted)) << ::testing::PrintToString(h.log.messages());
    EXPECT_EQ(h.log.count(kNotifyCacheCompleted), 1);
    EXPECT_EQ(readFile(cache), unsized.body);
}

// The path says .mp3 while the body is an M4A file, and the content type says neither. Playing to
// the end without an error shows that the name did not choose the decoder.
TEST(NetworkPlayback, FormatComesFromTheBytesNotTheName) {
    testsupport::TempDir dir;
    LoopbackServer server(routes({{"/stream.mp3", audio("tone.m4a")}}));
    EngineHarness h;
    h.startWhenPrepared();
    h.engine->setDataSourceAsync(server.url("/stream.mp3").c_str(), 0);
    ASSERT_TRUE(h.log.waitForCount(kNotifyCompleted));
    EXPECT_EQ(h.log.count(kNotifyError), 0);
}

// Three sources in one engine: a local one that uses up the setting, a network one after it, and a
// network one after a stop that dropped the setting. If any of them kept the path, the file would
// exist at the end.
TEST(NetworkPlayback, CacheFileServesOnlyTheNextNetworkSource) {
    testsupport::TempDir dir;
    LoopbackServer server(routes({{"/a.mp3", audio("tone.mp3")}}));
    std::string cache = (dir / "c.mp3").string();
    EngineHarness h;
    h.startWhenPrepared();
    // A local source consumes the setting without touching the file...
    h.engine->setCacheFile(cache.c_str());
    h.engine->setDataSourceAsync(media("tone.wav").c_str(), 0);
    ASSERT_TRUE(h.log.waitForCount(kNotifyCompleted));
    // ...so a following network source is not cached, and neither is one after stop.
    h.engine->setDataSourceAsync(server.url("/a.mp3").c_str(), 0);
    // The log is not cleared between songs, so counts are cumulative: the second song's completion
    // is the second in all, and the next one the third.
    ASSERT_TRUE(h.log.waitForCount(kNotifyCompleted, 2));
    h.engine->setCacheFile(cache.c_str());
    h.engine->stop(0);
    h.engine->setDataSourceAsync(server.url("/a.mp3").c_str(), 0);
    ASSERT_TRUE(h.log.waitForCount(kNotifyCompleted, 3));
    EXPECT_FALSE(std::filesystem::exists(cache));
    EXPECT_EQ(h.log.count(kNotifyCacheCompleted), 0);
}

// One failing reply and the error note it must lead to: errorId is the note's first value and
// status its second, which is 0 when the failure is not an HTTP status.
struct FailureCase {
    const char* name;
    ScriptedReply reply;
    int errorId;
    int status;
};

// GoogleTest finds this by argument lookup and prints the case's name in place of the raw bytes of
// the struct.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class NetworkFailures : public ::testing::TestWithParam<FailureCase> {};

// Runs the same course for each failure: open, wait for the error, stop, then read the log.
// Stopping and waiting for the answer closes the record, so a late cache or completion note would
// be in it.
TEST_P(NetworkFailures, RaiseTheirErrorAndNeverTheCache) {
    testsupport::TempDir dir;
    LoopbackServer server(routes({{"/x.mp3", GetParam().reply}}));
    std::string cache = (dir / "x.mp3").string();
    EngineHarness h;
    h.startWhenPrepared();
    h.engine->setCacheFile(cache.c_str());
    h.engine->setDataSourceAsync(server.url("/x.mp3").c_str(), 0);
    ASSERT_TRUE(h.log.waitForCount(kNotifyError)) << ::testing::PrintToString(h.log.messages());
    h.engine->stop(0);
    ASSERT_TRUE(h.log.waitForCount(kNotifyStopped));
    std::vector<Note> notes = h.log.notes();
    // The wait above has already seen an error, so the search finds one and the iterator can be
    // dereferenced.
    auto error =
        std::find_if(notes.begin(), notes.end(), [](const Note& n) { return n.message == kNotifyError; });
    EXPECT_EQ(error->first, GetParam().errorId);
    EXPECT_EQ(error->second, GetParam().status);
    std::vector<int> m = h.log.messages();
    SCOPED_TRACE(::testing::PrintToString(m));
    EXPECT_EQ(h.log.count(kNotifyCacheCompleted), 0);
    EXPECT_EQ(h.log.count(kNotifyCompleted), 0);
    // A transfer that failed leaves no part of a cache file.
    if (GetParam().errorId != kErrorUnsupportedFormat) {
        // The unsupported format is left out because its 5000 bytes arrive whole: there the
        // transfer succeeds and only the decoding fails.
        EXPECT_FALSE(std::filesystem::exists(cache));
    }
    // After the error only the stop answer comes.
    EXPECT_EQ(indexOf(m, kNotifyError) + 2, static_cast<int>(m.size()));
}

// Announces the whole file, sends half of it and closes.
ScriptedReply cutShort() {
    ScriptedReply half = audio("long.mp3");
    // The head is written while the body is still whole, so it announces the full size. For a body
    // of 1000 bytes it says 1000 and the resize below leaves 500 to send. Swapping the two steps
    // would make the reply complete.
    half.rawHead = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(half.body.size()) + "\r\n" +
                   kOctets + "\r\nConnection: close\r\n\r\n";
    half.body.resize(half.body.size() / 2);
    return half;
}

INSTANTIATE_TEST_SUITE_P(Failures, NetworkFailures,
                         ::testing::Values(FailureCase{"NotFound", reply(404, "no such song"),
                                                       kErrorHttpStatus, 404},
                                           FailureCase{"ServerError", reply(500, ""), kErrorHttpStatus, 500},
                                           FailureCase{"CutShort", cutShort(), kErrorNetwork, 0},
                                           FailureCase{"NotAudio", reply(200, std::string(5000, 'x')),
                                                       kErrorUnsupportedFormat, 0}));

// A cache file that cannot be made, or that the disk stops taking midway, costs the song its cache, never
// its play: the song plays to its end from the network, nothing is announced as cached and no part of a
// cache file is left. The places are real: a file where the folder should be, a read-only mount, a tmpfs
// filled to its last byte, and one too small for the song.
TEST(NetworkPlayback, ACacheFileWithoutAWritablePlaceStillPlaysTheSong) {
    // Each case pairs a name for the trace with a function that prepares the place. The functions
    // run inside the loop, since each needs that turn's own folder.
    struct Case {
        const char* name;
        // Makes the place in the folder and answers where the cache file goes (empty: cannot here).
        std::function<std::string(const std::filesystem::path&)> make;
    };
    // Lives outside the cases because their functions put the mount here, and it has to last while
    // the song plays, longer than the call that made it.
    std::unique_ptr<testsupport::ScratchMount> mount;
    const Case cases[] = {
        {"a file where its folder should be",
         [](const std::filesystem::path& dir) {
             // The parent of the cache path is a regular file, so neither the folder nor the file
             // can be made.
             writeFile((dir / "taken").string(), "a file where the folder should be");
             return (dir / "taken" / "a.mp3").string();
         }},
        {"a read-only folder",
         [&](const std::filesystem::path& dir) {
             std::filesystem::create_directories(dir / "readonly");
             mount = testsupport::ScratchMount::readOnly(dir / "readonly");
             return mount ? (dir / "readonly" / "a.mp3").string() : std::string();
         }},
        {"a full file system",
         [&](const std::filesystem::path& dir) {
             // A 1 MiB file system filled beforehand, so that the shortage is there from the first
             // byte written.
             mount = testsupport::ScratchMount::tmpfs(dir / "full", 1 << 20);
             if (mount) mount->fill();
             return mount ? (dir / "full" / "a.mp3").string() : std::string();
         }},
        {"a file system smaller than the song",
         [&](const std::filesystem::path& dir) {
             // Takes 64 KiB and then no more, so writing starts well and fails in the middle of
             // the song.
             mount = testsupport::ScratchMount::tmpfs(dir / "small", 64 << 10);
             return mount ? (dir / "small" / "a.mp3").string() : std::string();
         }},
    };
    const ScriptedReply song = audio("long.mp3");
    // Keeps the last case meaningful: a song of 64 KiB or less might fit on the small file system
    // and never meet the failure.
    ASSERT_GT(song.body.size(), 64u << 10);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir dir;
        LoopbackServer server(routes({{"/a.mp3", song}}));
        const std::string cache = c.make(dir.path());
        // A place that cannot be made on this machine is reported and passed over; the other cases
        // still run.
        if (cache.empty()) {
            testsupport::reportNoScratchFileSystem();
            continue;
        }
        EngineHarness h;
        h.startWhenPrepared();
        h.engine->setCacheFile(cache.c_str());
        h.engine->setDataSourceAsync(server.url("/a.mp3").c_str(), 0);
        // Heard to its end, from the last second on: all of it was read back from wherever it went.
        if (!h.log.waitForCount(kNotifyPrepared)) {
            ADD_FAILURE() << "never prepared: " << ::testing::PrintToString(h.log.messages());
            continue;
        }
        const int duration = h.engine->getDuration();
        EXPECT_GT(duration, 2000);
        // Only the last second is played, yet reaching it needs data from far into the song,
        // beyond what the small disk could hold.
        EXPECT_GE(h.engine->seekTo(duration - 1000, 0), 0);
        EXPECT_TRUE(h.log.waitForCount(kNotifyCompleted)) << ::testing::PrintToString(h.log.messages());
        EXPECT_EQ(h.log.count(kNotifyError), 0) << ::testing::PrintToString(h.log.messages());
        EXPECT_EQ(h.log.count(kNotifyCacheCompleted), 0);
        // The error_code form answers false for a path that cannot be looked up and does not
        // throw.
        std::error_code error;
        EXPECT_FALSE(std::filesystem::exists(cache, error));
        h.engine->stop(0);
        ASSERT_TRUE(h.log.waitForCount(kNotifyStopped));
        // The engine has answered the stop by now, and the mount goes before dir does, since its
        // mount point lies in that folder.
        mount.reset();
    }
}

// A song whose body never ends fails once it passes the most a source brings, and one the disk stops
// taking midway once memory holds its bound; no cache file is left either way.
TEST(NetworkPlayback, ABodyWithoutEndFailsAtItsBound) {
    struct Case {
        const char* name;
        // Bounds in bytes: the first on the whole body, the second on what memory may hold once
        // the disk takes no more.
        int64_t mostBytes, mostInMemory;
        bool smallDisk;  // the cache file's disk takes 64 KiB
        int errorId;
    };
    // In the first case the body passes 1 MiB and the total bound ends it. In the second the disk
    // is full after 64 KiB and memory reaches 512 KiB long before the total reaches 64 MiB, so the
    // cache error comes first and not the network one.
    const Case cases[] = {
        {"no end", 1 << 20, 0, false, kErrorNetwork},
        {"no end, and the disk full midway", 64 << 20, 512 << 10, true, kErrorCacheWrite},
    };
    // Real audio followed by zero blocks of 64 KiB, with no length announced. The server goes on
    // for 60 seconds, longer than the log's 20-second wait, so the reply's own end cannot be what
    // stops the transfer within the test.
    ScriptedReply endless = audio("long.mp3");
    endless.omitContentLength = true;
    endless.endlessFill = std::string(64 << 10, '\0');
    endless.endlessFor = std::chrono::seconds(60);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir dir;
        std::unique_ptr<testsupport::ScratchMount> mount;
        if (c.smallDisk) {
            mount = testsupport::ScratchMount::tmpfs(dir / "small", 64 << 10);
            if (!mount) {
                testsupport::reportNoScratchFileSystem();
                continue;
            }
        }
        // Without the small disk the middle part is ".", which leaves the cache file directly in
        // the temporary folder.
        const std::string cache = (dir / (c.smallDisk ? "small" : ".") / "a.mp3").string();
        LoopbackServer server(routes({{"/a.mp3", endless}}));
        // The bounds are set on the class and not on one source, so they have to be in place
        // before the source opens, and they are set back to zero once the error has come.
        HttpSource::setBoundsForTests(c.mostBytes, c.mostInMemory);
        EngineHarness h;
        h.startWhenPrepared();
        h.engine->setCacheFile(cache.c_str());
        h.engine->setDataSourceAsync(server.url("/a.mp3").c_str(), 0);
        ASSERT_TRUE(h.log.waitForCount(kNotifyError)) << ::testing::PrintToString(h.log.messages());
        HttpSource::setBoundsForTests(0, 0);
        const std::vector<Note> notes = h.log.notes();
        const auto error =
            std::find_if(notes.begin(), notes.end(), [](const Note& n) { return n.message == kNotifyError; });
        EXPECT_EQ(error->first, c.errorId);
        h.engine->stop(0);
        ASSERT_TRUE(h.log.waitForCount(kNotifyStopped));
        EXPECT_EQ(h.log.count(kNotifyCacheCompleted), 0);
        EXPECT_FALSE(std::filesystem::exists(cache));
    }
}

// Finds a port where a connection is refused by binding a socket that never listens, reading its
// number and closing it again.
TEST(NetworkPlayback, RefusedConnectionIsANetworkError) {
    int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The zeroed address asks for port 0, so the kernel picks a free port, which getsockname then
    // reads back.
    ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(probe);  // nothing listens there now
    EngineHarness h;
    std::string url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/a.mp3";
    h.engine->setDataSourceAsync(url.c_str(), 0);
    ASSERT_TRUE(h.log.waitForCount(kNotifyError));
    // The error has to be the very first note: with no connection there is no response to announce
    // before it.
    EXPECT_EQ(h.log.notes()[0].first, kErrorNetwork);
    EXPECT_EQ(h.log.count(kNotifyFirstResponse), 0);
}

TEST(NetworkPlayback, StallRaisesBufferingAroundTheWait) {
    LoopbackServer server;
    ScriptedReply slow = audio("long.mp3");
    // Built before the route table, which copies the reply together with its gates.
    Stall stall(server, slow, 40000);
    server.setHandler(routes({{"/slow.mp3", slow}}));
    EngineHarness h;
    h.startWhenPrepared();
    h.engine->setDataSourceAsync(server.url("/slow.mp3").c_str(), 0);
    // Once this gate opens the server is holding the rest back, so a wait for data seen from here
    // on cannot resolve itself.
    ASSERT_TRUE(stall.reached->wait(std::chrono::seconds(20)));
    // The fast output drains what arrived, then the reader waits: buffering has started and not ended.
    ASSERT_TRUE(h.log.waitFor([](const std::vector<Note>& notes) {
        int started = 0, done = 0;
        bool playing = false;
        for (const Note& n : notes) {
            started += n.message == kNotifyBufferingStart;
            done += n.message == kNotifyBufferingDone;
            playing |= n.message == kNotifyPlaying;
        }
        // Earlier waits that already ended are allowed: two starts and one end also mean that a
        // wait is open now. Playing must have been seen, so that a wait during preparation alone
        // does not satisfy the condition.
        return playing && started == done + 1;
    })) << ::testing::PrintToString(h.log.messages());
    EXPECT_EQ(h.log.count(kNotifyCompleted), 0);
    stall.release->open();
    ASSERT_TRUE(h.log.waitForCount(kNotifyCompleted));
    std::vector<int> m = h.log.messages();
    EXPECT_EQ(h.log.count(kNotifyBufferingStart), h.log.count(kNotifyBufferingDone));
    EXPECT_EQ(m.back(), kNotifyCompleted);
    // The PCM is interleaved stereo, so half its size is frames. Twelve seconds are 529200 frames,
    // give or take 4410, which shows that the stall neither dropped nor repeated sound.
    EXPECT_NEAR(static_cast<double>(h.pcm().size()) / 2, 12 * 44100.0, 44100 * 0.1);
}

TEST(NetworkPlayback, SeeksForwardIntoTheDownloadAndBackAfterIt) {
    LoopbackServer server;
    ScriptedReply whole = audio("long.mp3");
    Stall stall(server, whole, 20000);  // the forward seek lands beyond what has arrived
    server.setHandler(routes({{"/long.mp3", whole}}));
    EngineHarness h;
    // Set before the source so that it cannot miss the prepared note. It seeks, then starts, then
    // lets the download go on: the seek is asked for while its target has not arrived, and no
    // sound from the beginning gets into the PCM.
    h.log.hook = [&](int message, int, int) {
        if (message == kNotifyPrepared) {
            h.engine->seekTo(6000, 0);
            h.engine->start();
            stall.release->open();
        }
    };
    h.engine->setDataSourceAsync(server.url("/long.mp3").c_str(), 0);
    ASSERT_TRUE(h.log.waitForCount(kNotifyCompleted)) << ::testing::PrintToString(h.log.messages());
    // From 6000 ms to the end of a 12-second song leaves 6 seconds, 264600 frames, with a tenth of
    // a second of tolerance.
    EXPECT_NEAR(static_cast<double>(h.pcm().size()) / 2, 6 * 44100.0, 0.1 * 44100);
    // Drops the first run's sound so that the next count covers only the second: 12 seconds less
    // the one skipped is 11.
    h.clearPcm();
    ASSERT_EQ(h.engine->seekTo(1000, 0), 1000);
    h.engine->start();
    ASSERT_TRUE(h.log.waitForCount(kNotifyCompleted, 2));
    EXPECT_NEAR(static_cast<double>(h.pcm().size()) / 2, 11 * 44100.0, 0.1 * 44100);
    // The seek back after completion is served from what was already downloaded; a second request
    // would mean the song was fetched again.
    EXPECT_EQ(requestsFor(server, "/long.mp3"), 1);
}

TEST(NetworkPlayback, FollowsRedirects) {
    // Starts without a handler because the Location header needs the server's own URL, which is
    // known only once it exists.
    LoopbackServer server;
    ScriptedReply moved = reply(302, "");
    moved.headers.push_back("Location: " + server.url("/song.mp3"));
    server.setHandler(routes({{"/song.mp3", audio("tone.mp3")}, {"/old.mp3", moved}}));
    EngineHarness h;
    h.startWhenPrepared();
    h.engine->setDataSourceAsync(server.url("/old.mp3").c_str(), 0);
    ASSERT_TRUE(h.log.waitForCount(kNotifyCompleted))
        << ::testing::PrintToString(h.log.messages()) << h.log.notes().back().first;
    // Two replies arrive, the 302 and the 200, but the listener hears of a single first response.
    EXPECT_EQ(h.log.count(kNotifyFirstResponse), 1);
    EXPECT_EQ(requestsFor(server, "/song.mp3"), 1);
}

TEST(NetworkPlayback, HttpsVerifiesTheServer) {
    testsupport::TestCertificate certificate;
    LoopbackServer server(routes({{"/song.mp3", audio("tone.mp3")}}), &certificate);
    {
        // Self-signed and unknown to the system: refused.
        EngineHarness h;
        h.engine->setDataSourceAsync(server.url("/song.mp3").c_str(), 0);
        ASSERT_TRUE(h.log.waitForCount(kNotifyError));
        EXPECT_EQ(h.log.notes().back().first, kErrorNetwork);
        // The refusal comes during the TLS handshake, so no request, and with it no path, has
        // reached the server.
        EXPECT_EQ(requestsFor(server, "/song.mp3"), 0);
    }
    {
        // The same server and certificate, but this engine is given the certificate as its CA
        // file. Nothing else that matters to the connection changes, so trust alone decides the
        // outcome.
        EngineHarness h("fast", certificate.caFile());
        h.startWhenPrepared();
        h.engine->setDataSourceAsync(server.url("/song.mp3").c_str(), 0);
        ASSERT_TRUE(h.log.waitForCount(kNotifyCompleted)) << ::testing::PrintToString(h.log.messages());
        EXPECT_EQ(h.log.count(kNotifyError), 0);
    }
}

// The PCM of a whole song, decoded from the local file.
size_t wholeSongSamples(const std::string& file) {
    EngineHarness local;
    local.startWhenPrepared();
    local.engine->setDataSourceAsync(media(file).c_str(), 0);
    // Zero stands for a song that did not finish in time; the caller checks for it before
    // comparing.
    if (!local.log.waitForCount(kNotifyCompleted)) return 0;
    return local.pcm().size();
}

// How the first song from a server that keeps connections ends, and what the second one finds: the
// connection when the first went whole, a new one otherwise; either way the second plays whole.
TEST(NetworkPlayback, TheNextSongFromTheSameServerGoesOverTheKeptConnection) {
    // The three ways the first transfer can end: read to its last byte, abandoned while the server
    // holds it, or answered with an error.
    enum class FirstEnds { whole, stoppedMidDownload, errorPage };
    const struct {
        const char* name;
        FirstEnds first;
    } cases[] = {
        {"first song whole", FirstEnds::whole},
        {"first song stopped mid-download", FirstEnds::stoppedMidDownload},
        {"first song an error page", FirstEnds::errorPage},
    };
    // The reference comes from the local file, so an equal sample count shows that the network
    // song lost nothing and that nothing left over from the first reply got into it.
    const size_t expected = wholeSongSamples("tone.mp3");
    ASSERT_GT(expected, 0u);
    testsupport::TestCertificate certificate;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new server for each case, so that its connection count starts from nothing.
        LoopbackServer server({}, &certificate);
        server.setKeepAlive(true);
        ScriptedReply slow = audio("long.mp3");
        Stall stall(server, slow, 40000);
        server.setHandler(
            routes({{"/a.mp3", audio("tone.mp3")}, {"/b.mp3", audio("tone.mp3")}, {"/slow.mp3", slow}}));
        EngineHarness h("fast", certificate.caFile());
        h.startWhenPrepared();

        switch (c.first) {
            case FirstEnds::whole:
                h.engine->setDataSourceAsync(server.url("/a.mp3").c_str(), 0);
                ASSERT_TRUE(h.log.waitForCount(kNotifyCompleted))
                    << ::testing::PrintToString(h.log.messages());
                break;
            case FirstEnds::stoppedMidDownload:
                h.engine->setDataSourceAsync(server.url("/slow.mp3").c_str(), 0);
                // Waits until the server holds the reply, so the stop is sure to fall in the
                // middle of the body. The gate is not opened by this test.
                ASSERT_TRUE(stall.reached->wait(std::chrono::seconds(20)));
                h.engine->stop(0);
                break;
            case FirstEnds::errorPage:
                // This path is not in the table, so the handler answers 404.
                h.engine->setDataSourceAsync(server.url("/missing.mp3").c_str(), 0);
                ASSERT_TRUE(h.log.waitForCount(kNotifyError));
                break;
        }
        // Taken after the first song, because its ending decides them: the whole song has one
        // completion and the error page one error, and the second song is measured against these.
        const int errorsBefore = h.log.count(kNotifyError);
        const int completedBefore = h.log.count(kNotifyCompleted);
        h.clearPcm();
        h.engine->setDataSourceAsync(server.url("/b.mp3").c_str(), 0);
        ASSERT_TRUE(h.log.waitForCount(kNotifyCompleted, completedBefore + 1))
            << ::testing::PrintToString(h.log.messages());
        EXPECT_EQ(h.log.count(kNotifyError), errorsBefore);
        EXPECT_EQ(h.pcm().size(), expected);
        EXPECT_EQ(requestsFor(server, "/b.mp3"), 1);
        // One connection for two songs proves the reuse. The other endings assert only that the
        // second song plays whole, and leave the number of connections open.
        if (c.first == FirstEnds::whole) {
            EXPECT_EQ(server.connectionCount(), 1u);
        }
    }
}

// Another player of the process finds the connection a finished song left, as the next song does.
TEST(NetworkPlayback, AnotherPlayerFindsTheConnectionAFinishedSongLeft) {
    testsupport::TestCertificate certificate;
    LoopbackServer server(routes({{"/a.mp3", audio("tone.mp3")}}), &certificate);
    server.setKeepAlive(true);
    // The first harness is destroyed at the end of its turn, before the second is made, so the
    // connection has to outlive the player that opened it.
    for (int player = 0; player < 2; ++player) {
        EngineHarness h("fast", certificate.caFile());
        h.startWhenPrepared();
        h.engine->setDataSourceAsync(server.url("/a.mp3").c_str(), 0);
        ASSERT_TRUE(h.log.waitForCount(kNotifyCompleted)) << ::testing::PrintToString(h.log.messages());
    }
    // Two requests show that the second player did ask the server, and one connection that it did
    // so over the first player's.
    EXPECT_EQ(server.requestCount(), 2u);
    EXPECT_EQ(server.connectionCount(), 1u);
}

}  // namespace
