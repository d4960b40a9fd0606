// The local service on its own: the byte ranges it answers, HEAD answered with the head of its GET alone,
// the catalogue it reads, and the demo's pages and songs fetched over TLS as the client fetches them
// (libcurl, verified against the service's CA file).
#include <arpa/inet.h>
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <rapidjson/document.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "Catalogue.h"
#include "DemoService.h"
#include "FileRoutes.h"
#include "LoopbackServer.h"
#include "ScriptedReply.h"
#include "TempDir.h"
#include "TestPaths.h"

using testsupport::Catalogue;
using testsupport::CatalogueSong;
using testsupport::DemoService;
using testsupport::RecordedRequest;
using testsupport::ScriptedReply;

namespace {

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

std::string contentRange(const ScriptedReply& reply) {
    for (const std::string& line : reply.headers)
        if (line.rfind("Content-Range: ", 0) == 0) return line.substr(15);
    return "";
}

struct RangeCase {
    const char* name;
    const char* range;
    int status;
    const char* body;
    const char* contentRange;
};

void PrintTo(const RangeCase& c, std::ostream* os) { *os << c.name; }

class Ranges : public ::testing::TestWithParam<RangeCase> {};

// A ten-byte file asked for in every form of a single range, in ranges it cannot satisfy (416), and in
// fields that cannot be read, which are ignored (200, the whole file).
TEST_P(Ranges, AnswerTheRangeAsked) {
    const RangeCase& c = GetParam();
    RecordedRequest request;
    if (*c.range) request.headerLines = {std::string("Range: ") + c.range};
    const ScriptedReply reply = ScriptedReply::file(request, "0123456789", {}, true);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.body, c.body);
    EXPECT_EQ(contentRange(reply), c.contentRange);
}

INSTANTIATE_TEST_SUITE_P(
    File, Ranges,
    ::testing::Values(RangeCase{"None", "", 200, "0123456789", ""},
                      RangeCase{"From", "bytes=4-", 206, "456789", "bytes 4-9/10"},
                      RangeCase{"Closed", "bytes=2-5", 206, "2345", "bytes 2-5/10"},
                      RangeCase{"ClosedPastTheEnd", "bytes=8-20", 206, "89", "bytes 8-9/10"},
                      RangeCase{"Suffix", "bytes=-3", 206, "789", "bytes 7-9/10"},
                      RangeCase{"SuffixLongerThanTheFile", "bytes=-30", 206, "0123456789", "bytes 0-9/10"},
                      RangeCase{"UnitInCapitals", "BYTES=2-5", 206, "2345", "bytes 2-5/10"},
                      RangeCase{"OneOfAListHoldsBytes", "bytes=20-30,2-5", 206, "2345", "bytes 2-5/10"},
                      RangeCase{"PastTheEnd", "bytes=10-", 416, "", "bytes */10"},
                      RangeCase{"EmptySuffix", "bytes=-0", 416, "", "bytes */10"},
                      RangeCase{"Reversed", "bytes=5-2", 200, "0123456789", ""},
                      RangeCase{"NotANumber", "bytes=a-", 200, "0123456789", ""},
                      RangeCase{"NoDash", "bytes=3", 200, "0123456789", ""},
                      RangeCase{"Empty", "bytes=-", 200, "0123456789", ""},
                      RangeCase{"AnotherUnit", "items=2-5", 200, "0123456789", ""}),
    [](const ::testing::TestParamInfo<RangeCase>& info) { return std::string(info.param.name); });

// Files served from a table, each way the table can send them, asked on one kept connection: first with
// HEAD, then with GET (and the same range). The HEAD's answer is exactly the GET's head, and the GET's
// answer follows it on the same connection, where a body sent after the HEAD would stand instead.
struct HeadCase {
    const char* name;
    const char* path;   // "/file" is the table's one file
    const char* range;  // "" for none
    void (*shape)(testsupport::FileRoutes::Route& route);
};

void PrintTo(const HeadCase& c, std::ostream* os) { *os << c.name; }

