// The loopback service under load and bad clients: bounded memory for what it records and receives,
// bounded threads and connection times, refusals with a status instead of a crash or a spin, and log
// lines that a request cannot forge. Plain sockets on 127.0.0.1, so every byte is the test's own.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "LoopbackServer.h"
#include "TestCertificate.h"
#include "TestGateway.h"

extern "C" void __sanitizer_purge_allocator() __attribute__((weak));

using testsupport::LoopbackServer;
using testsupport::RecordedRequest;
using testsupport::ScriptedReply;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::chrono::seconds kBound{10};  // how long any wait on the service may take at most

// A socket connected to the service's port (the connection may still wait in its backlog).
int connectTo(uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ADD_FAILURE() << "connect: " << std::strerror(errno);
        if (fd >= 0) close(fd);
        return -1;
    }
    return fd;
}

bool sendAll(int fd, const std::string& data) {
    for (size_t at = 0; at < data.size();) {
        const long n = send(fd, data.data() + at, data.size() - at, MSG_NOSIGNAL);
        if (n <= 0) return false;
        at += static_cast<size_t>(n);
    }
    return true;
}

// What the service sends until it closes the connection; "" plus a failure when it keeps it past the bound.
// While waiting, a slow client sends one more byte of trickle every poll round.
std::string readToEnd(int fd, const std::string& trickle = "") {
    std::string got;
    size_t trickled = 0;
    const auto deadline = Clock::now() + kBound;
    while (Clock::now() < deadline) {
        pollfd pfd{fd, POLLIN, 0};
        if (poll(&pfd, 1, 50) == 0) {
            if (trickled < trickle.size()) (void)!send(fd, trickle.data() + trickled++, 1, MSG_NOSIGNAL);
            continue;
        }
        char buf[65536];
        const long n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return got;
        got.append(buf, static_cast<size_t>(n));
    }
    ADD_FAILURE() << "the service kept the connection open; it sent: " << got.substr(0, 200);
    return got;
}

std::string statusLine(const std::string& reply) { return reply.substr(0, reply.find("\r\n")); }

int connectTo(const LoopbackServer& server) { return connectTo(server.port()); }

std::string roundTrip(uint16_t port, const std::string& request) {
    const int fd = connectTo(port);
    if (fd < 0) return "";
    sendAll(fd, request);
    shutdown(fd, SHUT_WR);  // all sent: a service that refuses need not wait for more
    const std::string reply = readToEnd(fd);
    close(fd);
    return reply;
}

std::string roundTrip(const LoopbackServer& server, const std::string& request) {
    return roundTrip(server.port(), request);
}

long statusField(const char* name) {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind(name, 0) == 0) return std::stol(line.substr(std::strlen(name)));
    return -1;
}

// Resident memory in kB once the allocators gave back what is free (the sanitizer's quarantine included).
long residentKb() {
    if (__sanitizer_purge_allocator) __sanitizer_purge_allocator();
    malloc_trim(0);
    return statusField("VmRSS:");
}

size_t threadCount() {
    size_t n = 0;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (dirent* entry = readdir(dir))
            if (entry->d_name[0] != '.') ++n;
        closedir(dir);
    }
    return n;
}

struct BodyCase {
    const char* name;
    std::string head;
    size_t sent;  // body bytes the client sends behind the head
    const char* status;
};

class BodyLimit : public ::testing::TestWithParam<BodyCase> {};

// A body over the service's limit is refused from its announced length, before any of it is read, and
// what the client still sends is not taken for a request.
TEST_P(BodyLimit, RefusesWhatIsAnnouncedOverTheLimit) {
    const BodyCase& c = GetParam();
    LoopbackServer server;
    const std::string reply = roundTrip(server, c.head + std::string(c.sent, 'b'));
    EXPECT_EQ(statusLine(reply), c.status);
    EXPECT_EQ(reply.find("100 Continue"), std::string::npos) << "no invitation to send what is refused";
    EXPECT_EQ(server.requestCount(), 1u);
}

