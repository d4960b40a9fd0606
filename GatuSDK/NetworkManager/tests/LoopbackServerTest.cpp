// The loopback test service itself, spoken to over raw sockets: it must record and answer exact bytes, and
// stop cleanly whatever its connections are doing.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <string>
#include <thread>
#include <vector>

#include "LoopbackServer.h"

using testsupport::LoopbackServer;
using testsupport::RecordedRequest;
using testsupport::ScriptedReply;
using namespace std::chrono_literals;

namespace {

// Hands back a connected descriptor that the caller must close, or -1 when the connection is
// refused; on that path the socket is already closed here.
int connectTo(uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    // The receive bound keeps a silent service from hanging a test: after five seconds without
    // data recv returns -1, which ends the read loops below.
    timeval bound{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    return fd;
}

// Sends the bytes and reads until the service closes the connection.
std::string exchange(uint16_t port, const std::string& request) {
    const int fd = connectTo(port);
    // This marker differs from an empty answer, so a refused connection can't pass for one that
    // was accepted and then closed without a reply.
    if (fd < 0) return "<no connection>";
    // With MSG_NOSIGNAL a send to an already closed peer returns an error; otherwise SIGPIPE could
    // end the whole test process.
    send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string answer;
    char buf[4096];
    // Zero means the peer closed, a negative value means a timeout or a reset. Both end the loop,
    // and whatever arrived until then is the answer.
    long n;
    while ((n = recv(fd, buf, sizeof buf, 0)) > 0) answer.append(buf, static_cast<size_t>(n));
    close(fd);
    return answer;
}

// Unpacks one gzip stream in a single call. The output buffer is fixed at 64 KiB, so a longer text
// would come back cut off at that size.
std::string gunzip(const std::string& data) {
    z_stream zs{};
    // 15 is the largest window size, and adding 16 makes zlib expect a gzip header and trailer in
    // place of its own wrapper.
    inflateInit2(&zs, 15 + 16);
    std::string out(64 * 1024, '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    inflate(&zs, Z_FINISH);
    // total_out is the number of bytes really written; without this the result would keep the zero
    // padding of the buffer.
    out.resize(zs.total_out);
    inflateEnd(&zs);
    return out;
}

}  // namespace

TEST(LoopbackServerTest, RecordsHeaderLinesInOrderWithTheirExactSpellingAndTheBody) {
    LoopbackServer server;
    const std::string head =
        "POST /gw/api/1.0/?&type=rawjson HTTP/1.1\r\n"
        "Host: 127.0.0.1\r\n"
        "x-b:2\r\n"
        "X-A:  spaced \r\n"
        "x-b:again\r\n"
        "Content-Length: 9\r\n"
        "\r\n";
    const std::string answer = exchange(server.port(), head + "data=%7B%7D");
    // Searching backwards from position 0 can only match at the very start, so this is a prefix
    // test.
    EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << answer;
    ASSERT_EQ(server.requestCount(), 1u);
    const RecordedRequest r = server.requests()[0];
    EXPECT_EQ(r.method, "POST");
    // The target is split at its first question mark, which belongs to neither part:
    // "/gw/api/1.0/?&type=rawjson" leaves a query that still begins with "&".
    EXPECT_EQ(r.path, "/gw/api/1.0/");
    EXPECT_EQ(r.query, "&type=rawjson");
    EXPECT_EQ(r.version, "HTTP/1.1");
    // The recorded lines keep order, letter case, inner blanks and duplicates. The lookup below is
    // looser: it ignores the case of the name and trims the value, so "X-A:  spaced " is found as
    // "spaced".
    EXPECT_EQ(r.headerLines, (std::vector<std::string>{"Host: 127.0.0.1", "x-b:2", "X-A:  spaced ",
                                                       "x-b:again", "Content-Length: 9"}));
    EXPECT_EQ(r.header("x-a"), "spaced");
    EXPECT_EQ(r.header("X-B"), "2");  // the first of duplicates
    EXPECT_FALSE(r.hasHeader("x-c"));
    EXPECT_EQ(r.body, "data=%7B%7D");
    EXPECT_EQ(r.rawHead, head);
}

TEST(LoopbackServerTest, AnswersWithScriptedBytes) {
    struct Case {
        const char* name;
        ScriptedReply reply;
        std::string expected;  // the whole answer, or its head when gzip is checked separately
    };
    // A raw head goes out as written, and the expected bytes show that no Content-Length or
    // Connection line is added to it.
    ScriptedReply raw;
    raw.rawHead = "HTTP/1.1 412 Whatever\r\nx-retcode: FAIL_SYS_X\r\nx-systime:1500000000\r\n\r\n";
    raw.body = "{}";
    ScriptedReply chunked = ScriptedReply::text(200, "abcdefghij");
    chunked.chunked = true;
    // Ten characters in pieces of 4 give chunks of 4, 4 and 2, followed by the chunk of length 0
    // that ends the body.
    chunked.chunkSize = 4;
    ScriptedReply closed;
    closed.closeWithoutReply = true;
    const Case cases[] = {
        {"plain", ScriptedReply::text(404, "gone", {"GATU-XETag: e1"}),
         "HTTP/1.1 404 Not Found\r\nGATU-XETag: e1\r\nContent-Length: 4\r\nConnection: close\r\n\r\ngone"},
        {"raw", raw, "HTTP/1.1 412 Whatever\r\nx-retcode: FAIL_SYS_X\r\nx-systime:1500000000\r\n\r\n{}"},
        {"chunked", chunked,
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: "
         "close\r\n\r\n4\r\nabcd\r\n4\r\nefgh\r\n2\r\nij\r\n0\r\n\r\n"},
        {"redirect", ScriptedReply::redirect("/elsewhere"),
         "HTTP/1.1 302 Found\r\nLocation: /elsewhere\r\nContent-Length: 5\r\nConnection: close\r\n\r\nmoved"},
        {"closed", closed, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own server, which is gone before the loop moves on, so the handler's
        // reference to c stays valid for as long as it can be called.
        LoopbackServer server([&](const RecordedRequest&) { return c.reply; });
        EXPECT_EQ(exchange(server.port(), "GET / HTTP/1.1\r\nHost: x\r\n\r\n"), c.expected);
    }

    LoopbackServer zipped([](const RecordedRequest&) {
        // Compressed bytes may differ between zlib builds, so this reply is checked by unpacking
        // it and not by comparing the whole answer.
        ScriptedReply reply = ScriptedReply::text(200, std::string(3000, 'q'));
        reply.gzip = true;
        return reply;
    });
    const std::string answer = exchange(zipped.port(), "GET / HTTP/1.1\r\n\r\n");
    // The first blank line ends the head; adding its 4 characters gives the start of the
    // compressed body.
    const size_t bodyAt = answer.find("\r\n\r\n") + 4;
    EXPECT_NE(answer.find("Content-Encoding: gzip\r\n"), std::string::npos);
    EXPECT_EQ(gunzip(answer.substr(bodyAt)), std::string(3000, 'q'));
}

TEST(LoopbackServerTest, ServesRangesOrTheWholeFile) {
    const std::string content = "0123456789";
    RecordedRequest ranged;
    // An open-ended range runs to the last byte: from offset 4 of 10 bytes that is 4 to 9, six
    // bytes, reported as "4-9/10".
    ranged.headerLines = {"Range: bytes=4-"};
    const ScriptedReply partial = ScriptedReply::file(ranged, content, {"Accept-Ranges: bytes"}, true);
    EXPECT_EQ(partial.status, 206);
    EXPECT_EQ(partial.body, "456789");
    EXPECT_EQ(partial.headers,
              (std::vector<std::string>{"Accept-Ranges: bytes", "Content-Range: bytes 4-9/10"}));
    // With the last argument false the Range line is ignored and the full content is served.
    EXPECT_EQ(ScriptedReply::file(ranged, content, {}, false).body, content);
    // Offsets end at 9, so a start of 10, equal to the length, already lies outside the file and
    // can't be satisfied.
    ranged.headerLines = {"Range: bytes=10-"};
    EXPECT_EQ(ScriptedReply::file(ranged, content, {}, true).status, 416);
}

TEST(LoopbackServerTest, StallsMidBodyUntilReleasedAndStopsWithHeldConnections) {
    // Held by pointer so that the test can destroy the server at a chosen moment, while clients
    // are still waiting on it.
    auto server = std::make_unique<LoopbackServer>();
    auto release = server->makeGate();
    auto held = server->makeGate();
    auto reached = std::make_shared<testsupport::Gate>();
    server->setHandler([&](const RecordedRequest& r) {
        ScriptedReply reply = ScriptedReply::text(200, "0123456789");
        if (r.path == "/stall") {
            // Three body bytes, "012", go out before the reply waits for the release gate; the
            // second gate reports that this point was reached.
            reply.stallAfter = 3;
            reply.stallGate = release;
            reply.stallReached = reached;
        } else {
            reply.hold = held;
        }
        return reply;
    });
    const int stalled = connectTo(server->port());
    const std::string req = "GET /stall HTTP/1.1\r\n\r\n";
    send(stalled, req.data(), req.size(), MSG_NOSIGNAL);
    std::string got;
    char buf[256];
    // TCP may split the head and the body anywhere, so pieces are gathered until the three bytes
    // show up.
    while (got.find("012") == std::string::npos) {
        const long n = recv(stalled, buf, sizeof buf, 0);
        ASSERT_GT(n, 0);
        got.append(buf, static_cast<size_t>(n));
    }
    // The answer must end exactly there: a fourth body byte would mean that the stall came too
    // late.
    EXPECT_EQ(got.substr(got.size() - 3), "012");
    // The service tells the test it is holding, before anything releases it.
    EXPECT_TRUE(reached->wait(5s));
    release->open();
    long n;
    while ((n = recv(stalled, buf, sizeof buf, 0)) > 0) got.append(buf, static_cast<size_t>(n));
    EXPECT_EQ(got.substr(got.find("\r\n\r\n") + 4), "0123456789");
    close(stalled);

    // Several clients held at once; stopping ends them all without waiting for the gate's bound.
    std::vector<std::thread> clients;
    // Sized before the threads start, so each can write its own element without a lock and without
    // the storage moving.
    std::vector<std::string> answers(4);
    for (size_t i = 0; i < answers.size(); ++i)
        clients.emplace_back([&, i] { answers[i] = exchange(server->port(), "GET /held HTTP/1.1\r\n\r\n"); });
    // The earlier stalled request counts too: 1 + 4 = 5. Once all are recorded, each client has
    // also finished reading the server pointer that reset() is about to clear.
    ASSERT_TRUE(server->waitForRequests(5));
    const auto start = std::chrono::steady_clock::now();
    server.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    for (auto& c : clients) c.join();
    // Empty means connected but closed without a single reply byte; a failed connection would have
    // left the marker text.
    for (const auto& a : answers) EXPECT_EQ(a, "");
}