class HeadOnAKeptConnection : public ::testing::TestWithParam<HeadCase> {};

int openConnection(uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return fd;
    ADD_FAILURE() << "connect: " << std::strerror(errno);
    if (fd >= 0) close(fd);
    return -1;
}

// Everything the service sends until it closes the connection, within a bound.
std::string exchange(uint16_t port, const std::string& requests) {
    const int fd = openConnection(port);
    if (fd < 0) return "";
    for (size_t at = 0; at < requests.size();) {
        const long n = send(fd, requests.data() + at, requests.size() - at, MSG_NOSIGNAL);
        if (n <= 0) break;
        at += static_cast<size_t>(n);
    }
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd pfd{fd, POLLIN, 0};
        if (poll(&pfd, 1, 100) == 0) continue;
        char buf[65536];
        const long n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        got.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    return got;
}

// The head's lines but "Connection: close", which only the last answer on the connection carries.
std::string withoutConnectionLine(std::string head) {
    const std::string line = "Connection: close\r\n";
    if (const size_t at = head.find(line); at != std::string::npos) head.erase(at, line.size());
    return head;
}

TEST_P(HeadOnAKeptConnection, AnswersWithTheHeadOfItsGetAlone) {
    const HeadCase& c = GetParam();
    testsupport::FileRoutes routes;
    testsupport::FileRoutes::Route route;
    route.content = std::string(5000, 'x') + "the end";
    route.shape.headers = {"Content-Type: text/plain"};
    if (c.shape) c.shape(route);
    routes.add("/file", route);
    testsupport::LoopbackServer server(routes.handler());
    server.setKeepAlive(true);
    const std::string path = c.path;
    const std::string range = *c.range ? std::string("Range: ") + c.range + "\r\n" : "";

    const std::string alone = exchange(
        server.port(), "GET " + path + " HTTP/1.1\r\nHost: x\r\n" + range + "Connection: close\r\n\r\n");
    const size_t getHeadEnd = alone.find("\r\n\r\n");
    ASSERT_NE(getHeadEnd, std::string::npos) << alone;
    const std::string getHead = alone.substr(0, getHeadEnd + 4);

    const std::string both =
        exchange(server.port(), "HEAD " + path + " HTTP/1.1\r\nHost: x\r\n" + range + "\r\nGET " + path +
                                    " HTTP/1.1\r\nHost: x\r\n" + range + "Connection: close\r\n\r\n");
    const size_t headEnd = both.find("\r\n\r\n");
    ASSERT_NE(headEnd, std::string::npos) << both;
    EXPECT_EQ(both.substr(0, headEnd + 4), withoutConnectionLine(getHead));
    EXPECT_EQ(both.substr(headEnd + 4), alone) << "what follows the HEAD's head is the GET's whole answer";
    ASSERT_EQ(server.requestCount(), 3u);
    EXPECT_EQ(server.requests()[1].method, "HEAD") << "recorded as it came";
}