const size_t kLimit = LoopbackServer::Limits{}.maxBody;
INSTANTIATE_TEST_SUITE_P(
    Service, BodyLimit,
    ::testing::Values(
        BodyCase{"UnderTheLimit", "POST /u HTTP/1.1\r\nContent-Length: 1024\r\n\r\n", 1024,
                 "HTTP/1.1 200 OK"},
        BodyCase{"AtTheLimit", "POST /u HTTP/1.1\r\nContent-Length: " + std::to_string(kLimit) + "\r\n\r\n",
                 kLimit, "HTTP/1.1 200 OK"},
        BodyCase{"OneByteOver",
                 "POST /u HTTP/1.1\r\nContent-Length: " + std::to_string(kLimit + 1) + "\r\n\r\n", 65536,
                 "HTTP/1.1 413 Content Too Large"},
        BodyCase{"EightGiBAnnounced", "POST /u HTTP/1.1\r\nContent-Length: 8589934592\r\n\r\n", 65536,
                 "HTTP/1.1 413 Content Too Large"},
        BodyCase{"PastWhatANumberHolds",
                 "POST /u HTTP/1.1\r\nContent-Length: 99999999999999999999999999\r\n\r\n", 0,
                 "HTTP/1.1 413 Content Too Large"},
        BodyCase{"OverTheLimitAskingToContinue",
                 "PUT /u HTTP/1.1\r\nContent-Length: 1073741824\r\nExpect: 100-continue\r\n\r\n", 0,
                 "HTTP/1.1 413 Content Too Large"}),
    [](const ::testing::TestParamInfo<BodyCase>& info) { return std::string(info.param.name); });

// Bodies received at once share a budget: while one holds most of it, another that would pass it gets
// 503 at once, a smaller one still fits, and once the first is answered its room is free again.
TEST(BodyLimit, BodiesReceivedAtOnceShareABudget) {
    LoopbackServer::Limits limits;
    limits.maxBody = 1000;
    limits.bodiesAtOnce = 1500;
    LoopbackServer server({}, nullptr, limits);
    const int first = connectTo(server);
    ASSERT_GE(first, 0);
    sendAll(first, "PUT /first HTTP/1.1\r\nContent-Length: 1000\r\nExpect: 100-continue\r\n\r\n");
    // The invitation to send the body comes once the body has its room.
    std::string invited;
    for (const auto deadline = Clock::now() + kBound;
         invited.find("\r\n\r\n") == std::string::npos && Clock::now() < deadline;) {
        pollfd pfd{first, POLLIN, 0};
        char buf[256];
        if (poll(&pfd, 1, 50) == 1) {
            const long n = recv(first, buf, sizeof buf, 0);
            if (n <= 0) break;
            invited.append(buf, static_cast<size_t>(n));
        }
    }
    ASSERT_EQ(statusLine(invited), "HTTP/1.1 100 Continue");
    const std::string second =
        "PUT /second HTTP/1.1\r\nContent-Length: 1000\r\n\r\n" + std::string(1000, 's');
    EXPECT_EQ(statusLine(roundTrip(server, second)), "HTTP/1.1 503 Service Unavailable");
    EXPECT_EQ(statusLine(roundTrip(
                  server, "PUT /small HTTP/1.1\r\nContent-Length: 400\r\n\r\n" + std::string(400, 's'))),
              "HTTP/1.1 200 OK");
    sendAll(first, std::string(1000, 'f'));
    EXPECT_EQ(statusLine(readToEnd(first)), "HTTP/1.1 200 OK");
    close(first);
    EXPECT_EQ(statusLine(roundTrip(server, second)), "HTTP/1.1 200 OK");
}

// A head past the limit (a 2 MB header) gets its status line instead of a closed connection; one under it
// is served.
TEST(HeadLimit, AnswersAnOversizedHeadWith431) {
    LoopbackServer server;
    const std::string big = "GET /h HTTP/1.1\r\nX-Big: " + std::string(2 * 1000 * 1000, 'h') + "\r\n\r\n";
    EXPECT_EQ(statusLine(roundTrip(server, big)), "HTTP/1.1 431 Request Header Fields Too Large");
    const std::string fair = "GET /h HTTP/1.1\r\nX-Fair: " + std::string(16 * 1024, 'h') + "\r\n\r\n";
    EXPECT_EQ(statusLine(roundTrip(server, fair)), "HTTP/1.1 200 OK");
}

