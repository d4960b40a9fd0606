// Pictures: the image cache (ids, local files inside and outside the program's folders, index hits,
// stale entries, cancelled questions, ".webp" addresses), fetching through the cache and the hub from a
// loopback service (resize rule, index written before the download, one file per address, the last load
// wins, destruction mid-fetch), decoding on a worker (never the main thread, a picture still decoding
// when its view goes or asks again, files that are no picture), and the two ready-made handlers on real
// toolkit controls.
#include <cairo.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>

#include "AppFolders.h"
#include "CVDownloadCell.h"
#include "CVImage.h"
#include "CVImageCacheManager.h"
#include "FileRoutes.h"
#include "FileUtils.h"
#include "Gate.h"
#include "ImageCacheIndex.h"
#include "ImageDownloadHelper.h"
#include "ImageListConEle.h"
#include "LoopbackServer.h"
#include "NetworkFixture.h"
#include "ReplyLimits.h"
#include "ScratchFileSystems.h"
#include "UrlCodec.h"

namespace network_test {
namespace {

struct Loaded {
    std::wstring path;
    int32_t tag = 0;
    bool onMainThread = false;
};

// Records the file each answer names, a picture or not (the cases that use it are about which file
// arrives, not what it holds).
class RecordingHandler : public ImageLoadHandler {
public:
    void onImageLoaded(const std::wstring& path, int32_t tag) override {
        loaded.push_back({path, tag, std::this_thread::get_id() == main_});
    }
    void onImageUnreadable(const std::wstring& path, int32_t tag) override { onImageLoaded(path, tag); }
    std::vector<Loaded> loaded;

private:
    std::thread::id main_ = std::this_thread::get_id();
};

// Tells a picture apart from a file that is none.
class SortingHandler : public ImageLoadHandler {
public:
    void onImageLoaded(const std::wstring& path, int32_t tag) override {
        pictures.push_back({path, tag, std::this_thread::get_id() == main_});
    }
    void onImageUnreadable(const std::wstring& path, int32_t tag) override {
        unreadable.push_back({path, tag, std::this_thread::get_id() == main_});
    }
    size_t answers() const { return pictures.size() + unreadable.size(); }
    std::vector<Loaded> pictures;
    std::vector<Loaded> unreadable;

private:
    std::thread::id main_ = std::this_thread::get_id();
};

// Watches the toolkit's decoding: which threads decode which files, and holds the decoding of one file
// until its gate opens.
class DecodeWatch {
public:
    DecodeWatch() {
        std::lock_guard<std::mutex> hold(mutex());
        current() = this;
        DuiLib::CRenderEngine::SetDecodeObserverForTests(&DecodeWatch::observe);
    }
    ~DecodeWatch() {
        DuiLib::CRenderEngine::SetDecodeObserverForTests(nullptr);
        gate->open();
        std::lock_guard<std::mutex> hold(mutex());
        current() = nullptr;
    }
    // Decoding of the file waits for the gate (once reached, `reached` is set).
    void hold(const std::wstring& path) {
        std::lock_guard<std::mutex> lock(mutex());
        held_ = plat::wideToUtf8(path);
    }
    bool reached() {
        std::lock_guard<std::mutex> lock(mutex());
        return reached_;
    }
    // The held decoding has gone on past the gate (opened, or given up waiting for it).
    bool passed() {
        std::lock_guard<std::mutex> lock(mutex());
        return passed_;
    }
    // The threads that decoded the file.
    std::vector<std::thread::id> decoders(const std::wstring& path) {
        std::lock_guard<std::mutex> lock(mutex());
        std::vector<std::thread::id> out;
        for (const auto& [file, thread] : seen_)
            if (file == plat::wideToUtf8(path)) out.push_back(thread);
        return out;
    }
    std::shared_ptr<testsupport::Gate> gate = std::make_shared<testsupport::Gate>();

private:
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    static DecodeWatch*& current() {
        static DecodeWatch* watch = nullptr;
        return watch;
    }
    static void observe(const std::string& path) {
        std::shared_ptr<testsupport::Gate> wait;
        {
            std::lock_guard<std::mutex> lock(mutex());
            DecodeWatch* watch = current();
            if (!watch) return;
            watch->seen_.emplace_back(path, std::this_thread::get_id());
            if (path == watch->held_) {
                watch->reached_ = true;
                wait = watch->gate;
            }
        }
        if (!wait) return;
        wait->wait(std::chrono::seconds(10));
        std::lock_guard<std::mutex> lock(mutex());
        if (DecodeWatch* watch = current()) watch->passed_ = true;
    }
    std::vector<std::pair<std::string, std::thread::id>> seen_;  // guarded by mutex()
    std::string held_;                                           // guarded by mutex()
    bool reached_ = false;                                       // guarded by mutex()
    bool passed_ = false;                                        // guarded by mutex()
};

// A miss is answered on the cache's worker, a picture on disk on the main thread: the record is locked.
class RecordingCacheDelegate : public CVImageCacheDelegate {
public:
    void onImageCached(const std::wstring& path) override { add(L"cached:" + path); }
    void onImageNotCached() override { add(L"not cached"); }
    std::vector<std::wstring> answers() {
        std::lock_guard<std::mutex> hold(mutex_);
        return answers_;
    }

private:
    void add(std::wstring answer) {
        std::lock_guard<std::mutex> hold(mutex_);
        answers_.push_back(std::move(answer));
    }
    std::mutex mutex_;
    std::vector<std::wstring> answers_;
};

// Holds the cache's worker until the gate opens.
class BlockingTask : public CVTask {
public:
    explicit BlockingTask(std::shared_ptr<testsupport::Gate> gate) : gate_(std::move(gate)) {}
    void run() override {
        CVTask::run();
        gate_->wait(std::chrono::seconds(10));
        finish();
    }

private:
    std::shared_ptr<testsupport::Gate> gate_;
};

std::string fileBytes(const std::wstring& path) {
    std::ifstream in(plat::wideToUtf8(path), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A PNG of one colour (0xRRGGBB), 4x4 unless sized.
std::string pngOf(uint32_t rgb, int width = 4, int height = 4) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, ((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0, (rgb & 0xFF) / 255.0);
    cairo_paint(cr);
    cairo_destroy(cr);
    std::string png;
    cairo_surface_write_to_png_stream(
        surface,
        [](void* out, const unsigned char* data, unsigned int length) {
            static_cast<std::string*>(out)->append(reinterpret_cast<const char*>(data), length);
            return CAIRO_STATUS_SUCCESS;
        },
        &png);
    cairo_surface_destroy(surface);
    return png;
}

// The control's middle pixel (0xAARRGGBB) once painted alone on a transparent 8x8 surface.
uint32_t paintedCenter(DuiLib::CControlUI& control) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 8, 8);
    cairo_t* cr = cairo_create(surface);
    DeviceContext dc;
    dc.surface = cr;
    const RECT all{0, 0, 8, 8};
    control.SetPos(all, false);
    control.DoPaint(&dc, all);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    const auto* row = cairo_image_surface_get_data(surface) + 4 * cairo_image_surface_get_stride(surface);
    const uint32_t pixel = reinterpret_cast<const uint32_t*>(row)[4];
    cairo_surface_destroy(surface);
    return pixel;
}

class ImageTest : public NetworkTest {
protected:
    void SetUp() override {
        NetworkTest::SetUp();
        CVImageCacheManager::resetForTests();
        server.setHandler(routes.handler());
    }
    void TearDown() override {
        CVImageCacheManager::resetForTests();
        server.stop();
        drainMainThread();
        deleteFolderContents(imageCacheFolder());
        NetworkTest::TearDown();
    }