INSTANTIATE_TEST_SUITE_P(
    Routes, HeadOnAKeptConnection,
    ::testing::Values(
        HeadCase{"whole file", "/file", "", nullptr},
        HeadCase{"part of a file", "/file", "bytes=100-199", nullptr},
        HeadCase{"range past the end", "/file", "bytes=90000-", nullptr},
        HeadCase{"range ignored", "/file", "bytes=100-199",
                 [](testsupport::FileRoutes::Route& r) { r.honourRange = false; }},
        HeadCase{"gzip", "/file", "", [](testsupport::FileRoutes::Route& r) { r.shape.gzip = true; }},
        HeadCase{"chunked", "/file", "", [](testsupport::FileRoutes::Route& r) { r.shape.chunked = true; }},
        HeadCase{"error status", "/file", "",
                 [](testsupport::FileRoutes::Route& r) { r.shape.status = 403; }},
        HeadCase{"slow body", "/file", "",
                 [](testsupport::FileRoutes::Route& r) {
                     r.shape.pieceSize = 1000;
                     r.shape.pieceDelay = std::chrono::milliseconds(5);
                 }},
        HeadCase{"unknown path", "/other", "", nullptr}),
    [](const ::testing::TestParamInfo<HeadCase>& info) {
        std::string name = info.param.name;
        for (char& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return name;
    });

// The catalogue file as the service reads it: songs without their sound file are left out, a line that
// is not a song is refused as a whole, and a search matches every word in title, artist or album.
TEST(CatalogueTest, ReadsSongsWithTheirFilesAndSearchesEveryWord) {
    testsupport::TempDir folder;
    std::ofstream(folder / "1.mp3") << "a";
    std::ofstream(folder / "2.mp3") << "b";
    std::ofstream(folder / "songs.tsv") << "# comment\n"
                                        << "1\tHarbour Lights\t7\tMira Dale\t9\tCoastline\t40\tsrc\n"
                                        << "2\tLow Tide\t7\tMira Dale\t9\tCoastline\t36\tsrc\n"
                                        << "3\tNo File\t7\tMira Dale\t9\tCoastline\t36\tsrc\n";
    Catalogue catalogue;
    std::string error;
    ASSERT_TRUE(catalogue.load((folder / "songs.tsv").string(), folder.path().string(), error)) << error;
    ASSERT_EQ(catalogue.songs().size(), 2u);
    EXPECT_EQ(catalogue.find("2")->title, "Low Tide");
    EXPECT_EQ(catalogue.find("3"), nullptr);
    EXPECT_EQ(catalogue.search("mira").size(), 2u);
    EXPECT_EQ(catalogue.search("MIRA tide").size(), 1u);
    EXPECT_EQ(catalogue.search("coast harbour").size(), 1u);
    EXPECT_EQ(catalogue.search("nothing").size(), 0u);
    EXPECT_EQ(catalogue.search("  ").size(), 2u);

    // Ids name files: one that is not a number refuses the catalogue.
    std::ofstream(folder / "bad.tsv") << "../1\tT\t7\tA\t9\tB\t40\tsrc\n";
    EXPECT_FALSE(catalogue.load((folder / "bad.tsv").string(), folder.path().string(), error));
    EXPECT_NE(error.find("not a number"), std::string::npos) << error;
    EXPECT_FALSE(catalogue.load((folder / "missing.tsv").string(), folder.path().string(), error));
}

// What a client gets from the demo over TLS: the pages, the catalogue pointing at the service's own
// files, a song's bytes in the range asked for, and nothing for a path outside the table.
class DemoServiceTest : public ::testing::Test {
protected:
    struct Answer {
        long status = 0;
        std::string body;
        std::vector<std::string> headers;  // the head's lines but the status line, without line ends
        std::string header(const std::string& name) const {
            for (const std::string& line : headers)
                if (strncasecmp(line.c_str(), (name + ":").c_str(), name.size() + 1) == 0)
                    return line.substr(line.find_first_not_of(' ', name.size() + 1));
            return "";
        }
    };
    // The service's answer to a GET of the path (a page server's path, or a full address); with head, to
    // a HEAD. A HEAD is sent as a plain method whose answer curl reads as it would a GET's, so that a
    // body sent after the head is read as one: the head announces the GET's length, and the service's
    // closing the connection without it is what curl reports as a partial transfer.
    Answer get(const std::string& path, const std::string& range = "", bool head = false) {
        return fetch(path, range.empty() ? std::vector<std::string>{} : std::vector{"Range: bytes=" + range},
                     head);
    }
    // The same with these header lines, sent as written.
    Answer fetch(const std::string& path, const std::vector<std::string>& lines, bool head = false) {
        Answer answer;
        CURL* curl = curl_easy_init();
        const std::string url = path.rfind("https://", 0) == 0 ? path : demo.service().pageHost() + path;
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_CAINFO, demo.service().caFile().c_str());
        curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);
        curl_slist* sent = nullptr;
        for (const std::string& line : lines) sent = curl_slist_append(sent, line.c_str());
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, sent);
        if (head) curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "HEAD");
        curl_easy_setopt(curl, CURLOPT_TIMEOUT, 20L);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer.body);
        curl_easy_setopt(
            curl, CURLOPT_WRITEFUNCTION, +[](char* data, size_t size, size_t count, void* out) {
                static_cast<std::string*>(out)->append(data, size * count);
                return size * count;
            });
        curl_easy_setopt(curl, CURLOPT_HEADERDATA, &answer.headers);
        curl_easy_setopt(
            curl, CURLOPT_HEADERFUNCTION, +[](char* data, size_t size, size_t count, void* out) {
                std::string line(data, size * count);
                while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
                if (!line.empty() && line.rfind("HTTP/", 0) != 0)
                    static_cast<std::vector<std::string>*>(out)->push_back(line);
                return size * count;
            });
        const CURLcode result = curl_easy_perform(curl);
        const bool announcedBodyMissing = head && result == CURLE_PARTIAL_FILE;
        EXPECT_TRUE(result == CURLE_OK || announcedBodyMissing) << url << ": " << curl_easy_strerror(result);
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
        curl_easy_cleanup(curl);
        curl_slist_free_all(sent);
        return answer;
    }

    DemoService demo{DemoService::Options{}};
};