// Large bodies reach the handler whole but are not kept: after 40 bodies of 8 MiB the service holds
// little more than before.
TEST(RequestRecord, KeepsNoLargeBodyAfterItsReply) {
    std::atomic<size_t> handed{0};
    LoopbackServer server([&](const RecordedRequest& r) {
        handed += r.body.size();
        return ScriptedReply{};
    });
    const std::string body(8 << 20, 'x');
    const std::string head =
        "POST /upload HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    EXPECT_EQ(statusLine(roundTrip(server, head + body)), "HTTP/1.1 200 OK");  // a first, so that both counts
    const long before = residentKb();                                          // see the service's buffers
    constexpr int kBodies = 40;
    for (int i = 0; i < kBodies; ++i)
        ASSERT_EQ(statusLine(roundTrip(server, head + body)), "HTTP/1.1 200 OK");
    const long grown = residentKb() - before;
    EXPECT_EQ(handed.load(), (kBodies + 1) * body.size()) << "the handler saw every byte";
    EXPECT_LT(grown, 64 * 1024) << "kB grown after " << kBodies << " bodies of 8 MiB";
    const auto record = server.requests();
    ASSERT_EQ(record.size(), kBodies + 1u);
    EXPECT_EQ(record.back().body, "") << "a large body is not recorded";
    EXPECT_EQ(record.back().header("Content-Length"), std::to_string(body.size()));
}

// The record keeps the latest requests only, and still counts every one: a reader asking from a number
// it kept gets what is left, and where to ask from next.
TEST(RequestRecord, IsARingOfTheLatestRequests) {
    LoopbackServer server;
    server.setKeepAlive(true);
    constexpr size_t kRequests = 1500;
    std::string pipeline;
    for (size_t i = 0; i < kRequests; ++i)
        pipeline += "GET /r/" + std::to_string(i) + " HTTP/1.1\r\nHost: x\r\n\r\n";
    const int fd = connectTo(server);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(sendAll(fd, pipeline));
    shutdown(fd, SHUT_WR);
    readToEnd(fd);
    close(fd);
    ASSERT_TRUE(server.waitForRequests(kRequests));
    EXPECT_EQ(server.requestCount(), kRequests);
    const auto kept = server.requests();
    EXPECT_LE(kept.size(), LoopbackServer::Limits{}.recordedRequests);
    ASSERT_FALSE(kept.empty());
    EXPECT_EQ(kept.back().path, "/r/1499");
    size_t next = 0;
    const auto late = server.requestsFrom(kRequests - 2, &next);
    ASSERT_EQ(late.size(), 2u);
    EXPECT_EQ(late[0].path, "/r/1498");
    EXPECT_EQ(next, kRequests);
    const auto all = server.requestsFrom(0, &next);
    EXPECT_EQ(all.size(), kept.size()) << "what left the record is not returned";
    EXPECT_EQ(next, kRequests);
    EXPECT_TRUE(server.requestsFrom(kRequests, &next).empty());
    EXPECT_EQ(next, kRequests);
}

// Two hundred idle connections: the service serves up to its cap at once and answers the rest 503 at
// once, so its threads stay bounded.
TEST(ConnectionLimit, AnswersConnectionsOverTheCapWith503) {
    LoopbackServer server;
    const size_t cap = LoopbackServer::Limits{}.maxConnections;
    const size_t threadsBefore = threadCount();
    std::vector<int> clients;
    for (int i = 0; i < 200; ++i) clients.push_back(connectTo(server));
    // The last ones are over the cap whatever the order of accepting: wait for their answers.
    std::string last;
    for (size_t i = clients.size() - 1; i >= cap && i + 10 >= clients.size(); --i)
        last = readToEnd(clients[i]);
    EXPECT_EQ(statusLine(last), "HTTP/1.1 503 Service Unavailable");
    const size_t threadsDuring = threadCount();
    EXPECT_LE(threadsDuring, threadsBefore + cap + 1)
        << "threads: " << threadsBefore << " before, " << threadsDuring << " with 200 idle connections";
    for (int fd : clients) close(fd);
    // Served connections end when their clients leave; new clients are then served again.
    ASSERT_TRUE(server.waitForFinished(cap));
    EXPECT_EQ(statusLine(roundTrip(server, "GET /again HTTP/1.1\r\n\r\n")), "HTTP/1.1 200 OK");
    EXPECT_GE(server.refusedCount(), 200 - cap);
}