    // A file of that content under the folder (made when missing).
    std::wstring fileIn(const std::wstring& folder, const std::string& name,
                        const std::string& content = "x") {
        ensureDirectory(folder);
        const std::wstring path = folder + L"/" + plat::utf8ToWide(name);
        saveFile(content.data(), content.size(), path);
        return path;
    }

    std::vector<std::wstring> ask(const std::string& address) {
        RecordingCacheDelegate delegate;
        CVImageCacheManager::getInstance()->create(address, &delegate);
        EXPECT_TRUE(pumpUntil([&] { return !delegate.answers().empty(); })) << address;
        return delegate.answers();
    }

    static bool inIndex(const std::string& address) {
        return !IniStore::getAppString(urlEncode(address), "").empty();
    }

    testsupport::FileRoutes routes;
    testsupport::LoopbackServer server;
    RecordingHandler handler;
};

TEST_F(ImageTest, CacheIdsCountFromOne) {
    RecordingCacheDelegate delegate;
    EXPECT_EQ(CVImageCacheManager::getInstance()->create("http://a.invalid/1", &delegate), 1);
    EXPECT_EQ(CVImageCacheManager::getInstance()->create("http://a.invalid/2", &delegate), 2);
    ASSERT_TRUE(pumpUntil([&] { return delegate.answers().size() == 2; }));
    EXPECT_EQ(delegate.answers(), (std::vector<std::wstring>{L"not cached", L"not cached"})) << "in order";
}

TEST_F(ImageTest, ALocalFileIsAPictureOnlyInsideTheProgramsFolders) {
    plat::folders::setOverride(CSIDL_MYMUSIC, plat::utf8ToWide((temp.path() / "music").string()));
    const std::wstring data = getAppDataFolder(), music = getMusicFolder();
    const std::wstring outside = plat::utf8ToWide((temp.path() / "elsewhere").string());
    const struct {
        const char* name;
        std::wstring path;
        bool cached;
    } cases[] = {
        {"in the data folder", fileIn(data + L"/cover", "a.png"), true},
        {"in the music folder", fileIn(music, "b.jpg"), true},
        {"outside", fileIn(outside, "c.png"), false},
        {"out of the data folder by ..",
         (fileIn(data + L"/../elsewhere", "d.png"), data + L"/../elsewhere/d.png"), false},
        {"missing inside", data + L"/cover/none.png", false},
        {"the data folder itself", data, false},
    };
    for (const auto& c : cases) {
        const auto answers = ask(plat::wideToUtf8(c.path));
        EXPECT_EQ(answers, std::vector<std::wstring>{c.cached ? L"cached:" + c.path : L"not cached"})
            << c.name;
    }
}

TEST_F(ImageTest, TheIndexAnswersAndForgetsEntriesWhoseFileIsGone) {
    const std::wstring kept = fileIn(imageCacheFolder(), "kept.jpg");
    setImageCachePath("http://img.invalid/kept.png", kept);
    setImageCachePath("http://img.invalid/a.webp", kept);
    setImageCachePath("http://img.invalid/gone.png", imageCacheFolder() + L"/gone.jpg");

    EXPECT_EQ(ask("http://img.invalid/kept.png"), std::vector<std::wstring>{L"cached:" + kept});
    EXPECT_EQ(ask("http://img.invalid/a.webp"), std::vector<std::wstring>{L"cached:" + kept})
        << "looked up under the address it was stored under";
    EXPECT_EQ(ask("http://img.invalid/gone.png"), std::vector<std::wstring>{L"not cached"});
    EXPECT_FALSE(inIndex("http://img.invalid/gone.png")) << "the stale entry is removed";
    EXPECT_TRUE(inIndex("http://img.invalid/kept.png"));
}

TEST_F(ImageTest, ACancelledQuestionStillRunsButIsNotAnswered) {
    auto gate = std::make_shared<testsupport::Gate>();
    auto blocker = std::make_shared<BlockingTask>(gate);
    blocker->setQueue(CVImageCacheManager::getInstance());
    CVImageCacheManager::getInstance()->addTask(blocker, CVTaskQueen::kAppend);
    RecordingCacheDelegate cancelled, kept;
    const int32_t id = CVImageCacheManager::getInstance()->create("http://img.invalid/x.png", &cancelled);
    CVImageCacheManager::getInstance()->create("http://img.invalid/y.png", &kept);
    ASSERT_TRUE(CVImageCacheManager::getInstance()->find(id));
    CVImageCacheManager::getInstance()->cancel(id);
    EXPECT_FALSE(CVImageCacheManager::getInstance()->find(id));
    gate->open();
    ASSERT_TRUE(pumpUntil([&] { return !kept.answers().empty(); }));
    drainMainThread();
    EXPECT_TRUE(cancelled.answers().empty());
}

TEST_F(ImageTest, LoadResizesUnlessASizeIsZeroOrTheAddressStartsWithAt) {
    const struct {
        std::string url;
        int32_t height, width;
        std::string fetched;
    } cases[] = {
        {"http://i.invalid/a.jpg@1e_1c.png", 48, 48,
         "http://i.invalid/a.jpg?x-pix-process=image/resize,m_fixed,h_48,w_48/format,png"},
        {"http://i.invalid/a.jpg", 30, 60,
         "http://i.invalid/a.jpg?x-pix-process=image/resize,m_fixed,h_30,w_60/format,png"},
        {"http://i.invalid/a@b@c", 1, 2,
         "http://i.invalid/a?x-pix-process=image/resize,m_fixed,h_1,w_2/format,png"},
        {"http://i.invalid/a.jpg@1e_1c.png", 0, 48, "http://i.invalid/a.jpg@1e_1c.png"},
        {"http://i.invalid/a.jpg@1e_1c.png", 48, 0, "http://i.invalid/a.jpg@1e_1c.png"},
        {"@http://i.invalid/a.jpg", 48, 48, "@http://i.invalid/a.jpg"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CVImage::resizedAddress(c.url, c.height, c.width), c.fetched) << c.url;
}

// An imported song's cover is a file of the cover folder, named in the song's record by its path: every
// view (play bar 48, queue 40, full-screen player 400, none) is handed that file itself and paints it,
// with nothing fetched or indexed. A path that names no picture the program may show (gone, outside its
// folders) is not "downloaded" either: no request, no index entry, no answer, so the view keeps its own.
TEST_F(ImageTest, ALocalCoverIsUsedAsItIsAtEverySize) {
    const std::wstring cover = fileIn(getAudioCoverFolder(), "1700000000000.jpg", pngOf(0x20C040));
    const std::string address = plat::wideToUtf8(cover);
    const struct { int32_t height, width; } sizes[] = {{48, 48}, {40, 40}, {400, 400}, {0, 0}};
    for (const auto& size : sizes) {
        SCOPED_TRACE(size.height);
        EXPECT_EQ(CVImage::resizedAddress(address, size.height, size.width), address);
        RecordingHandler view;
        CVImage image;
        image.load(&view, address, size.height, size.width);
        ASSERT_TRUE(pumpUntil([&] { return !view.loaded.empty(); }));
        EXPECT_EQ(view.loaded[0].path, cover);
        EXPECT_TRUE(view.loaded[0].onMainThread);
        DuiLib::CControlUI control;
        control.SetBkImage(view.loaded[0].path.c_str());
        EXPECT_EQ(paintedCenter(control), 0xFF20C040u);
    }
    const std::wstring outside =
        fileIn(plat::utf8ToWide((temp.path() / "elsewhere").string()), "c.png", pngOf(0x20C040));
    for (const std::wstring& path : {outside, getAudioCoverFolder() + L"/gone.jpg"}) {
        const std::string named = plat::wideToUtf8(path);
        RecordingHandler view;
        CVImage image;
        image.load(&view, named, 48, 48);
        // The cache answers in order: once a later question is answered, this one's answer was handled.
        ask("http://img.invalid/after.png");
        drainMainThread();
        IniStore::waitForAppWrites(std::chrono::seconds(5));
        EXPECT_TRUE(view.loaded.empty()) << named;
        std::ifstream file(std::filesystem::path(getAppIniPath()), std::ios::binary);
        const std::string index((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        const std::string name = std::filesystem::path(named).filename().string();
        EXPECT_EQ(index.find(name), std::string::npos) << "indexed: " << named;
    }
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(ImageTest, AMissIsIndexedBeforeItsDownloadThenAnsweredFromTheCache) {
    auto gate = server.makeGate();
    testsupport::FileRoutes::Route held{"picture bytes \x89PNG", {}, false};
    held.shape.hold = gate;
    routes.add("/cover.jpg", held);
    const std::string url = server.url("/cover.jpg@1e_1c.png");
    const std::string fetched =
        server.url("/cover.jpg") + "?x-pix-process=image/resize,m_fixed,h_48,w_48/format,png";

    CVImage image;
    image.load(&handler, url, 48, 48);
    ASSERT_TRUE(pumpUntil([&] { return server.requestCount() >= 1; }));
    EXPECT_EQ(server.requests()[0].query, "x-pix-process=image/resize,m_fixed,h_48,w_48/format,png");
    const std::wstring expected = CVImage::cacheFileFor(fetched);
    EXPECT_EQ(IniStore::getAppString(urlEncode(fetched), ""), plat::wideToUtf8(expected))
        << "indexed while the download runs";
    EXPECT_FALSE(fileExists(expected)) << "the file is written only once the transfer completes";

    gate->open();
    ASSERT_TRUE(pumpUntil([&] { return !handler.loaded.empty(); }));
    EXPECT_EQ(handler.loaded[0].path, expected);
    EXPECT_EQ(handler.loaded[0].tag, -1);
    EXPECT_TRUE(handler.loaded[0].onMainThread);
    EXPECT_EQ(fileBytes(expected), "picture bytes \x89PNG");
    EXPECT_EQ(expected.substr(expected.size() - 4), L".jpg");

    RecordingHandler again;
    CVImage second;
    second.load(&again, url, 48, 48);
    ASSERT_TRUE(pumpUntil([&] { return !again.loaded.empty(); }));
    EXPECT_EQ(again.loaded[0].path, expected);
    EXPECT_TRUE(again.loaded[0].onMainThread);
    EXPECT_EQ(server.requestCount(), 1u) << "answered from the cache";
}

// Another view asking for the same picture while it downloads (the queue, the play bar and the mini
// player show one cover) finds the entry without its file yet and drops it: the finished download
// records it again, so the next start finds the picture on disk even where its address no longer answers.
TEST_F(ImageTest, APictureAskedForMidDownloadStaysIndexedOnceItArrives) {
    auto gate = server.makeGate();
    testsupport::FileRoutes::Route held{"cover bytes", {}, false};
    held.shape.hold = gate;
    routes.add("/shared.png", held);
    const std::string url = server.url("/shared.png");
    CVImage image;
    image.load(&handler, url, 0, 0);
    ASSERT_TRUE(pumpUntil([&] { return server.requestCount() >= 1; }));
    EXPECT_EQ(getImageCachePath(url), L"") << "asked again mid-download: no file yet";
    gate->open();
    ASSERT_TRUE(pumpUntil([&] { return !handler.loaded.empty(); }));
    IniStore::waitForAppWrites(std::chrono::seconds(5));
    const std::wstring file = CVImage::cacheFileFor(url);
    EXPECT_EQ(IniStore::getAppString(urlEncode(url), ""), plat::wideToUtf8(file));

    // Asked for again (as after a restart, when the address may answer no more): from the disk.
    RecordingHandler later;
    CVImage next;
    next.load(&later, url, 0, 0);
    ASSERT_TRUE(pumpUntil([&] { return !later.loaded.empty(); }));
    EXPECT_EQ(later.loaded[0].path, file);
    EXPECT_EQ(server.requestCount(), 1u) << "answered from the cache";
}

// A control whose picture address is still empty: any fetch under way ends, and nothing is fetched,
// indexed or shown.
TEST_F(ImageTest, AnEmptyAddressIsNeitherFetchedNorIndexed) {
    auto gate = server.makeGate();
    testsupport::FileRoutes::Route held{"old", {}, false};
    held.shape.hold = gate;
    routes.add("/old.png", held);
    CVImage image;
    image.load(&handler, server.url("/old.png"), 0, 0);
    ASSERT_TRUE(pumpUntil([&] { return server.requestCount() >= 1; }));
    image.load(&handler, "", 48, 48);
    image.fetch("", &handler, 3);
    setImageCachePath("", imageCacheFolder() + L"/x.jpg");
    gate->open();
    drainMainThread();
    EXPECT_TRUE(handler.loaded.empty());
    EXPECT_EQ(IniStore::getAppString("", ""), "");
    std::ifstream file(std::filesystem::path(getAppIniPath()), std::ios::binary);
    const std::string index((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_EQ(index.find("d41d8cd98f00b204e9800998ecf8427e"), std::string::npos)
        << "no entry names the file of the digest of nothing";
    EXPECT_EQ(index.find("x.jpg"), std::string::npos);
    EXPECT_FALSE(inIndex(CVImage::resizedAddress("", 48, 48)));
    EXPECT_FALSE(fileExists(CVImage::cacheFileFor(""))) << "no file under the digest of nothing";
    EXPECT_EQ(server.requestCount(), 1u);
}

TEST_F(ImageTest, TwoAddressesGetTwoFiles) {
    timemillis::setSourceForTests([] { return int64_t{1700000000000}; });  // both in one millisecond
    routes.add("/a.png", "first picture");
    routes.add("/b.png", "second picture");
    RecordingHandler other;
    CVImage a, b;
    a.fetch(server.url("/a.png"), &handler, 7);
    b.fetch(server.url("/b.png"), &other, 8);
    ASSERT_TRUE(pumpUntil([&] { return !handler.loaded.empty() && !other.loaded.empty(); }));
    EXPECT_NE(handler.loaded[0].path, other.loaded[0].path);
    EXPECT_EQ(fileBytes(handler.loaded[0].path), "first picture");
    EXPECT_EQ(fileBytes(other.loaded[0].path), "second picture");
    EXPECT_EQ(handler.loaded[0].tag, 7);
    EXPECT_EQ(other.loaded[0].tag, 8);
}

TEST_F(ImageTest, OnlyTheLastLoadReachesTheHandler) {
    auto gate = server.makeGate();
    testsupport::FileRoutes::Route held{"first", {}, false};
    held.shape.hold = gate;
    routes.add("/first.png", held);
    routes.add("/second.png", "second");
    CVImage image;
    image.load(&handler, server.url("/first.png"), 0, 0);
    ASSERT_TRUE(pumpUntil([&] { return server.requestCount() >= 1; }));
    image.load(&handler, server.url("/second.png"), 0, 0);
    ASSERT_TRUE(pumpUntil([&] { return !handler.loaded.empty(); }));
    gate->open();
    drainMainThread();
    ASSERT_EQ(handler.loaded.size(), 1u);
    EXPECT_EQ(fileBytes(handler.loaded[0].path), "second");
}

TEST_F(ImageTest, AnImageDestroyedMidFetchHearsNothing) {
    auto gate = server.makeGate();
    testsupport::FileRoutes::Route held{"late", {}, false};
    held.shape.hold = gate;
    routes.add("/late.png", held);
    {
        auto image = std::make_unique<CVImage>();
        image->load(&handler, server.url("/late.png"), 0, 0);
        ASSERT_TRUE(pumpUntil([&] { return server.requestCount() >= 1; }));
        image.reset();  // during the download
        image = std::make_unique<CVImage>();
        image->load(&handler, server.url("/late.png"), 0, 0);
        image.reset();  // before the cache answers
    }
    gate->open();
    drainMainThread();
    EXPECT_TRUE(handler.loaded.empty());
}

TEST_F(ImageTest, AFailedDownloadShowsNothingAndIsFetchedAgainNextTime) {
    routes.add("/flaky.png", {"gone", testsupport::ScriptedReply::text(404, ""), false});
    const std::string url = server.url("/flaky.png");
    CVImage image;
    image.load(&handler, url, 0, 0);
    ASSERT_TRUE(pumpUntil([&] { return server.requestCount() >= 1; }));
    drainMainThread();
    EXPECT_TRUE(handler.loaded.empty());
    EXPECT_TRUE(inIndex(url)) << "the entry names a file that never came";

    routes.add("/flaky.png", "now here");
    image.load(&handler, url, 0, 0);
    ASSERT_TRUE(pumpUntil([&] { return !handler.loaded.empty(); }));
    EXPECT_EQ(fileBytes(handler.loaded[0].path), "now here");
    EXPECT_EQ(server.requestCount(), 2u);
}

// A picture is held whole and kept on disk: one over the picture limit (counted after decoding) shows
// nothing and leaves no file; one at the limit arrives.
TEST_F(ImageTest, APictureOverItsLimitShowsNothingAndLeavesNoFile) {
    const ReplyLimits before = replyLimits();
    setReplyLimits({before.plain, 4096});
    const struct {
        std::string name;
        testsupport::FileRoutes::Route route;
        bool fits;
    } cases[] = {
        {"at the limit", {std::string(4096, 'p'), {}, false}, true},
        {"one byte over", {std::string(4097, 'p'), {}, false}, false},
        {"gzip, one byte over",
         {std::string(4097, 'p'),
          [] {
              testsupport::ScriptedReply r;
              r.gzip = true;
              return r;
          }(),
          false},
         false},
    };
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = "/cover" + std::to_string(round++) + ".png";
        routes.add(path, c.route);
        RecordingHandler shown;
        CVImage image;
        image.load(&shown, server.url(path), 0, 0);
        ASSERT_TRUE(pumpUntil([&] { return server.requestCount() >= static_cast<size_t>(round); }));
        if (c.fits) {
            ASSERT_TRUE(pumpUntil([&] { return !shown.loaded.empty(); }));
            EXPECT_EQ(fileBytes(shown.loaded[0].path).size(), 4096u);
        } else {
            drainMainThread();
            EXPECT_TRUE(shown.loaded.empty());
            EXPECT_FALSE(fileExists(CVImage::cacheFileFor(server.url(path))));
        }
    }
    setReplyLimits(before);
}

// The image cache is the program's own: a picture it cannot take (a full disk, a read-only folder) shows
// nothing (the view keeps its default picture) and leaves no file, not even half of one; the log says
// why, and the next load fetches it again.
TEST_F(ImageTest, APictureTheCacheCannotTakeShowsNothingAndLeavesNoFile) {
    namespace fs = std::filesystem;
    const fs::path folder(plat::wideToUtf8(imageCacheFolder()));
    ensureDirectory(imageCacheFolder());
    routes.add("/kept.png", pngOf(0x00FF00));
    const std::string url = server.url("/kept.png");
    for (const bool full : {true, false}) {
        SCOPED_TRACE(full ? "a full disk" : "a read-only folder");
        std::unique_ptr<testsupport::ScratchMount> mount =
            full ? testsupport::ScratchMount::tmpfs(folder, 64 << 10)
                 : testsupport::ScratchMount::readOnly(folder);
        if (!mount) {
            testsupport::reportNoScratchFileSystem();
            continue;
        }
        if (full) mount->fill();
        const size_t asked = server.requestCount();
        RecordingHandler shown;
        CVImage image;
        image.load(&shown, url, 0, 0);
        ASSERT_TRUE(pumpUntil([&] { return server.requestCount() > asked; }));
        ASSERT_TRUE(CVDownloadCell::waitForDiskWrites(20s));
        drainMainThread();
        EXPECT_TRUE(shown.loaded.empty());
        std::vector<std::string> left;
        for (const auto& entry : fs::directory_iterator(folder))
            if (entry.path().filename().string()[0] != '.') left.push_back(entry.path().filename().string());
        EXPECT_EQ(left, std::vector<std::string>{});
    }
    // Room again: the same picture is fetched and shown.
    RecordingHandler shown;
    CVImage image;
    image.load(&shown, url, 0, 0);
    ASSERT_TRUE(pumpUntil([&] { return !shown.loaded.empty(); }));
}

// Downloaded or found in the cache, a picture is decoded on a worker; the main thread is told once it
// is the toolkit's image of its path, so the view's control paints it without decoding.
TEST_F(ImageTest, APictureIsDecodedOffTheMainThreadAndArrivesReadyToPaint) {
    routes.add("/ready.png", pngOf(0x0000FF));
    const std::string url = server.url("/ready.png");
    const std::wstring file = CVImage::cacheFileFor(url);
    for (const char* how : {"downloaded", "from the cache"}) {
        SCOPED_TRACE(how);
        DuiLib::CRenderEngine::FreeImageCache();
        DecodeWatch watch;
        SortingHandler view;
        CVImage image;
        image.load(&view, url, 0, 0);
        ASSERT_TRUE(pumpUntil([&] { return view.answers() > 0; }));
        ASSERT_EQ(view.pictures.size(), 1u);
        EXPECT_EQ(view.pictures[0].path, file);
        EXPECT_TRUE(view.pictures[0].onMainThread);
        const std::vector<std::thread::id> decoders = watch.decoders(file);
        ASSERT_EQ(decoders.size(), 1u);
        EXPECT_NE(decoders[0], std::this_thread::get_id()) << "decoded on a worker";

        DuiLib::CControlUI control;
        control.SetBkImage(file.c_str());
        EXPECT_EQ(paintedCenter(control), 0xFF0000FFu);
        EXPECT_EQ(watch.decoders(file).size(), 1u) << "painting decoded nothing more";
    }
    EXPECT_EQ(server.requestCount(), 1u);
}

// A picture still decoding when its view goes, or when the view asks for another, reaches nobody and is
// not kept; the newest picture asked for is the one shown. Whether the picture was downloaded or found in
// the cache, the main thread goes on at once: it never waits for a decode to end.
TEST_F(ImageTest, APictureStillDecodingReachesNobodyOnceItsViewGoesOrAsksAgain) {
    const struct {
        const char* name;
        bool cached;
        bool viewGoes;
    } cases[] = {
        {"downloaded, the view goes", false, true},
        {"downloaded, the view asks for another", false, false},
        {"from the cache, the view goes", true, true},
        {"from the cache, the view asks for another", true, false},
    };
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string n = std::to_string(++round);
        routes.add("/slow" + n + ".png", pngOf(0xFF0000));
        routes.add("/next" + n + ".png", pngOf(0x00FF00));
        const std::string slow = server.url("/slow" + n + ".png"), next = server.url("/next" + n + ".png");
        std::wstring slowFile = CVImage::cacheFileFor(slow);
        if (c.cached) {
            slowFile = fileIn(imageCacheFolder(), "kept" + n + ".png", pngOf(0xFF0000));
            setImageCachePath(slow, slowFile);
        }
        const size_t fetchedBefore = server.requestCount();
        DuiLib::CRenderEngine::FreeImageCache();
        DecodeWatch watch;
        watch.hold(slowFile);
        auto view = std::make_unique<SortingHandler>();
        auto image = std::make_unique<CVImage>();
        image->load(view.get(), slow, 0, 0);
        ASSERT_TRUE(pumpUntil([&] { return watch.reached(); }));
        if (c.viewGoes) {
            image.reset();
            view.reset();
        } else {
            image->load(view.get(), next, 0, 0);
        }
        EXPECT_FALSE(watch.passed()) << "the main thread waited for the decode";
        watch.gate->open();
        if (!c.viewGoes) {
            ASSERT_TRUE(pumpUntil([&] { return view->answers() > 0; }));
        }
        drainMainThread();
        if (c.viewGoes) {
            // Not adopted: asking the toolkit for it decodes it (here, on the main thread) once more.
            ASSERT_NE(DuiLib::CRenderEngine::GetImage(slowFile.c_str()), nullptr);
            EXPECT_EQ(watch.decoders(slowFile).size(), 2u);
        } else {
            ASSERT_EQ(view->pictures.size(), 1u);
            EXPECT_EQ(view->pictures[0].path, CVImage::cacheFileFor(next));
            EXPECT_TRUE(view->unreadable.empty());
        }
        const size_t fetched = server.requestCount() - fetchedBefore;
        EXPECT_EQ(fetched, (c.cached ? 0u : 1u) + (c.viewGoes ? 0u : 1u))
            << "a cached picture is not fetched";
    }
}

// A file that arrives but is no picture the toolkit can show (none at all, cut off, too large) is reported
// as such (the view shows its own fallback), on the main thread, and painting its path draws nothing and
// never decodes it again.
TEST_F(ImageTest, AFileThatIsNoPictureIsReportedUnreadable) {
    const std::string png = pngOf(0x123456);
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"an error page", "<html><body>502 Bad Gateway</body></html>"},
        {"a cut-off picture", png.substr(0, png.size() / 2)},
        {"picture bytes after junk", "junk" + png},
        {"a picture wider than the toolkit takes", pngOf(0x123456, 9000, 1)},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = "/broken" + std::to_string(++n) + ".png";
        routes.add(path, c.bytes);
        const std::wstring file = CVImage::cacheFileFor(server.url(path));
        DecodeWatch watch;
        SortingHandler view;
        CVImage image;
        image.fetch(server.url(path), &view, 5);
        ASSERT_TRUE(pumpUntil([&] { return view.answers() > 0; }));
        EXPECT_TRUE(view.pictures.empty());
        ASSERT_EQ(view.unreadable.size(), 1u);
        EXPECT_EQ(view.unreadable[0].path, file);
        EXPECT_EQ(view.unreadable[0].tag, 5);
        EXPECT_TRUE(view.unreadable[0].onMainThread);
        DuiLib::CControlUI control;
        control.SetBkImage(file.c_str());
        EXPECT_EQ(paintedCenter(control), 0x00000000u);
        EXPECT_EQ(watch.decoders(file).size(), 1u) << "the refusal is remembered";
    }
}

// The helper paints its control with the fetched picture, in place of the one it had (a former
// account's); a file that is no picture it can draw (an error page, a picture cut short) takes the
// former picture away and leaves the control its own look, nothing drawn over it.
TEST_F(ImageTest, TheHelperPaintsItsControlWithTheFetchedPicture) {
    const std::string png = pngOf(0xFF0000);
    const struct {
        const char* name;
        std::string bytes;
        bool drawn;
        uint32_t center;  // 0xAARRGGBB; nothing drawn leaves the surface clear
    } cases[] = {
        {"a PNG under a .jpg name", png, true, 0xFFFF0000},
        {"not a picture", "<html>error</html>", false, 0x00000000},
        {"a picture cut short", png.substr(0, png.size() / 2), false, 0x00000000},
    };
    const std::wstring former =
        fileIn(plat::utf8ToWide((temp.path() / "former").string()), "former.png", pngOf(0x0000FF));
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = "/pic" + std::to_string(++n);
        routes.add(path, c.bytes);
        DuiLib::CControlUI control;
        control.SetBkImage(former.c_str());
        ImageDownloadHelper helper(&control, server.url(path));
        helper.download();
        ASSERT_TRUE(pumpUntil([&] { return !helper.fetching(); }));
        EXPECT_EQ(std::wstring(control.GetBkImage()),
                  c.drawn ? CVImage::cacheFileFor(server.url(path)) : std::wstring());
        EXPECT_EQ(paintedCenter(control), c.center);
    }
}

// A search row with its five children, in a paint manager of its own (no window needed).
class SearchRow {
public:
    explicit SearchRow(bool endVisible) {
        for (const wchar_t* name : {L"itemName", L"itemNameEnd", L"itemNameHistory"}) {
            auto* label = new DuiLib::CLabelUI;
            label->SetName(name);
            label->SetText(L"initial");
            row->Add(label);
        }
        for (const wchar_t* name : {L"tailLogo", L"logo"}) {
            auto* control = new DuiLib::CControlUI;
            control->SetName(name);
            row->Add(control);
        }
        manager.InitControls(row.get());
        label(L"itemNameEnd")->SetVisible(endVisible);
    }
    DuiLib::CLabelUI* label(const wchar_t* name) {
        return static_cast<DuiLib::CLabelUI*>(manager.FindSubControlByName(row.get(), name));
    }
    DuiLib::CControlUI* control(const wchar_t* name) { return manager.FindSubControlByName(row.get(), name); }
    void send(int type) {
        DuiLib::TEventUI event;
        event.Type = type;
        event.pSender = row.get();
        row->DoEvent(event);
    }

    DuiLib::CPaintManagerUI manager;
    std::unique_ptr<ImageListConEle> row = std::make_unique<ImageListConEle>();
};

TEST_F(ImageTest, SearchRowsRestyleTheirTextsUnderTheMouse) {
    constexpr DWORD kRest = 0xFF4A4A4A, kHover = 0xFFFFFFFF;
    const struct {
        int type;
        bool endVisible;
        bool namesChange, tailChanges;
    } cases[] = {
        {0, true, false, false}, {4, true, false, false}, {5, true, true, true}, {2, false, true, false}};
    for (const auto& c : cases) {
        SearchRow r(c.endVisible);
        r.row->initItem(c.type, L"<b>at rest</b>", L"plain");
        const std::string name = "type " + std::to_string(c.type);
        for (const bool enter : {true, false}) {
            r.send(enter ? DuiLib::UIEVENT_MOUSEENTER : DuiLib::UIEVENT_MOUSELEAVE);
            const DWORD color = enter ? kHover : kRest;
            DuiLib::CLabelUI* itemName = r.label(L"itemName");
            if (c.namesChange) {
                EXPECT_EQ(std::wstring(itemName->GetText()), enter ? L"plain" : L"<b>at rest</b>") << name;
                EXPECT_EQ(itemName->IsShowHtml(), !enter) << name;
                EXPECT_EQ(itemName->GetTextColor(), color) << name;
            } else {
                EXPECT_EQ(std::wstring(itemName->GetText()), L"initial") << name;
                EXPECT_EQ(itemName->GetTextColor(), 0u) << name;
            }
            EXPECT_EQ(r.label(L"itemNameEnd")->GetTextColor(), c.endVisible ? color : 0u) << name;
            if (c.tailChanges) {
                EXPECT_EQ(r.control(L"tailLogo")->IsVisible(), enter) << name;
                EXPECT_EQ(r.control(L"tailLogo")->IsEnabled(), enter) << name;
                EXPECT_EQ(r.label(L"itemNameHistory")->GetTextColor(), color) << name;
            } else {
                EXPECT_TRUE(r.control(L"tailLogo")->IsVisible()) << name;
                EXPECT_EQ(r.label(L"itemNameHistory")->GetTextColor(), 0u) << name;
            }
        }
    }
}

TEST_F(ImageTest, SearchRowsAnswerTheirClassAndShowTheirLogo) {
    SearchRow r(true);
    r.row->initItem(1, L"a", L"a");
    EXPECT_EQ(std::wstring(r.row->GetClass()), L"ImageListConEle");
    EXPECT_EQ(r.row->GetInterface(L"ImageListConEle"), static_cast<void*>(r.row.get()));
    EXPECT_NE(r.row->GetInterface(L"ListContainerElement"), nullptr) << "the base answers the others";
    EXPECT_EQ(r.row->GetInterface(L"Button"), nullptr);

    routes.add("/logo.png", pngOf(0x00FF00));
    r.row->loadImage(server.url("/logo.png"));
    ASSERT_TRUE(
        pumpUntil([&] { return r.control(L"logo")->GetBkImage() && *r.control(L"logo")->GetBkImage(); }));
    EXPECT_EQ(std::wstring(r.control(L"logo")->GetBkImage()), CVImage::cacheFileFor(server.url("/logo.png")));

    // A row deleted before its picture is applied drops it.
    r.row->onImageLoaded(L"/somewhere.jpg", -1);
    r.row.reset();
    drainMainThread();
}

}  // namespace
}  // namespace network_test