TEST_F(DemoServiceTest, ServesPagesCatalogueAndSongRanges) {
    // Every address of the URL table has its page.
    for (const char* page :
         {"discover", "songlist", "rank", "local", "recent", "mycollect", "buy", "listdetail", "comment",
          "artist", "search", "album", "listedit", "listcreate"}) {
        const Answer answer = get(std::string("/pc/") + page + ".html");
        EXPECT_EQ(answer.status, 200) << page;
        EXPECT_NE(answer.body.find("corvo.js"), std::string::npos) << page;
    }
    const Answer catalogue = get("/pc/data/catalogue.json");
    ASSERT_EQ(catalogue.status, 200);
    const std::string firstFile = demo.mediaBase() + "/" + demo.catalogue().songs().front().songId + ".mp3";
    EXPECT_NE(catalogue.body.find("\"listenFile\":\"" + firstFile + "\""), std::string::npos)
        << catalogue.body;

    const std::string song = readFile(corvo::testpaths::binaryPath(CORVO_SERVICE_MEDIA_REL) + "/" +
                                      demo.catalogue().songs().front().songId + ".mp3");
    ASSERT_GT(song.size(), 20000u);
    const std::string path = "/media/" + demo.catalogue().songs().front().songId + ".mp3";
    const Answer whole = get(path);
    EXPECT_EQ(whole.status, 200);
    EXPECT_EQ(whole.body, song);
    const Answer middle = get(path, "10000-19999");
    EXPECT_EQ(middle.status, 206);
    EXPECT_EQ(middle.body, song.substr(10000, 10000));
    const Answer tail = get(path, std::to_string(song.size() - 100) + "-");
    EXPECT_EQ(tail.status, 206);
    EXPECT_EQ(tail.body, song.substr(song.size() - 100));

    // Only the table's paths: a path that climbs out of the page folder finds nothing.
    EXPECT_EQ(get("/pc/../../service/fixtures/signing.key").status, 404);
    EXPECT_EQ(get("/media/../catalogue/songs.tsv").status, 404);
    EXPECT_EQ(get("/pc/nothing.html").status, 404);
}

