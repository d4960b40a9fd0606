// Loading a lyric over HTTP: the parser of each format number, a download that fails or answers an
// error page delivers nothing, a detached or replaced load never reaches the view, and the lyric arrives
// only on the pumped main thread, also when the view went away meanwhile.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <mutex>
#include <thread>

#include "CVThreadPool.h"
#include "CefRuntimeHooks.h"
#include "LoopbackServer.h"
#include "LyricDoubles.h"
#include "TempDir.h"
#include "WinDebug.h"
#include "WinFolders.h"
#include "WinMessages.h"
#include "lyric/LyricLoader.h"

namespace {

using namespace std::chrono_literals;
using testsupport::Gate;
using testsupport::RecordedRequest;
using testsupport::ScriptedReply;

// A lyric view: keeps what it is given and records how and where it was told.
class RecordingView : public LyricSetCallback {
public:
    void setLyric(std::unique_ptr<Lyric> newLyric) override {
        ++deliveries;
        onMainThread = onMainThread && std::this_thread::get_id() == mainThread;
        LyricSetCallback::setLyric(std::move(newLyric));
    }
    void afterSetLyric() override {
        ++afters;
        afterFollowedSet = afters == deliveries;
    }
    std::string firstText() const {
        return lyric && lyric->lineCount() ? lyric->lines().front()->text : std::string("(none)");
    }

    int deliveries = 0;
    int afters = 0;
    bool afterFollowedSet = true;
    bool onMainThread = true;
    std::thread::id mainThread = std::this_thread::get_id();
};

// A view as the player windows hold one: it detaches its load when it loads again and when it goes.
class DetachingView : public RecordingView {
public:
    ~DetachingView() override {
        if (parser) parser->detachListener();
    }
    void load(const std::string& url, int lyricType) {
        if (parser) parser->detachListener();
        parser = loadLyric(url, lyricType, this);
    }
    std::shared_ptr<LyricParser> parser;
};

class LyricLoad : public ::testing::Test {
protected:
    void SetUp() override {
        plat::folders::setOverride(CSIDL_APPDATA, temp.path().wstring());
        plat::debug::startCapture();
        CVThreadPool::GetInstance()->initMainThread(nullptr);
        plat::cef::resetForTests();
        server.setHandler([this](const RecordedRequest& request) {
            std::lock_guard lock(mutex_);
            auto found = replies_.find(request.path);
            return found != replies_.end() ? found->second
                                           : ScriptedReply::text(404, "<html>not here</html>");
        });
    }
    void TearDown() override {
        server.stop();  // opens every gate: no request stays in flight
        EXPECT_TRUE(plat::cef::waitUntilIdle(10s));
        plat::cef::resetForTests();
        plat::messages::pumpPending();
        plat::debug::stopCapture();
        plat::folders::reset();
    }

    void serve(const std::string& path, ScriptedReply reply) {
        std::lock_guard lock(mutex_);
        replies_[path] = std::move(reply);
    }
    void serveFixture(const std::string& path, const std::string& fixture) {
        serve(path, ScriptedReply::text(200, lyricFixture(fixture), {"Content-Type: text/plain"}));
    }

    // The load is over once nobody holds its parser: the client released it and any delivery has run.
    static bool pumpUntilGone(std::weak_ptr<LyricParser> parser) {
        return plat::messages::pumpUntil([&] { return parser.expired(); }, 15s);
    }
    // Waits without dispatching anything for the main thread.
    static bool waitWithoutPumping(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + 15s;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(1ms);
        }
        return true;
    }
    static bool parsed() { return plat::debug::capturedContains("CorVo Request Success"); }

    testsupport::TempDir temp;
    testsupport::LoopbackServer server;

private:
    std::mutex mutex_;
    std::map<std::string, ScriptedReply> replies_;
};

struct TypeCase {
    int lyricType;
    const char* fixture;
    LyricKind kind;
    size_t lines;
    const char* firstText;
};

TEST_F(LyricLoad, EachFormatNumberLoadsWithItsParser) {
    for (TypeCase c :
         {TypeCase{1, "two-lines.txt", LyricKind::Txt, 3, "a"},
          TypeCase{2, "tags.lrc", LyricKind::Lrc, 4, "Hi"}, TypeCase{3, "words.wrc", LyricKind::Wrc, 1, "AB"},
          TypeCase{4, "translated.clrc", LyricKind::CLrc, 3, "one"},
          TypeCase{7, "translated.cwrc", LyricKind::CWrc, 2, "AB"}}) {
        SCOPED_TRACE(c.fixture);
        serveFixture("/lyric/" + std::string(c.fixture), c.fixture);
        RecordingView view;
        // The URL goes out unchanged, its own query included.
        auto parser =
            loadLyric(server.url("/lyric/" + std::string(c.fixture) + "?v=2&t=1"), c.lyricType, &view);
        ASSERT_TRUE(parser);
        ASSERT_TRUE(plat::messages::pumpUntil([&] { return view.deliveries == 1; }, 15s));
        ASSERT_TRUE(view.lyric);
        EXPECT_EQ(view.lyric->kind, c.kind);
        EXPECT_EQ(view.lyric->lineCount(), c.lines);
        EXPECT_EQ(view.firstText(), c.firstText);
        EXPECT_EQ(view.afters, 1);
        EXPECT_TRUE(view.afterFollowedSet);
        EXPECT_TRUE(view.onMainThread);
        const RecordedRequest sent = server.requests().back();
        EXPECT_EQ(sent.method, "GET");
        EXPECT_EQ(sent.target, "/lyric/" + std::string(c.fixture) + "?v=2&t=1");
    }
}

