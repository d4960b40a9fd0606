// What pages exchange with the loopback service: downloads (the bytes, where the file goes, the save
// dialog, cancelling, faults told as interruptions with their reason and leaving no file, a file already at
// the path kept until the new one is whole), cookies both ways between pages and the program's one store
// and its one file, and certificates the client is asked about.
#include <glib.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "BrowserFixture.h"
#include "CefCookieManager.h"
#include "CookieStore.h"
#include "FileRoutes.h"
#include "LoopbackServer.h"
#include "ScratchFileSystems.h"
#include "TempDir.h"
#include "TestCertificate.h"
#include "WinDialogs.h"

using namespace cef_test;
namespace t = cef::testing;
namespace fs = std::filesystem;
using testsupport::FileRoutes;
using testsupport::LoopbackServer;
using testsupport::ScriptedReply;

namespace {

// The same seed gives the same bytes on each run, so a failure can be repeated. Each draw gives 32
// bits, and the cast keeps the lowest eight.
std::string randomBytes(size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    return bytes;
}

// Reads in binary, so no byte is translated. A file that cannot be opened gives an empty string,
// which lets callers poll for a file that has not been written yet.
std::string fileText(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// The content type comes first and the caller's headers, such as Set-Cookie, are added after it.
FileRoutes::Route page(const std::string& html, std::vector<std::string> headers = {}) {
    FileRoutes::Route route;
    route.content = html;
    route.shape.headers = {"Content-Type: text/html; charset=utf-8"};
    for (auto& h : headers) route.shape.headers.push_back(std::move(h));
    return route;
}

// Unlike page(), this sets no header of its own: the type and any file name have to come from the
// caller, because they decide what the download is called.
FileRoutes::Route binary(const std::string& bytes, std::vector<std::string> headers) {
    FileRoutes::Route route;
    route.content = bytes;
    route.shape.headers = std::move(headers);
    route.honourRange = false;
    return route;
}

// ----- downloads -----

class Downloads : public BrowserTest {
protected:
    // The server starts on a route table that is still empty; each test adds its routes before
    // loading them. The body is 262144 bytes, the same in each test, and the limits used further
    // down are fractions of it.
    void SetUp() override {
        BrowserTest::SetUp();
        server = std::make_unique<LoopbackServer>(routes.handler());
        bytes = randomBytes(256 * 1024, 7);
    }
    // The save chooser is set outside the fixture and may hold references to a test's local
    // variables, so it is taken away first. The server is kept until the base has finished its own
    // tear-down.
    void TearDown() override {
        plat::dialogs::setSaveChooser({});
        BrowserTest::TearDown();
        server.reset();
    }
    // The last update of the download once it has ended one way or the other.
    std::optional<t::DownloadUpdate> finished() {
        // Judges by the last update alone, so a test that downloads more than once has to clear
        // client->downloads before each start; otherwise the end of the previous download would be
        // returned at once.
        if (!t::pumpUntil([&] { return !client->downloads.empty() && !client->downloads.back().inProgress; }))
            return std::nullopt;
        return client->downloads.back();
    }
    // Continues every download with this path, without the dialog.
    void continueWith(const std::string& path, bool dialog = false) {
        // Path and flag are captured by value, because the function stays with the client long
        // after this call has returned.
        client->decideDownload = [path, dialog](CefRefPtr<CefDownloadItem>, const std::string&,
                                                CefRefPtr<CefBeforeDownloadCallback> callback) {
            callback->Continue(path, dialog);
        };
    }
    // The user's download folder, as the desktop names it.
    static fs::path downloadFolder() {
        const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
        // GLib may know no such folder; Downloads below the home folder is then expected instead,
        // as it is for an empty name.
        return folder && *folder ? fs::path(folder) : fs::path(g_get_home_dir()) / "Downloads";
    }
    // The names in a folder (none when it is missing).
    static std::vector<std::string> namesIn(const fs::path& folder) {
        std::vector<std::string> names;
        // With an error code the iterator does not throw: a folder that is missing or cannot be
        // read simply yields no names.
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(folder, error))
            names.push_back(entry.path().filename());
        // Directory order is not fixed, so the names are sorted before they are compared.
        std::sort(names.begin(), names.end());
        return names;
    }

    // Declared before the server, so that the table is there when the server takes its handler.
    FileRoutes routes;
    std::unique_ptr<LoopbackServer> server;
    std::string bytes;
    testsupport::TempDir target;
};

// One row of DownloadStarts: the name selects how the download begins, and suggested is the file
// name the client must be offered for it.
struct StartCase {
    const char* name;
    std::string suggested;
};

void PrintTo(const StartCase& c, std::ostream* os) { *os << c.name; }

class DownloadStarts : public Downloads, public ::testing::WithParamInterface<StartCase> {};

TEST_P(DownloadStarts, WriteTheServedBytesWhereTheClientSaysAndLeaveThePage) {
    const std::string name = GetParam().name;
    // The three replies get their names from different places: this one from Content-Disposition,
    // /linked from the link's download attribute, and /blob.bin from the last part of its URL.
    routes.add("/attachment", binary(bytes, {"Content-Type: audio/mpeg",
                                             "Content-Disposition: attachment; filename=\"song.mp3\""}));
    routes.add("/linked", binary(bytes, {"Content-Type: audio/mpeg"}));
    routes.add("/blob.bin", binary(bytes, {"Content-Type: application/octet-stream"}));
    routes.add("/links.html",
               page("<title>links</title><a id=d href=\"/linked\" download=\"named.bin\">get</a>"));
    // The test does not make the "out" folder, so the download has to create it on the way.
    const fs::path path = target / "out" / "file.bin";
    continueWith(path.string());
    CefRefPtr<CefBrowser> browser;
    if (name == "download_link") {
        browser = open("index.html");
        ASSERT_TRUE(browser);
        browser->GetMainFrame()->LoadURL(server->url("/links.html"));
        // The link has to be there before it can be clicked, so the test waits for the title of
        // its page.
        ASSERT_TRUE(t::pumpUntil([&] { return script(browser, "document.title") == "\"links\""; }));
        script(browser, "document.getElementById('d').click(); 0");
    } else {
        browser = open("index.html");
        ASSERT_TRUE(browser);
        browser->GetMainFrame()->LoadURL(server->url(name == "attachment" ? "/attachment" : "/blob.bin"));
    }
    const auto last = finished();
    ASSERT_TRUE(last);
    EXPECT_TRUE(last->complete);
    EXPECT_FALSE(last->canceled);
    EXPECT_EQ(last->path, path.string());
    EXPECT_EQ(last->received, static_cast<int64_t>(bytes.size()));
    // Exactly one name: the client was asked once for this download.
    ASSERT_EQ(client->suggestedNames.size(), 1u);
    EXPECT_EQ(client->suggestedNames[0], GetParam().suggested);
    // Written as a truth test with a message, so a mismatch does not pour the whole body into the
    // log.
    EXPECT_TRUE(fileText(path) == bytes) << "the file does not hold the served bytes";
    // A download is no page: the one shown stays, and no error is reported.
    EXPECT_NE(script(browser, "document.title"), "\"\"");
    EXPECT_TRUE(client->errors.empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, DownloadStarts,
                         ::testing::Values(StartCase{"attachment", "song.mp3"},
                                           StartCase{"download_link", "named.bin"},
                                           StartCase{"unshowable_type", "blob.bin"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Downloads, ARelativeOrHostileNameStaysInsideTheDownloadFolder) {
    const fs::path folder = downloadFolder();
    // The field requested is the path handed to Continue, where empty leaves the name to the
    // suggestion; file is the name expected on disk, where empty leaves it unchecked.
    struct Case {
        const char* name;
        std::string disposition;
        std::string requested;
        std::string file;
    };
    // The climbing request shows the rule: "../../escape..name.bin" loses its leading folders, and
    // the two dots inside the name become an underscore, giving "escape_name.bin". For the
    // climbing suggestion no exact name is demanded, just the folder and the absence of two dots
    // in a row.
    const std::vector<Case> cases = {
        {"suggested_name", "attachment; filename=\"plain.bin\"", "", "plain.bin"},
        {"climbing_request", "attachment; filename=\"plain.bin\"", "../../escape..name.bin",
         "escape_name.bin"},
        {"climbing_suggestion", "attachment; filename=\"../../hostile..bin\"", "", ""},
    };
    CefRefPtr<CefBrowser> browser = open("index.html");
    ASSERT_TRUE(browser);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this, finished() would answer with the end of the previous case.
        client->downloads.clear();
        client->suggestedNames.clear();
        routes.add(std::string("/") + c.name,
                   binary(bytes, {"Content-Type: audio/mpeg", "Content-Disposition: " + c.disposition}));
        continueWith(c.requested);
        browser->GetMainFrame()->LoadURL(server->url(std::string("/") + c.name));
        const auto last = finished();
        ASSERT_TRUE(last);
        ASSERT_TRUE(last->complete);
        const fs::path written(last->path);
        // Directly in the folder, under a name with no way up.
        EXPECT_EQ(written.parent_path(), folder);
        EXPECT_EQ(written.filename().string().find(".."), std::string::npos);
        if (*c.file.c_str()) {
            EXPECT_EQ(written.filename().string(), c.file);
        }
        EXPECT_TRUE(fileText(written) == bytes);
        // The file lies in the user's download folder and not in the test's temporary one, so
        // nothing else would take it away. It also frees "plain.bin" for a later run.
        fs::remove(written);
    }
}

TEST_F(Downloads, TheSaveDialogProposesThePathAndDecides) {
    routes.add("/songs/tune.mp3", binary(bytes, {"Content-Type: application/octet-stream"}));
    std::vector<std::wstring> proposed;
    bool accept = true;
    const fs::path chosen = target / "chosen.mp3";
    // The path goes both ways: it arrives as the dialog's proposal and leaves as the user's
    // choice, while the return value says whether the dialog was accepted. The locals are captured
    // by reference, which holds because TearDown removes the chooser.
    plat::dialogs::setSaveChooser([&](HWND, std::wstring& path) {
        proposed.push_back(path);
        path = chosen.wstring();
        return accept;
    });
    // As the program does: the item's URL proposed, the dialog asked.
    client->decideDownload = [](CefRefPtr<CefDownloadItem> item, const std::string&,
                                CefRefPtr<CefBeforeDownloadCallback> callback) {
        // The whole URL stands in for a path here, and true asks for the dialog.
        callback->Continue(item->GetURL(), true);
    };
    CefRefPtr<CefBrowser> browser = open("index.html");
    ASSERT_TRUE(browser);
    for (bool yes : {true, false}) {
        SCOPED_TRACE(yes ? "accepted" : "cancelled");
        accept = yes;
        proposed.clear();
        client->downloads.clear();
        // A file kept from the accepted pass would make the cancelled one look as if it had
        // written something.
        fs::remove(chosen);
        browser->GetMainFrame()->LoadURL(server->url("/songs/tune.mp3"));
        const auto last = finished();
        ASSERT_TRUE(last);
        // The dialog opened once for the download, no more.
        ASSERT_EQ(proposed.size(), 1u);
        // The URL names a file; the dialog proposes it in the download folder.
        EXPECT_EQ(fs::path(proposed[0]), downloadFolder() / "tune.mp3");
        EXPECT_EQ(last->complete, yes);
        EXPECT_EQ(last->canceled, !yes);
        EXPECT_EQ(fs::exists(chosen), yes);
        if (yes) {
            EXPECT_TRUE(fileText(chosen) == bytes);
        }
    }
}

TEST_F(Downloads, NotContinuingOrCancellingStopsItAndKeepsNoFile) {
    auto stall = server->makeGate();
    FileRoutes::Route slow = binary(bytes, {"Content-Type: application/octet-stream"});
    // The reply stops after 65536 of its 262144 bytes and waits at a gate this test does not open,
    // so the download cannot finish before it is cancelled.
    slow.shape.stallAfter = 64 * 1024;
    slow.shape.stallGate = stall;
    routes.add("/slow.bin", slow);
    routes.add("/fast.bin", binary(bytes, {"Content-Type: application/octet-stream"}));
    CefRefPtr<CefBrowser> browser = open("index.html");
    ASSERT_TRUE(browser);

    // Never continued.
    client->decideDownload = nullptr;
    // With no decision function the callback is not continued. The name was still offered, and the
    // end is told as the user's cancel, not as an interruption.
    browser->GetMainFrame()->LoadURL(server->url("/fast.bin"));
    auto last = finished();
    ASSERT_TRUE(last);
    EXPECT_TRUE(last->canceled);
    EXPECT_FALSE(last->complete);
    EXPECT_FALSE(last->interrupted);
    EXPECT_EQ(last->reason, CEF_DOWNLOAD_INTERRUPT_REASON_USER_CANCELED);
    EXPECT_EQ(client->suggestedNames, std::vector<std::string>{"fast.bin"});

    // Cancelled part-way through.
    client->downloads.clear();
    const fs::path path = target / "slow.bin";
    continueWith(path.string());
    client->onDownloadUpdate = [](CefRefPtr<CefDownloadItem> item,
                                  CefRefPtr<CefDownloadItemCallback> callback) {
        // Cancels at the first update that shows bytes received, so the transfer has really begun
        // and there is something to clean up.
        if (item->IsInProgress() && item->GetReceivedBytes() > 0) callback->Cancel();
    };
    browser->GetMainFrame()->LoadURL(server->url("/slow.bin"));
    last = finished();
    ASSERT_TRUE(last);
    EXPECT_TRUE(last->canceled);
    EXPECT_FALSE(last->complete);
    EXPECT_FALSE(last->interrupted);
    EXPECT_EQ(last->reason, CEF_DOWNLOAD_INTERRUPT_REASON_USER_CANCELED);
    EXPECT_LT(last->received, static_cast<int64_t>(bytes.size()));
    // Neither the target nor a partial file under another name may be left in the folder.
    EXPECT_EQ(namesIn(target.path()), std::vector<std::string>{});

    // Cancelled once every byte has come, before the end is told: cancelled all the same.
    client->downloads.clear();
    const fs::path whole = target / "fast.bin";
    continueWith(whole.string());
    client->onDownloadUpdate = [size = static_cast<int64_t>(bytes.size())](
                                   CefRefPtr<CefDownloadItem> item,
                                   CefRefPtr<CefDownloadItemCallback> callback) {
        // Fires when the received count equals the full 262144 while the item still says it is in
        // progress, the narrow moment before completion is told.
        if (item->IsInProgress() && item->GetReceivedBytes() == size) callback->Cancel();
    };
    browser->GetMainFrame()->LoadURL(server->url("/fast.bin"));
    last = finished();
    ASSERT_TRUE(last);
    EXPECT_TRUE(last->canceled);
    EXPECT_FALSE(last->complete);
    EXPECT_EQ(namesIn(target.path()), std::vector<std::string>{});
    // Taken off again, so the cancelling function does not stay with the client after its case.
    client->onDownloadUpdate = nullptr;
}

// A download that cannot be done ends interrupted, not cancelled, with the reason the client tells the
// user: a folder that takes no file (read-only, full part-way, one that cannot be made) or a reply that
// ends before the length it announced. No file of it is left, whole or partial.
struct FaultCase {
    const char* name;
    // The folder the download goes into, below the test's folder; made ready by the case.
    std::string folder;
    // The path on the server; it decides whether the reply itself is whole, cut short or broken
    // off.
    const char* route;
    cef_download_interrupt_reason_t reason;
    // Has a default, so the rows that do not test the name can leave it out.
    std::string file = "file.bin";
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class DownloadFaults : public Downloads, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(DownloadFaults, EndInterruptedWithTheirReasonAndLeaveNoFile) {
    const FaultCase& c = GetParam();
    FileRoutes::Route cut = binary(bytes, {"Content-Type: application/octet-stream"});
    // The connection closes after 100000 of 262144 bytes although the full length was announced,
    // which is what makes it a length mismatch.
    cut.shape.closeAfter = 100000;
    routes.add("/cut.bin", cut);
    routes.add("/file.bin", binary(bytes, {"Content-Type: application/octet-stream"}));
    FileRoutes::Route broken = binary(bytes, {"Content-Type: application/octet-stream"});
    // A chunked reply carries no total length, so closing early cannot be told by counting; the
    // missing last chunk shows it, and the reason expected is a network failure.
    broken.shape.chunked = true;
    broken.shape.chunkSize = 4096;
    broken.shape.closeAfter = 100000;
    routes.add("/broken.bin", broken);
    const fs::path folder = target / c.folder;
    // Kept in the test's scope, so the mount is still in place when the checks at the end look at
    // the folder. It stays null for the rows that need none.
    std::unique_ptr<testsupport::ScratchMount> mount;
    if (c.folder == "read-only" || c.folder == "read-only/new") {
        // Both read-only rows mount this same folder, and it has to be made before that. The "new"
        // folder below it is left for the download to try.
        fs::create_directories(target / "read-only");
        mount = testsupport::ScratchMount::readOnly(target / "read-only");
    } else if (c.folder == "full") {
        // Room for a quarter of the file.
        mount = testsupport::ScratchMount::tmpfs(folder, bytes.size() / 4);
    } else if (c.folder == "a-file/new") {
        // A plain file stands where a folder is needed, so "a-file/new" cannot be made. The stream
        // is a temporary and closes at the end of the statement.
        std::ofstream(target / "a-file") << "in the way";
    } else {
        fs::create_directories(folder);
    }
    // The prefix test takes in both read-only rows. Where the system allows no such mount, the
    // case reports that and ends without checking anything.
    if ((c.folder.rfind("read-only", 0) == 0 || c.folder == "full") && !mount) {
        testsupport::reportNoScratchFileSystem();
        return;
    }
    // Taken after the case has prepared its folders, so the comparison at the end finds just what
    // the download added beside them.
    const std::vector<std::string> before = namesIn(target.path());
    continueWith((folder / c.file).string());
    CefRefPtr<CefBrowser> browser = open("index.html");
    ASSERT_TRUE(browser);
    browser->GetMainFrame()->LoadURL(server->url(c.route));
    const auto last = finished();
    ASSERT_TRUE(last);
    EXPECT_TRUE(last->interrupted);
    EXPECT_FALSE(last->canceled);
    EXPECT_FALSE(last->complete);
    EXPECT_EQ(last->reason, c.reason);
    EXPECT_EQ(last->path, (folder / c.file).string());
    // namesIn gives an empty list for a folder that does not exist too, so this also holds for the
    // rows whose folder could not be made.
    EXPECT_EQ(namesIn(folder), std::vector<std::string>{});
    EXPECT_EQ(namesIn(target.path()), before);
}

// Each row pairs one obstacle with one reason. The last one asks for a name of 300 characters,
// more than the 255 bytes common Linux file systems take for one name.
INSTANTIATE_TEST_SUITE_P(
    Cases, DownloadFaults,
    ::testing::Values(FaultCase{"read_only_folder", "read-only", "/file.bin",
                                CEF_DOWNLOAD_INTERRUPT_REASON_FILE_ACCESS_DENIED},
                      FaultCase{"folder_to_make_in_a_read_only_one", "read-only/new", "/file.bin",
                                CEF_DOWNLOAD_INTERRUPT_REASON_FILE_ACCESS_DENIED},
                      FaultCase{"full_part_way", "full", "/file.bin",
                                CEF_DOWNLOAD_INTERRUPT_REASON_FILE_NO_SPACE},
                      FaultCase{"folder_where_a_file_is", "a-file/new", "/file.bin",
                                CEF_DOWNLOAD_INTERRUPT_REASON_FILE_FAILED},
                      FaultCase{"reply_cut_short", "cut", "/cut.bin",
                                CEF_DOWNLOAD_INTERRUPT_REASON_SERVER_CONTENT_LENGTH_MISMATCH},
                      FaultCase{"chunked_reply_broken_off", "broken", "/broken.bin",
                                CEF_DOWNLOAD_INTERRUPT_REASON_NETWORK_FAILED},
                      FaultCase{"name_longer_than_the_folder_takes", "long", "/file.bin",
                                CEF_DOWNLOAD_INTERRUPT_REASON_FILE_NAME_TOO_LONG, std::string(300, 'n')}),
    [](const auto& info) { return std::string(info.param.name); });

// The user chose to replace a file: it stays as it was until the new one has come whole, so a cancel or
// a reply cut short loses nothing.
TEST_F(Downloads, AFileAlreadyAtThePathStaysUntilTheNewOneIsWhole) {
    // The gate is not opened in this test, so /slow.bin is still unfinished when the update
    // function cancels it.
    auto stall = server->makeGate();
    FileRoutes::Route slow = binary(bytes, {"Content-Type: application/octet-stream"});
    slow.shape.stallAfter = 64 * 1024;
    slow.shape.stallGate = stall;
    routes.add("/slow.bin", slow);
    FileRoutes::Route cut = binary(bytes, {"Content-Type: application/octet-stream"});
    cut.shape.closeAfter = 100000;
    routes.add("/cut.bin", cut);
    routes.add("/whole.bin", binary(bytes, {"Content-Type: application/octet-stream"}));
    const fs::path path = target / "kept.bin";
    continueWith(path.string());
    client->onDownloadUpdate = [](CefRefPtr<CefDownloadItem> item,
                                  CefRefPtr<CefDownloadItemCallback> callback) {
        // The URL check limits the cancel to /slow.bin; /cut.bin has to fail by itself and
        // /whole.bin has to run to its end.
        if (item->IsInProgress() && item->GetReceivedBytes() > 0 &&
            item->GetURL().ToString().find("/slow.bin") != std::string::npos)
            callback->Cancel();
    };
    CefRefPtr<CefBrowser> browser = open("index.html");
    ASSERT_TRUE(browser);
    for (const char* route : {"/slow.bin", "/cut.bin", "/whole.bin"}) {
        SCOPED_TRACE(route);
        // Written anew for each route, so a pass does not depend on what the one before it left.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << "the user's own";
        client->downloads.clear();
        browser->GetMainFrame()->LoadURL(server->url(route));
        const auto last = finished();
        ASSERT_TRUE(last);
        // Holds after success and failure alike: one file under the chosen name and no partial one
        // beside it.
        EXPECT_EQ(namesIn(target.path()), std::vector<std::string>{"kept.bin"});
        if (std::string(route) == "/whole.bin") {
            EXPECT_TRUE(last->complete);
            EXPECT_TRUE(fileText(path) == bytes);
        } else {
            EXPECT_FALSE(last->complete);
            EXPECT_TRUE(fileText(path) == "the user's own") << "the file at the path is not the user's";
        }
    }
    client->onDownloadUpdate = nullptr;
}

// WebKit writes an encoded reply decoded: its length is the wire's, not the file's, so none is announced.
TEST_F(Downloads, AnEncodedReplyAnnouncesNoLength) {
    // 2 << 20 is 2097152 bytes of a single letter, which gzip shrinks to a small fraction, so the
    // length on the wire and the length of the file differ widely.
    FileRoutes::Route packed = binary(std::string(2 << 20, 'z'), {"Content-Type: application/octet-stream"});
    packed.shape.gzip = true;
    routes.add("/packed.bin", packed);
    const fs::path path = target / "packed.bin";
    continueWith(path.string());
    CefRefPtr<CefBrowser> browser = open("index.html");
    ASSERT_TRUE(browser);
    browser->GetMainFrame()->LoadURL(server->url("/packed.bin"));
    const auto last = finished();
    ASSERT_TRUE(last);
    EXPECT_TRUE(last->complete);
    // A total of 0 stands for an unknown length, and it must be so in each update, not just in the
    // last.
    for (const auto& update : client->downloads) EXPECT_EQ(update.total, 0);
    // The received count is that of the decoded bytes and so equals the size of the file.
    EXPECT_EQ(last->received, 2 << 20);
    EXPECT_EQ(fs::file_size(path), 2u << 20);
}

// ----- cookies -----

class Cookies : public BrowserTest {
protected:
    // Points the one global cookie manager at a folder of this test's own. The true asks for
    // session cookies to be kept on disk as well: the page's "script" cookie has no expiry and is
    // still looked for in cookies.txt.
    void SetUp() override {
        BrowserTest::SetUp();
        server = std::make_unique<LoopbackServer>(routes.handler());
        manager = CefCookieManager::GetGlobalManager();
        ASSERT_TRUE(manager->SetStoragePath(storeFolder.path().string(), true, nullptr));
    }
    void TearDown() override {
        // An empty URL and an empty name mean all cookies. The manager is shared by the whole
        // process, so what is left here would go along with the next test's requests. WebKit's
        // copy has to be empty too before the folder is changed.
        manager->DeleteCookies(CefString(), CefString(), nullptr);
        t::pumpUntil([] { return t::cookiesSettled() && t::webkitCookies().empty(); });
        manager->SetStoragePath(CefString(), false, nullptr);
        // What the store hands WebKit for the change of folder lands before the next test loads a page.
        t::pumpUntil([] { return t::cookiesSettled(); });
        BrowserTest::TearDown();
        server.reset();
    }
    // The store's cookie of that name.
    static std::optional<CefCookie> stored(const std::string& name) {
        for (const CefCookie& c : plat::cef::CookieStore::instance().all())
            if (c.name.ToString() == name) return c;
        return std::nullopt;
    }
    // The Cookie header of the last request for the path.
    std::string cookieHeaderOf(const std::string& path) {
        // A placeholder tells a request that never came from one without cookies. There is no
        // break, so the last request for the path counts.
        std::string header = "<no request>";
        for (const auto& r : server->requests())
            if (r.path == path) header = r.header("Cookie");
        return header;
    }

    FileRoutes routes;
    std::unique_ptr<LoopbackServer> server;
    testsupport::TempDir storeFolder;
    CefRefPtr<CefCookieManager> manager;
};

// Gives the date form of an Expires attribute, in UTC: 0 becomes "Thu, 01 Jan 1970 00:00:00 GMT",
// 29 characters, well within the buffer.
std::string httpDate(std::time_t when) {
    char text[64];
    std::tm tm{};
    gmtime_r(&when, &tm);
    std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &tm);
    return text;
}

// Every file whose name speaks of cookies below a folder.
std::vector<fs::path> cookieFiles(const fs::path& folder) {
    std::vector<fs::path> found;
    std::error_code error;
    if (!fs::exists(folder, error)) return found;
    for (const auto& entry : fs::recursive_directory_iterator(folder, error)) {
        std::string name = entry.path().filename().string();
        // Lower-cased first, so that "Cookies" and "cookies.txt" are both found.
        for (char& ch : name) ch = static_cast<char>(g_ascii_tolower(ch));
        if (entry.is_regular_file() && name.find("cookie") != std::string::npos)
            found.push_back(entry.path());
    }
    return found;
}

TEST_F(Cookies, TravelBothWaysBetweenPagesAndTheOneStoreWithItsOneFile) {
    // A day ahead, so the cookie cannot run out during the test. It is in whole seconds, as the
    // header is, so the stored value can be compared exactly.
    const std::time_t expires = std::time(nullptr) + 86400;
    routes.add("/first", page("<title>first</title><script>document.cookie = 'script=s1; path=/';</script>",
                              {"Set-Cookie: served=v1; Path=/; HttpOnly; Expires=" + httpDate(expires)}));
    routes.add("/second", page("<title>second</title>"));
    const std::string origin = server->url("/");

    // The program's cookies go with the page's requests; the HttpOnly one is not the page's to read.
    CefCookie program;
    program.name = "program";
    program.value = "p1";
    ASSERT_TRUE(manager->SetCookie(origin, program, nullptr));
    CefCookie hidden;
    hidden.name = "hidden";
    hidden.value = "h1";
    hidden.httponly = true;
    ASSERT_TRUE(manager->SetCookie(origin, hidden, nullptr));
    // The store hands its cookies to WebKit later than SetCookie returns. Loading before both are
    // there could send a request without them.
    ASSERT_TRUE(t::pumpUntil([] { return t::cookiesSettled() && t::webkitCookies().size() == 2; }));
    CefRefPtr<CefBrowser> browser = open("index.html");
    ASSERT_TRUE(browser);
    browser->GetMainFrame()->LoadURL(server->url("/first"));
    ASSERT_TRUE(t::pumpUntil([&] { return script(browser, "document.title") == "\"first\""; }));
    const std::string sent = cookieHeaderOf("/first");
    EXPECT_NE(sent.find("program=p1"), std::string::npos) << sent;
    EXPECT_NE(sent.find("hidden=h1"), std::string::npos) << sent;
    // What script in the page can read: the ordinary cookie is listed, the HttpOnly one is not,
    // although both went out with the request.
    const std::string visible = script(browser, "document.cookie");
    EXPECT_NE(visible.find("program=p1"), std::string::npos) << visible;
    EXPECT_EQ(visible.find("hidden"), std::string::npos) << visible;

    // What the service and the page set reaches the store, HttpOnly and expiry kept.
    ASSERT_TRUE(t::pumpUntil([] { return stored("served") && stored("script"); }));
    const CefCookie served = *stored("served");
    EXPECT_EQ(served.value.ToString(), "v1");
    EXPECT_TRUE(served.httponly);
    EXPECT_TRUE(served.has_expires);
    EXPECT_EQ(served.expires, static_cast<int64_t>(expires));
    EXPECT_FALSE(stored("script")->httponly);
    const fs::path file = storeFolder / "cookies.txt";
    // The file may be written after the store has changed, so it is read again until both names
    // are in it.
    ASSERT_TRUE(t::pumpUntil([&] {
        const std::string text = fileText(file);
        return text.find("served") != std::string::npos && text.find("script") != std::string::npos;
    }));

    // Deleting on either side reaches the other.
    manager->DeleteCookies(origin, "program", nullptr);
    // A page deletes a cookie by setting it again with an expiry in the past; path and name have
    // to match those it was set with.
    script(browser, "document.cookie = 'script=; expires=Thu, 01 Jan 1970 00:00:00 GMT; path=/'; 0");
    ASSERT_TRUE(t::pumpUntil([] { return !stored("script"); }));
    // The other direction: the program's deletion has to reach WebKit before the next page is
    // loaded. WebKit's cookies are listed as text starting with name and equals sign.
    ASSERT_TRUE(t::pumpUntil([] {
        if (!t::cookiesSettled()) return false;
        for (const std::string& c : t::webkitCookies())
            if (c.rfind("program=", 0) == 0) return false;
        return true;
    }));
    browser->GetMainFrame()->LoadURL(server->url("/second"));
    ASSERT_TRUE(t::pumpUntil([&] { return script(browser, "document.title") == "\"second\""; }));
    const std::string later = cookieHeaderOf("/second");
    EXPECT_EQ(later.find("program"), std::string::npos) << later;
    EXPECT_EQ(later.find("script"), std::string::npos) << later;
    // The two remaining cookies must still be sent. This also rules out that the checks above
    // passed because no request was found.
    EXPECT_NE(later.find("served=v1"), std::string::npos) << later;
    EXPECT_NE(later.find("hidden=h1"), std::string::npos) << later;

    // The store's file is the only cookie file: WebKit keeps none of its own, here or in its defaults.
    std::vector<fs::path> files = cookieFiles(storeFolder.path());
    // Looks in the runtime's cache folder and in WebKitGTK's usual data and cache folders; those
    // that do not exist add nothing.
    for (const fs::path& folder :
         {fs::path(startRecord().cachePath), fs::path(g_get_user_data_dir()) / "webkitgtk",
          fs::path(g_get_user_cache_dir()) / "webkitgtk"})
        for (const fs::path& f : cookieFiles(folder)) files.push_back(f);
    EXPECT_EQ(files, std::vector<fs::path>{file});
}

// ----- certificates -----

class Certificates : public BrowserTest {};

TEST_F(Certificates, AnUntrustedCertificateIsPutToTheClientAndShowsNoPageUnlessAllowed) {
    CefRefPtr<CefBrowser> browser = open("index.html");
    ASSERT_TRUE(browser);
    // Refusal comes first, so index.html is still the page shown when the same browser goes on to
    // the allowed pass.
    for (bool allow : {false, true}) {
        SCOPED_TRACE(allow ? "allowed" : "refused");
        client->clearRecords();
        // A certificate of its own each time: allowing one trusts that certificate only.
        testsupport::TestCertificate certificate;
        FileRoutes routes;
        routes.add("/secure", page("<title>secure</title>"));
        LoopbackServer server(routes.handler(), &certificate);
        // Returning false turns the certificate down. To allow it, the callback is continued and
        // true says that the client has taken the decision.
        client->certificateAnswer = [allow](CefRefPtr<CefRequestCallback> callback) {
            if (!allow) return false;
            callback->Continue(true);
            return true;
        };
        const std::string url = server.url("/secure");
        browser->GetMainFrame()->LoadURL(url);
        // WebKit may still be taking in the previous test's change of cookie folder, and then cancels a
        // load it has just been given before it connects: such a load is asked for once more.
        const auto abortedUnsent = [&] {
            for (const auto& e : client->errors)
                if (e.code == ERR_ABORTED && e.url == url && server.requestCount() == 0) return true;
            return false;
        };
        // Ends on either outcome, so an abort does not use up the whole waiting time.
        t::pumpUntil([&] { return !client->certificateErrors.empty() || abortedUnsent(); });
        if (client->certificateErrors.empty() && abortedUnsent()) {
            // Clears the abort from the records, because the checks below expect no errors in the
            // allowed pass and the certificate's error first in the refused one.
            client->clearRecords();
            browser->GetMainFrame()->LoadURL(url);
        }
        // The text after the stream operator is built just when the assertion fails; the lambda is
        // called on the spot to gather what the client and the server saw.
        ASSERT_TRUE(t::pumpUntil([&] { return !client->certificateErrors.empty(); })) << [&] {
            std::string seen = "requests " + std::to_string(server.requestCount()) + "; browses:";
            for (const auto& b : client->browses) seen += " " + b.url;
            seen += "; errors:";
            for (const auto& e : client->errors)
                seen += " " + std::to_string(e.code) + " " + e.text + " " + e.url;
            seen += "; addresses:";
            for (const auto& a : client->addresses) seen += " " + a;
            return seen;
        }();
        // One entry each: the client was asked once, about this URL, for a certificate whose
        // issuer is not known.
        EXPECT_EQ(client->certificateErrors, std::vector<int>{ERR_CERT_AUTHORITY_INVALID});
        EXPECT_EQ(client->certificateUrls, std::vector<std::string>{url});
        if (allow) {
            ASSERT_TRUE(t::pumpUntil([&] { return script(browser, "document.title") == "\"secure\""; }));
            EXPECT_EQ(browser->GetMainFrame()->GetURL().ToString(), url);
            EXPECT_TRUE(client->errors.empty());
            // The page is fetched once: asking about the certificate does not lead to a second
            // request.
            EXPECT_EQ(server.requestCount(), 1u);
        } else {
            ASSERT_TRUE(t::pumpUntil([&] { return !client->errors.empty(); }));
            EXPECT_EQ(client->errors[0].code, ERR_CERT_AUTHORITY_INVALID);
            EXPECT_EQ(client->errors[0].url, url);
            // Nothing of the service's reached the page.
            EXPECT_EQ(script(browser, "document.title"), "\"index\"");
            EXPECT_EQ(browser->GetMainFrame()->GetURL().ToString(), pageUrl("index.html"));
            // The connection is given up while it is being secured, before a request is sent, so
            // the server counts none.
            EXPECT_EQ(server.requestCount(), 0u);
        }
    }
}

}  // namespace