// The parts of a multipart/byteranges body, as (Content-Type, Content-Range, bytes); empty when the body
// is not one made with that boundary.
std::vector<std::array<std::string, 3>> byteRangeParts(const std::string& body, const std::string& boundary) {
    std::vector<std::array<std::string, 3>> parts;
    const std::string delimiter = "--" + boundary;
    size_t at = 0;
    for (;;) {
        if (body.compare(at, delimiter.size(), delimiter) != 0) return {};
        at += delimiter.size();
        if (body.compare(at, 4, "--\r\n") == 0 && at + 4 == body.size()) return parts;
        if (body.compare(at, 2, "\r\n") != 0) return {};
        const size_t headEnd = body.find("\r\n\r\n", at);
        if (headEnd == std::string::npos) return {};
        std::array<std::string, 3> part;
        std::istringstream head(body.substr(at + 2, headEnd - at - 2));
        for (std::string line; std::getline(head, line);) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (line.rfind("Content-Type: ", 0) == 0) part[0] = line.substr(14);
            if (line.rfind("Content-Range: ", 0) == 0) part[1] = line.substr(15);
        }
        // The bytes run to the line end before the next delimiter, whose length the range tells.
        const std::string& range = part[1];
        const size_t dash = range.find('-'), slash = range.find('/');
        if (range.rfind("bytes ", 0) != 0 || dash == std::string::npos || slash == std::string::npos)
            return {};
        const size_t first = std::stoul(range.substr(6, dash - 6));
        const size_t last = std::stoul(range.substr(dash + 1, slash - dash - 1));
        at = headEnd + 4;
        part[2] = body.substr(at, last - first + 1);
        at += last - first + 1;
        if (body.compare(at, 2, "\r\n") != 0) return {};
        at += 2;
        parts.push_back(std::move(part));
    }
}

// A song asked for with Range fields over TLS, as a client would send them: a range the service can
// read is answered with exactly the bytes asked, several ranges with a multipart body of those parts in
// the order asked (or the whole song when they overlap), a field it cannot read is ignored (200, the
// whole song), and ranges past the song's end get 416 with its length. Never part of what was asked.
TEST_F(DemoServiceTest, SongRangesAreAnsweredAsHttpSemanticsAsk) {
    const CatalogueSong& first = demo.catalogue().songs().front();
    const std::string song =
        readFile(corvo::testpaths::binaryPath(CORVO_SERVICE_MEDIA_REL) + "/" + first.songId + ".mp3");
    ASSERT_GT(song.size(), 5000u);
    const std::string path = "/media/" + first.songId + ".mp3";
    const std::string length = std::to_string(song.size());
    const std::string tail = std::to_string(song.size() - 100) + "-" + std::to_string(song.size() - 1);
    // What came back, in a few words: "200 the whole song", "206 a-b" (one part), "206 parts a-b, c-d"
    // (multipart/byteranges), "416 */length"; anything else (a part whose bytes or head are not the
    // song's) says what was wrong.
    const auto told = [&](const Answer& got) -> std::string {
        const auto part = [&](const std::string& range, const std::string& bytes) -> std::string {
            const size_t dash = range.find('-'), slash = range.find('/');
            if (range.rfind("bytes ", 0) != 0 || dash == std::string::npos || slash == std::string::npos ||
                range.substr(slash + 1) != length)
                return "a part with Content-Range \"" + range + "\"";
            const size_t from = std::stoul(range.substr(6, dash - 6));
            const size_t to = std::stoul(range.substr(dash + 1, slash - dash - 1));
            if (to < from || to >= song.size() || bytes != song.substr(from, to - from + 1))
                return "a part " + range.substr(6, slash - 6) + " whose bytes are not the song's";
            return range.substr(6, slash - 6);
        };
        const std::string type = got.header("Content-Type");
        const std::string multipart = "multipart/byteranges; boundary=";
        switch (got.status) {
            case 200:
                return got.body == song && got.header("Content-Range").empty() ? "200 the whole song"
                                                                               : "200 not the whole song";
            case 416:
                return "416 " + got.header("Content-Range")
                                    .substr(std::min<size_t>(6, got.header("Content-Range").size()));
            case 206:
                if (type == "audio/mpeg") return "206 " + part(got.header("Content-Range"), got.body);
                if (type.rfind(multipart, 0) == 0 && got.header("Content-Range").empty()) {
                    std::string parts;
                    for (const auto& [partType, range, bytes] :
                         byteRangeParts(got.body, type.substr(multipart.size())))
                        parts +=
                            (parts.empty() ? "" : ", ") +
                            (partType == "audio/mpeg" ? part(range, bytes) : "a part of type " + partType);
                    return "206 parts " + parts;
                }
                return "206 of type " + type;
            default:
                return std::to_string(got.status);
        }
    };
    struct Case {
        const char* name;
        std::vector<std::string> fields;
        std::string answer;
    };
    const std::vector<Case> cases = {
        {"one range", {"Range: bytes=100-199"}, "206 100-199"},
        {"the unit in capitals", {"Range: BYTES=100-199"}, "206 100-199"},
        {"the unit in mixed case, a suffix", {"Range: Bytes=-100"}, "206 " + tail},
        {"a last position past any length",
         {"Range: bytes=0-99999999999999999999999"},
         "206 0-" + std::to_string(song.size() - 1)},
        {"a list of one range and empty elements", {"Range: bytes=,100-199,"}, "206 100-199"},
        {"two ranges", {"Range: bytes=0-99,1000-1099"}, "206 parts 0-99, 1000-1099"},
        {"three ranges out of order, blanks around the commas",
         {"Range: bytes=1000-1099 , 0-99,\t-100"},
         "206 parts 1000-1099, 0-99, " + tail},
        {"two ranges, one past the end", {"Range: bytes=99999999-,100-199"}, "206 100-199"},
        {"overlapping ranges", {"Range: bytes=0-199,100-299"}, "200 the whole song"},
        {"not a number", {"Range: bytes=a-"}, "200 the whole song"},
        {"no dash", {"Range: bytes=3"}, "200 the whole song"},
        {"a dash alone", {"Range: bytes=-"}, "200 the whole song"},
        {"a last position before the first", {"Range: bytes=500-200"}, "200 the whole song"},
        {"no unit", {"Range: 0-99"}, "200 the whole song"},
        {"another unit", {"Range: items=0-99"}, "200 the whole song"},
        {"a blank before the equals sign", {"Range: bytes =0-99"}, "200 the whole song"},
        {"a good range beside a bad one", {"Range: bytes=0-99,x-y"}, "200 the whole song"},
        {"two Range fields", {"Range: bytes=0-99", "Range: bytes=200-299"}, "200 the whole song"},
        {"past the end", {"Range: bytes=" + length + "-"}, "416 */" + length},
        {"an empty suffix", {"Range: bytes=-0"}, "416 */" + length},
    };
    for (const Case& c : cases) EXPECT_EQ(told(fetch(path, c.fields)), c.answer) << c.name;
}