TEST_F(LyricLoad, AFormatWithoutParserTellsNullAtOnceAndFetchesNothing) {
    RecordingView view;
    view.lyric = std::make_unique<Lyric>(LyricKind::Lrc);
    EXPECT_EQ(loadLyric(server.url("/lyric/a.lrc"), 5, &view), nullptr);
    EXPECT_EQ(view.deliveries, 1);
    EXPECT_EQ(view.afters, 1);
    EXPECT_EQ(view.lyric, nullptr);
    EXPECT_EQ(loadLyric(server.url("/lyric/a.lrc"), 0, nullptr), nullptr);
    EXPECT_TRUE(plat::cef::waitUntilIdle(10s));
    EXPECT_EQ(server.requestCount(), 0u);
}

// An error page is not a lyric: a TXT lyric would otherwise list the page's HTML line by line.
TEST_F(LyricLoad, FailedDownloadsAndErrorPagesDeliverNothing) {
    serve("/gone.txt", ScriptedReply::text(404, "<html>\n<body>Not Found</body>\n</html>\n"));
    serve("/broken.txt", ScriptedReply::text(500, "Internal error"));
    ScriptedReply cut = ScriptedReply::text(200, "a\nb\n");
    cut.closeWithoutReply = true;
    serve("/cut.txt", cut);
    // A port bound but not listening refuses every connection.
    const int bound = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(bind(bound, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(getsockname(bound, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const std::string refused = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/lyric.txt";
    for (const std::string& url :
         {server.url("/gone.txt"), server.url("/broken.txt"), server.url("/cut.txt"), refused}) {
        SCOPED_TRACE(url);
        RecordingView view;
        // A refused connection can end the load, and free its parser, before this line runs.
        std::weak_ptr<LyricParser> parser = loadLyric(url, 1, &view);
        ASSERT_TRUE(pumpUntilGone(parser));
        plat::messages::pumpPending();
        EXPECT_EQ(view.deliveries, 0);
        EXPECT_EQ(view.lyric, nullptr);
    }
    close(bound);
}

TEST_F(LyricLoad, ADetachedLoadDeliversNothing) {
    // Detached while the reply is held, and detached after the parse with its delivery already posted.
    for (bool afterParse : {false, true}) {
        SCOPED_TRACE(afterParse ? "delivery posted" : "reply held");
        plat::debug::startCapture();
        auto gate = server.makeGate();
        ScriptedReply held = ScriptedReply::text(200, lyricFixture("tags.lrc"));
        held.hold = gate;
        serve("/a.lrc", held);
        RecordingView view;
        const size_t before = server.requestCount();
        std::shared_ptr<LyricParser> parser = loadLyric(server.url("/a.lrc"), 2, &view);
        if (afterParse) {
            gate->open();
            ASSERT_TRUE(waitWithoutPumping(parsed));
            parser->detachListener();
        } else {
            ASSERT_TRUE(server.waitForRequests(before + 1));
            parser->detachListener();
            gate->open();
        }
        std::weak_ptr<LyricParser> watched = parser;
        parser.reset();
        ASSERT_TRUE(pumpUntilGone(watched));
        EXPECT_EQ(view.deliveries, 0);
    }
}

TEST_F(LyricLoad, ALoadReplacedWhileItsReplyIsHeldNeverDelivers) {
    auto gate = server.makeGate();
    ScriptedReply held = ScriptedReply::text(200, "[00:01.00]first\n");
    held.hold = gate;
    serve("/first.lrc", held);
    serve("/second.lrc", ScriptedReply::text(200, "[00:01.00]second\n"));
    DetachingView view;
    view.load(server.url("/first.lrc"), 2);
    ASSERT_TRUE(server.waitForRequests(1));
    std::weak_ptr<LyricParser> first = view.parser;
    view.load(server.url("/second.lrc"), 2);
    ASSERT_TRUE(plat::messages::pumpUntil([&] { return view.deliveries == 1; }, 15s));
    EXPECT_EQ(view.firstText(), "second");
    gate->open();
    ASSERT_TRUE(pumpUntilGone(first));
    EXPECT_EQ(view.deliveries, 1);
    EXPECT_EQ(view.firstText(), "second");
}

TEST_F(LyricLoad, TheLyricArrivesOnlyOnThePumpedMainThread) {
    serveFixture("/a.wrc", "words.wrc");
    RecordingView view;
    auto parser = loadLyric(server.url("/a.wrc"), 3, &view);
    ASSERT_TRUE(waitWithoutPumping(parsed));
    EXPECT_EQ(view.deliveries, 0) << "parsed off the main thread, not yet handed over";
    ASSERT_TRUE(plat::messages::pumpUntil([&] { return view.deliveries == 1; }, 15s));
    EXPECT_TRUE(view.onMainThread);
    EXPECT_EQ(view.firstText(), "AB");
}

// The view goes while its request runs: the parser, held by the load, outlives it and touches it no more.
TEST_F(LyricLoad, AViewDestroyedWithItsRequestInFlight) {
    auto gate = server.makeGate();
    ScriptedReply held = ScriptedReply::text(200, lyricFixture("translated.cwrc"));
    held.hold = gate;
    serve("/a.cwrc", held);
    auto view = std::make_unique<DetachingView>();
    view->load(server.url("/a.cwrc"), 7);
    ASSERT_TRUE(server.waitForRequests(1));
    std::weak_ptr<LyricParser> parser = view->parser;
    view.reset();
    EXPECT_FALSE(parser.expired());
    gate->open();
    ASSERT_TRUE(pumpUntilGone(parser));
}

}  // namespace