// No thread to be had for a connection: it is answered 503, and the service goes on to serve the next.
TEST(ConnectionLimit, AnswersWithoutAThreadWith503AndGoesOn) {
    LoopbackServer::Limits limits;
    std::atomic<int> starts{0};
    limits.startThread = [&](std::function<void()> body) {
        if (starts++ == 0)
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        return std::thread(std::move(body));
    };
    LoopbackServer server({}, nullptr, limits);
    EXPECT_EQ(statusLine(roundTrip(server, "GET /first HTTP/1.1\r\n\r\n")),
              "HTTP/1.1 503 Service Unavailable");
    EXPECT_EQ(statusLine(roundTrip(server, "GET /second HTTP/1.1\r\n\r\n")), "HTTP/1.1 200 OK");
    EXPECT_EQ(server.refusedCount(), 1u);
    EXPECT_EQ(server.requestCount(), 1u);
}

// Clients that hold a connection without finishing anything: silent after connecting, silent after a
// reply, trickling a head a byte at a time, silent in a TLS handshake. Each is closed after its time.
TEST(ConnectionTime, ClosesConnectionsThatTakeTooLong) {
    LoopbackServer::Limits limits;
    limits.idle = std::chrono::milliseconds(200);
    limits.request = std::chrono::milliseconds(500);
    limits.handshake = std::chrono::milliseconds(300);
    LoopbackServer plain({}, nullptr, limits);
    plain.setKeepAlive(true);

    int fd = connectTo(plain);
    EXPECT_EQ(readToEnd(fd), "") << "silent after connecting";
    close(fd);

    fd = connectTo(plain);
    sendAll(fd, "GET /kept HTTP/1.1\r\n\r\n");
    EXPECT_EQ(statusLine(readToEnd(fd)), "HTTP/1.1 200 OK") << "silent after a reply";
    close(fd);

    fd = connectTo(plain);
    sendAll(fd, "GET /slow HTTP/1.1\r\n");
    EXPECT_EQ(readToEnd(fd, "X-Slow: " + std::string(1000, 's')), "") << "trickling its head";
    close(fd);

    fd = connectTo(plain);
    sendAll(fd, "POST /slow HTTP/1.1\r\nContent-Length: 5000\r\n\r\n");
    EXPECT_EQ(readToEnd(fd, std::string(5000, 'b')), "") << "trickling its body";
    close(fd);
    EXPECT_EQ(plain.requestCount(), 1u);

    testsupport::TestCertificate certificate;
    LoopbackServer tls({}, &certificate, limits);
    fd = connectTo(tls);
    EXPECT_EQ(readToEnd(fd), "") << "silent in its handshake";
    close(fd);
    fd = connectTo(tls);
    sendAll(fd, std::string("\x16\x03\x01\x02\x00\x01", 6));  // the start of a ClientHello, then nothing
    EXPECT_EQ(readToEnd(fd), "") << "stopped in its handshake";
    close(fd);
    EXPECT_TRUE(tls.waitForFinished(2));
}