// A HEAD of any of the service's addresses (pages, data, songs whole and in part, covers, a missing
// file, a QR picture, a stored object) gets the head of the GET it stands for, with the same status,
// length, range and type, and no body.
TEST_F(DemoServiceTest, HeadGivesTheHeadOfItsGetAndNoBody) {
    const CatalogueSong& song = demo.catalogue().songs().front();
    const std::string qr =
        demo.service().qr().server().url("/qrcode?u=https%3A%2F%2Fexample.invalid%2Fx&w=4");
    struct Case {
        std::string name, path, range;
    };
    const std::vector<Case> cases = {
        {"page", "/pc/discover.html", ""},
        {"data", "/pc/data/catalogue.json", ""},
        {"song", "/media/" + song.songId + ".mp3", ""},
        {"song part", "/media/" + song.songId + ".mp3", "10000-19999"},
        {"song tail", "/media/" + song.songId + ".mp3", "-100"},
        {"song range past its end", "/media/" + song.songId + ".mp3", "99999999-"},
        {"cover", "/media/cover-" + song.albumId + ".png", ""},
        {"missing file", "/pc/nothing.html", ""},
        {"QR picture", qr, ""},
        {"object not stored", demo.service().storage().uploadUrl() + "covers/none.png", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Answer got = get(c.path, c.range);
        const Answer head = get(c.path, c.range, true);
        EXPECT_EQ(head.status, got.status);
        EXPECT_EQ(head.body, "") << head.body.size() << " bytes of body after the head";
        EXPECT_EQ(head.header("Content-Length"), std::to_string(got.body.size()));
        for (const char* name : {"Content-Range", "Content-Type", "Accept-Ranges"})
            EXPECT_EQ(head.header(name), got.header(name)) << name;
    }
}

// A sign-in QR code is confirmed only by opening the address in its picture, as a phone that scanned it
// would: until then every poll finds it unscanned; the address opened once confirms it (the next poll
// signs in), and opened again, or for a code it never made, confirms nothing.
TEST_F(DemoServiceTest, QrCodeIsConfirmedOnlyByOpeningItsScanAddress) {
    auto& gateway = demo.service().gateway();
    const auto made = gateway.dataFor("gatu.ruvarira.cuser.qrcodeservice.generateqrcode", "{}");
    ASSERT_TRUE(std::holds_alternative<std::string>(made));
    const std::vector<DemoService::QrCode> codes = demo.qrCodesFrom(0);
    ASSERT_EQ(codes.size(), 1u);
    EXPECT_NE(std::get<std::string>(made).find("\"lgToken\":\"" + codes[0].token + "\""), std::string::npos);
    const std::string poll = "gatu.ruvarira.cuser.qrcodeservice.qrcodelogin";
    const std::string model = "{\"lgToken\":\"" + codes[0].token + "\"}";
    auto answer = [&] { return std::get<std::string>(gateway.dataFor(poll, model)); };
    // However often it is polled, and however long after it was made (the clock plays no part).
    for (int i = 0; i < 5; ++i) EXPECT_EQ(answer(), R"({"code":"10000"})");

    const std::string scanPath = codes[0].scanAddress.substr(demo.service().pageHost().size());
    ASSERT_EQ(scanPath.rfind("/pc/scan.html?t=", 0), 0u) << codes[0].scanAddress;
    // A HEAD of the address tells the length of the page that would confirm it, and confirms nothing.
    const Answer probed = get(scanPath, "", true);
    EXPECT_EQ(answer(), R"({"code":"10000"})");
    const Answer opened = get(scanPath);
    EXPECT_EQ(probed.header("Content-Length"), std::to_string(opened.body.size()));
    EXPECT_EQ(opened.status, 200);
    EXPECT_NE(opened.body.find("data-state=\"confirmed\""), std::string::npos) << opened.body;
    const std::string signedIn = answer();
    EXPECT_NE(signedIn.find("\"code\":\"10006\""), std::string::npos) << signedIn;
    EXPECT_NE(signedIn.find("\"accessToken\":\"demo-"), std::string::npos) << signedIn;
    // Used: gone.
    EXPECT_EQ(answer(), R"({"code":"10002"})");
    EXPECT_NE(get(scanPath).body.find("data-state=\"invalid\""), std::string::npos);
    EXPECT_NE(get("/pc/scan.html?t=lg-9-000000").body.find("data-state=\"invalid\""), std::string::npos);
    EXPECT_FALSE(demo.confirmQrCode("lg-9-000000"));
}

// The demo's own texts are the program's language: the daily sign-in's and the lists' are Chinese.
TEST_F(DemoServiceTest, TextsTheClientShowsAreChinese) {
    auto& gateway = demo.service().gateway();
    // A character of the common Chinese block: UTF-8 lead bytes E4 to E9.
    const auto hasHan = [](const std::string& text) {
        return std::any_of(text.begin(), text.end(), [](char c) {
            const auto byte = static_cast<unsigned char>(c);
            return byte >= 0xE4 && byte <= 0xE9;
        });
    };
    const std::string signIn =
        std::get<std::string>(gateway.dataFor("gatu.corvo.user.misc.taskservice.corvosignin", "{}"));
    EXPECT_EQ(signIn.find("signed in"), std::string::npos) << signIn;
    EXPECT_NE(signIn.find("签到"), std::string::npos) << signIn;
    rapidjson::Document lists;
    lists.Parse(std::get<std::string>(
                    gateway.dataFor("gatu.ruvarira.music.list.collectservice.getrecommendcollects", "{}"))
                    .c_str());
    ASSERT_TRUE(lists.IsObject());
    for (const auto& list : lists["collects"].GetArray()) {
        EXPECT_TRUE(hasHan(list["collectName"].GetString())) << list["collectName"].GetString();
        EXPECT_TRUE(hasHan(list["description"].GetString())) << list["description"].GetString();
    }
}

}  // namespace
