// What a page may take of the machine: a page whose cover is answered by a hostile service (a small gzip
// that inflates to gigabytes of zeros, a PNG-headed body without end) and a page whose own script takes
// memory without end. Its web process stays under the stated limit, the client shows its error page in
// the page's place, and the next page loads. WebKit's processes that no longer answer do not outlive the
// runtime's shutdown.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <signal.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>

#include "BrowserFixture.h"
#include "CefRuntimeHooks.h"
#include "FileRoutes.h"
#include "LoopbackServer.h"

using namespace cef_test;
namespace t = cef::testing;
using testsupport::FileRoutes;
using testsupport::LoopbackServer;

namespace {

// WebKit's processes, busy with what these pages sent them, may not hear the shutdown: at the end of
// the suite they are stopped before it, and the shutdown must end them all the same.
[[maybe_unused]] const bool g_helpersDeaf = (startRecord().helpersDeafAtShutdown = true);

// The bound the suite's runtime starts with (BrowserEnvironment), and the limit on a web process's
// resident memory: WebKit measures its own (the shared libraries' pages not counted) at each poll, and a
// process that grows fast goes on growing until the measure after the one that passed the bound.
constexpr long kBoundMb = kPageMemoryBoundMb;
constexpr long kStatedLimitMb = kBoundMb + 1024;

// A gzip stream of `size` zero bytes, made without ever holding them: one deflated mebibyte of zeros,
// flushed so that it stands alone, repeated, then an empty final block and the trailer.
std::string gzipOfZeros(uint64_t size) {
    constexpr uInt kPiece = 1 << 20;
    const std::string zeros(kPiece, '\0');
    z_stream z{};
    deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
    std::string piece(kPiece, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
    z.avail_in = kPiece;
    z.next_out = reinterpret_cast<Bytef*>(piece.data());
    z.avail_out = kPiece;
    deflate(&z, Z_FULL_FLUSH);
    piece.resize(kPiece - z.avail_out);
    deflateEnd(&z);
    std::string out("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10);
    const uint64_t pieces = size / kPiece;
    out.reserve(pieces * piece.size() + 32);
    for (uint64_t i = 0; i < pieces; ++i) out += piece;
    out += std::string("\x03\x00", 2);  // an empty fixed-Huffman block, the last
    const uLong pieceCrc = crc32(0, reinterpret_cast<const Bytef*>(zeros.data()), kPiece);
    uLong crc = 0;
    for (uint64_t i = 0; i < pieces; ++i) crc = crc32_combine(crc, pieceCrc, kPiece);
    for (uint32_t v : {static_cast<uint32_t>(crc), static_cast<uint32_t>(pieces * kPiece)})
        for (int b = 0; b < 4; ++b) out += static_cast<char>((v >> (8 * b)) & 0xff);
    return out;
}

std::string pngOf(int width, int height) {
    GdkPixbuf* picture = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
    gdk_pixbuf_fill(picture, 0x3366ccff);
    gchar* bytes = nullptr;
    gsize length = 0;
    gdk_pixbuf_save_to_buffer(picture, &bytes, &length, "png", nullptr, nullptr);
    std::string png(bytes, length);
    g_free(bytes);
    g_object_unref(picture);
    return png;
}

// The start of a large PNG: signature, header of a 4000 x 4000 picture and an image-data chunk that
// announces more than any body holds.
std::string pngHead() {
    std::string png = pngOf(4000, 4000);
    const size_t data = png.find("IDAT");
    png.resize(data + 4 + 16);
    png.replace(data - 4, 4, std::string("\x7f\xff\xff\xff", 4));
    return png;
}

FileRoutes::Route route(std::string content, std::vector<std::string> headers) {
    FileRoutes::Route r;
    r.content = std::move(content);
    r.shape.headers = std::move(headers);
    r.honourRange = false;
    return r;
}

// Resident memory of WebKit's processes of this process whose name starts so, by id; those over
// `killOverMb` are ended at once (so that an unbounded case ends the test, not the machine).
std::map<pid_t, long> residentMb(const std::string& name, long killOverMb) {
    std::map<pid_t, long> found;
    std::error_code error;
    for (std::filesystem::directory_iterator it("/proc", error), end; !error && it != end;
         it.increment(error)) {
        std::ifstream status(it->path() / "status");
        std::string line, command;
        long parent = -1, resident = -1;
        while (std::getline(status, line)) {
            if (line.rfind("Name:", 0) == 0) command = line.substr(line.find_first_not_of(" \t", 5));
            if (line.rfind("PPid:", 0) == 0) parent = std::atol(line.c_str() + 5);
            if (line.rfind("VmRSS:", 0) == 0) resident = std::atol(line.c_str() + 6) / 1024;
        }
        if (parent != getpid() || command.rfind(name, 0) != 0 || resident < 0) continue;
        const pid_t pid = static_cast<pid_t>(std::atol(it->path().filename().c_str()));
        found[pid] = resident;
        if (resident > killOverMb) kill(pid, SIGKILL);
    }
    return found;
}

// One page that takes memory without end, and the routes that serve it.
struct GreedyPage {
    const char* name;
    void (*serve)(FileRoutes& routes);
};

void PrintTo(const GreedyPage& page, std::ostream* os) { *os << page.name; }

const char kCoversPage[] = R"(<!doctype html><title>covers</title>
<img src="/media/cover-good.png"><img src="/media/cover-hostile.png"><img src="/media/cover-good.png?2">)";

void serveGood(FileRoutes& routes) {
    routes.add("/media/cover-good.png", route(pngOf(40, 40), {"Content-Type: image/png"}));
}

class PageBounds : public BrowserTest, public ::testing::WithParamInterface<GreedyPage> {
protected:
    void SetUp() override {
        BrowserTest::SetUp();
        server = std::make_unique<LoopbackServer>(routes.handler());
        server->setKeepAlive(true);
    }
    void TearDown() override {
        BrowserTest::TearDown();
        server.reset();
    }
    // Pumps until done, sampling the web processes' memory; the highest sample is kept.
    bool pumpSampling(const std::function<bool()>& done, std::chrono::milliseconds limit = t::kWait) {
        return t::pumpUntil(
            [&] {
                for (const auto& [pid, mb] : residentMb("WebKitWebProces", 2 * kStatedLimitMb))
                    peakMb = std::max(peakMb, mb);
                for (const auto& [pid, mb] : residentMb("WebKitNetworkPr", 2 * kStatedLimitMb))
                    networkPeakMb = std::max(networkPeakMb, mb);
                return done();
            },
            limit);
    }
    bool reportedOutOfMemory() const {
        return std::any_of(client->errors.begin(), client->errors.end(),
                           [](const t::LoadError& e) { return e.code == ERR_OUT_OF_MEMORY; });
    }

    FileRoutes routes;
    std::unique_ptr<LoopbackServer> server;
    long peakMb = 0;
    long networkPeakMb = 0;
};

// The page's web process is ended once it passes the bound, before it nears the stated limit; the client
// hears of it as the page's load error in the main frame and shows its error page there; the next page
// loads in a new web process.
TEST_P(PageBounds, IsEndedAtTheBoundAndTheNextPageLoads) {
    GetParam().serve(routes);
    CefRefPtr<CefBrowser> browser = open("index.html");
    ASSERT_TRUE(browser);
    browser->GetMainFrame()->LoadURL(server->url("/page.html"));
    ASSERT_TRUE(pumpSampling([&] { return reportedOutOfMemory(); }, std::chrono::seconds(180)))
        << "peak " << peakMb << " MiB, network process " << networkPeakMb << " MiB";
    std::printf(
        "%s: web process peak %ld MiB (bound %ld MiB, stated limit %ld MiB), network process %ld MiB\n",
        GetParam().name, peakMb, kBoundMb, kStatedLimitMb, networkPeakMb);
    EXPECT_LT(peakMb, kStatedLimitMb);
    EXPECT_EQ(client->errors.back().url, server->url("/page.html"));
    EXPECT_TRUE(client->errors.back().frameMain);
    // What the program's client does with a load error: its error page in the page's place.
    browser->GetMainFrame()->LoadString("<title>error</title>too much memory", server->url("/page.html"));
    EXPECT_TRUE(pumpSampling([&] { return script(browser, "document.title") == "\"error\""; }));

    browser->GetMainFrame()->LoadURL(pageUrl("two.html"));
    EXPECT_TRUE(pumpSampling([&] { return script(browser, "document.title") == "\"two\""; }));
}

INSTANTIATE_TEST_SUITE_P(
    Pages, PageBounds,
    ::testing::Values(
        // A cover answered with 10 GiB of zeros in a 10 MB gzip.
        GreedyPage{"GzipBombCover",
                   [](FileRoutes& routes) {
                       serveGood(routes);
                       routes.add("/media/cover-hostile.png",
                                  route(gzipOfZeros(10ull << 30),
                                        {"Content-Type: image/png", "Content-Encoding: gzip"}));
                       routes.add("/page.html",
                                  route(kCoversPage, {"Content-Type: text/html; charset=utf-8"}));
                   }},
        // A cover answered with a PNG head and then bytes without end.
        GreedyPage{"EndlessCover",
                   [](FileRoutes& routes) {
                       serveGood(routes);
                       FileRoutes::Route endless = route(pngHead(), {"Content-Type: image/png"});
                       endless.shape.endlessFill = std::string(64 * 1024, '\x5a');
                       endless.shape.endlessFor = std::chrono::seconds(120);
                       routes.add("/media/cover-hostile.png", endless);
                       routes.add("/page.html",
                                  route(kCoversPage, {"Content-Type: text/html; charset=utf-8"}));
                   }},
        // A page whose own script keeps what it allocates.
        GreedyPage{"GreedyScript",
                   [](FileRoutes& routes) {
                       routes.add("/page.html", route(R"(<!doctype html><title>greedy</title>
<script>
  var kept = [];
  (function grow() {
    for (var i = 0; i < 4; ++i) { var a = new Float64Array(1 << 20); a.fill(i + 0.5); kept.push(a); }
    setTimeout(grow, 20);
  })();
</script>)",
                                                      {"Content-Type: text/html; charset=utf-8"}));
                   }}),
    [](const ::testing::TestParamInfo<GreedyPage>& info) { return std::string(info.param.name); });

}  // namespace