// Out of file descriptors, accepting fails; the service refuses each waiting client with 503 instead of
// retrying at once for as long as the shortage lasts, and serves again once descriptors are free.
TEST(ConnectionLimit, RefusesClientsWhileOutOfDescriptorsWithoutSpinning) {
    LoopbackServer server;
    constexpr int kClients = 5;
    std::vector<int> clients;
    for (int i = 0; i < kClients; ++i) clients.push_back(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    int highest = 0;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (dirent* entry = readdir(dir)) highest = std::max(highest, std::atoi(entry->d_name));
        closedir(dir);
    }
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit tight = saved;
    tight.rlim_cur = static_cast<rlim_t>(highest + 1);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
    std::vector<int> fillers;  // every number under the limit in use: the next descriptor cannot be made
    for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) fillers.push_back(fd);
    const int shortage = errno;

    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(server.port());
    std::vector<std::string> replies;
    for (int fd : clients) {
        if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) break;
        replies.push_back(readToEnd(fd));
    }
    const size_t failures = server.acceptFailures();

    for (int fd : fillers) close(fd);
    setrlimit(RLIMIT_NOFILE, &saved);
    for (int fd : clients) close(fd);
    EXPECT_EQ(shortage, EMFILE);
    ASSERT_EQ(replies.size(), size_t{kClients});
    for (const std::string& reply : replies) EXPECT_EQ(statusLine(reply), "HTTP/1.1 503 Service Unavailable");
    EXPECT_GE(failures, size_t{kClients});
    EXPECT_LE(failures, size_t{2 * kClients}) << "accepting was retried at once";
    EXPECT_EQ(statusLine(roundTrip(server, "GET /after HTTP/1.1\r\n\r\n")), "HTTP/1.1 200 OK");
}

// Request text in the service's log: a line end or other control character in a path cannot start a
// line of its own.
TEST(LogLine, EscapesControlCharactersOfARequest) {
    EXPECT_EQ(testsupport::printable("/index.html"), "/index.html");
    EXPECT_EQ(testsupport::printable("/a\ngateway forged\r\n"), "/a%0Agateway forged%0D%0A");
    EXPECT_EQ(testsupport::printable(std::string("/\x01\x1b[2J\x7f", 7)), "/%01%1B[2J%7F");
    EXPECT_EQ(testsupport::printable("/%0A"), "/%250A") << "an escape in the request reads apart from ours";
    EXPECT_EQ(testsupport::printable("/\xE6\xAD\x8C"), "/\xE6\xAD\x8C") << "UTF-8 stays as it is";
}

// The bundled service's gateway runs for as long as the user keeps it: it keeps only its latest calls,
// within a byte budget, and still numbers every call, so its log reader prints each call once.
TEST(GatewayRecord, AServiceThatRunsForLongKeepsOnlyItsLatestCalls) {
    testsupport::TestGateway gateway(testsupport::TestGateway::Transport::PlainHttp);
    const std::string host = gateway.host();
    const auto port = static_cast<uint16_t>(std::stoi(host.substr(host.rfind(':') + 1)));
    auto post = [&](size_t bytes) {
        const std::string head =
            "POST /gw/corvo.test.api/1.0/ HTTP/1.1\r\nConnection: close\r\nContent-Length: " +
            std::to_string(bytes) + "\r\n\r\n";
        return statusLine(roundTrip(port, head + std::string(bytes, 'd')));
    };

    gateway.keepRecentCalls(3, 1 << 20);
    for (int i = 0; i < 6; ++i) ASSERT_FALSE(post(400 << 10).empty()) << "call " << i;
    ASSERT_TRUE(gateway.waitForCalls(6)) << "every call is counted";
    EXPECT_EQ(gateway.calls().size(), 2u) << "three bodies of 400 KiB pass the 1 MiB budget";
    EXPECT_EQ(gateway.callsFrom(0).size(), 2u) << "what left the record is skipped";
    EXPECT_EQ(gateway.callsFrom(5).size(), 1u);
    EXPECT_TRUE(gateway.callsFrom(6).empty());
    EXPECT_LE(gateway.problems().size(), 3u);

    // Memory: 40 bodies of 4 MiB leave the gateway holding its budget (one body) at most; the bound
    // leaves room for a thread checker's shadow of what is held.
    gateway.keepRecentCalls(1000, 4 << 20);
    ASSERT_FALSE(post(4 << 20).empty());
    const long before = residentKb();
    for (int i = 0; i < 40; ++i) ASSERT_FALSE(post(4 << 20).empty()) << "call " << i;
    ASSERT_TRUE(gateway.waitForCalls(47));
    const long grown = residentKb() - before;
    EXPECT_LT(grown, 64 * 1024) << "kB grown after 40 gateway calls of 4 MiB";
}

}  // namespace
