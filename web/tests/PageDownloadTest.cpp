// Downloads started from a page through the program's browser client, against real replies and real
// folders: one the folder cannot take (read-only, full part-way, not makeable), one cut short, one past
// the bound (announced, brought without an announcement, brought past what it announced). Each ends
// without a file, whole or partial, and is told once in the window in the program's words (and a window
// opened only for it closes); a download the user cancels is not told, and a whole one is saved.
#include <filesystem>
#include <fstream>
#include <memory>

#include "FakeToasts.h"
#include "FileRoutes.h"
#include "ReplyLimits.h"
#include "ScratchFileSystems.h"
#include "TempDir.h"
#include "ToastPresenter.h"
#include "WebHarness.h"
#include "WinDialogs.h"
#include "WinFiles.h"

namespace web_test {
namespace {

namespace fs = std::filesystem;
namespace t = cef::testing;
using testsupport::FileRoutes;
using Texts = std::vector<std::wstring>;

constexpr int64_t kCeiling = 3 << 20;

std::string attachment(const std::string& name) {
    return "Content-Disposition: attachment; filename=\"" + name + "\"";
}

FileRoutes::Route file(const std::string& name, std::string content) {
    FileRoutes::Route route;
    route.content = std::move(content);
    route.shape.headers = {"Content-Type: application/octet-stream", attachment(name)};
    route.honourRange = false;
    return route;
}

std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

std::wstring wide(const fs::path& path) { return plat::widePath(path.string()); }

class PageDownload : public WebViewTest {
protected:
    void SetUp() override {
        WebViewTest::SetUp();
        setToastPresenter(&toasts);
        before = replyLimits();
        setReplyLimits({0, 0, kCeiling});
        const std::string quarter(64 << 10, 'q');
        routes.add("/file.bin", file("file.bin", quarter + quarter + quarter + quarter));
        routes.add("/whole.bin", file("whole.bin", "all of it"));
        FileRoutes::Route cut = file("cut.bin", std::string(256 << 10, 'c'));
        cut.shape.closeAfter = 100000;
        routes.add("/cut.bin", cut);
        FileRoutes::Route broken = file("broken.bin", std::string(256 << 10, 'k'));
        broken.shape.chunked = true;
        broken.shape.chunkSize = 4096;
        broken.shape.closeAfter = 100000;
        routes.add("/broken.bin", broken);
        FileRoutes::Route packed = file("packed.bin", std::string(8 << 20, 'p'));
        packed.shape.gzip = true;
        routes.add("/packed.bin", packed);
        FileRoutes::Route small = file("small.bin", std::string(1 << 20, 's'));
        small.shape.gzip = true;
        routes.add("/small.bin", small);
        files.setHandler([this](const testsupport::RecordedRequest& request) {
            testsupport::ScriptedReply reply;
            if (request.path == "/endless.bin") {
                reply.headers = {"Content-Type: application/octet-stream", attachment("endless.bin")};
                reply.omitContentLength = true;
                reply.endlessFill = std::string(64 << 10, 'e');
                reply.endlessFor = std::chrono::seconds(60);
                return reply;
            }
            if (request.path == "/big.bin") {
                reply.rawHead = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n" +
                                attachment("big.bin") +
                                "\r\nContent-Length: 40000000\r\nConnection: close\r\n\r\n";
                reply.body = std::string(1 << 20, 'b');
                reply.closeAfter = reply.body.size();
                return reply;
            }
            return routes.answer(request);
        });
    }
    void TearDown() override {
        plat::dialogs::setSaveChooser({});
        WebViewTest::TearDown();
        setToastPresenter(nullptr);
        setReplyLimits(before);
    }

    // The save dialog: the name (else the suggested one) in the folder, or cancelled when the folder is
    // empty.
    void saveInto(const fs::path& folder, const std::string& name = "") {
        plat::dialogs::setSaveChooser([this, folder, name](HWND, std::wstring& path) {
            proposed.push_back(path);
            if (folder.empty()) return false;
            path =
                wide(folder / (name.empty() ? fs::path(plat::nativePath(path)).filename() : fs::path(name)));
            return true;
        });
    }
    // The download page, loaded once.
    CefRefPtr<CefBrowser> page() {
        if (!control) {
            control = openControl(service.url("/download.html"));
            EXPECT_TRUE(t::pumpUntil([&] {
                browser = control->getBrowser();
                return browser && !browser->IsLoading() && browser->HasDocument();
            }));
        }
        return browser;
    }
    // A click on a link of the page to the file service's path (opening a window of its own).
    void download(const std::string& path, bool newWindow = false) {
        script(page(), "var a = document.createElement('a'); a.href = '" + files.url(path) + "'; " +
                           (newWindow ? "a.target = '_blank'; " : "") +
                           "document.body.appendChild(a); a.click(); 0");
    }
    // A whole download into the test's folder after the case: every update of what came before has been
    // handled by the time it is saved.
    void settle() {
        const fs::path folder = target / "settle";
        saveInto(folder);
        download("/whole.bin");
        ASSERT_TRUE(t::pumpUntil([&] { return fs::exists(folder / "whole.bin"); }));
    }

    fakes::FakeToasts toasts;
    ReplyLimits before;
    FileRoutes routes;
    testsupport::LoopbackServer files;
    testsupport::TempDir target;
    std::vector<std::wstring> proposed;
    std::unique_ptr<CVMusicWebControl> control;
    CefRefPtr<CefBrowser> browser;
};

struct FailCase {
    const char* name;
    const char* path;         // on the file service
    std::string folder;       // chosen in the save dialog, below the test's folder
    std::wstring message;     // "%F" the folder's full path, "%N" the name chosen
    bool asked = true;        // whether the user was asked where to save it
    std::string chosen = {};  // the name chosen in the save dialog; empty: the suggested one
};

void PrintTo(const FailCase& c, std::ostream* os) { *os << c.name; }

const FailCase kFailCases[] = {
    {"read_only_folder", "/file.bin", "read-only", L"下载失败：文件夹“%F”无法写入，“file.bin”未保存"},
    {"full_part_way", "/file.bin", "full", L"下载失败：文件夹“%F”空间不足，“file.bin”未保存"},
    {"folder_that_cannot_be_made", "/file.bin", "a-file/new",
     L"下载失败：文件夹“%F”无法创建，“file.bin”未保存"},
    {"name_longer_than_the_folder_takes", "/file.bin", "long", L"下载失败：“%N”不能用作文件夹“%F”中的文件名",
     true, std::string(300, 'n')},
    {"cut_short", "/cut.bin", "cut", L"下载失败：“cut.bin”的数据未收全，连接提前断开，未下完的文件已删除"},
    {"broken_off", "/broken.bin", "broken", L"下载失败：“broken.bin”的网络连接中断，未下完的文件已删除"},
    {"no_length_and_no_end", "/endless.bin", "endless",
     L"下载失败：“endless.bin”的文件超过了3 MB，未下完的文件已删除"},
    {"brings_more_than_it_announced", "/packed.bin", "packed",
     L"下载失败：“packed.bin”的文件超过了3 MB，未下完的文件已删除"},
    {"announces_more_than_the_bound", "/big.bin", "big", L"下载失败：“big.bin”的文件超过了3 MB，未下载",
     false},
};

class PageDownloadFaults : public PageDownload, public ::testing::WithParamInterface<FailCase> {};

TEST_P(PageDownloadFaults, AreToldOnceAndLeaveNoFile) {
    const FailCase& c = GetParam();
    const fs::path folder = target / c.folder;
    std::unique_ptr<testsupport::ScratchMount> mount;
    if (c.folder == "read-only") {
        fs::create_directories(folder);
        mount = testsupport::ScratchMount::readOnly(folder);
    } else if (c.folder == "full") {
        mount = testsupport::ScratchMount::tmpfs(folder, 64 << 10);
    } else if (c.folder == "a-file/new") {
        std::ofstream(target / "a-file") << "in the way";
    } else {
        fs::create_directories(folder);
    }
    if ((c.folder == "read-only" || c.folder == "full") && !mount) {
        testsupport::reportNoScratchFileSystem();
        return;
    }
    saveInto(folder, c.chosen);
    ASSERT_TRUE(page());
    download(c.path);
    ASSERT_TRUE(t::pumpUntil([&] { return !toasts.toasts().empty(); }));
    // Nothing of it is left, whole or partial, as soon as it is told.
    EXPECT_EQ(namesIn(folder), std::vector<std::string>{});
    EXPECT_EQ(proposed.size(), c.asked ? 1u : 0u);
    settle();
    std::wstring expected = c.message;
    if (const size_t at = expected.find(L"%N"); at != std::wstring::npos)
        expected.replace(at, 2, plat::widePath(c.chosen));
    if (const size_t at = expected.find(L"%F"); at != std::wstring::npos)
        expected.replace(at, 2, wide(folder));
    EXPECT_EQ(toasts.toasts(), Texts{expected});
}

INSTANTIATE_TEST_SUITE_P(Cases, PageDownloadFaults, ::testing::ValuesIn(kFailCases),
                         [](const auto& info) { return std::string(info.param.name); });

// What ends as the user meant is not told: a download saved whole (an encoded one too, whose file is
// longer than its reply), one whose dialog was cancelled.
TEST_F(PageDownload, ASavedOrCancelledDownloadIsNotTold) {
    ASSERT_TRUE(page());
    const fs::path folder = target / "saved";
    saveInto(folder);
    const auto saved = [&](const char* name, uintmax_t size) {
        return t::pumpUntil([&] {
            std::error_code error;
            return fs::file_size(folder / name, error) == size;
        });
    };
    download("/file.bin");
    ASSERT_TRUE(saved("file.bin", 256 << 10));
    download("/small.bin");
    ASSERT_TRUE(saved("small.bin", 1 << 20));
    saveInto({});
    download("/file.bin");
    ASSERT_TRUE(t::pumpUntil([&] { return proposed.size() == 3; }));
    settle();
    EXPECT_EQ(namesIn(folder), (std::vector<std::string>{"file.bin", "small.bin"}));
    EXPECT_EQ(toasts.toasts(), Texts{});
}

// A window opened only for a download goes once it has ended, also when it ended without its file.
TEST_F(PageDownload, APopUpWhoseDownloadFailsClosesAndItIsTold) {
    ASSERT_TRUE(page());
    saveInto(target.path());
    download("/cut.bin", true);
    ASSERT_TRUE(t::pumpUntil([&] { return control->getClientHandler()->browserCount() == 2; }));
    ASSERT_TRUE(t::pumpUntil([&] { return !toasts.toasts().empty(); }));
    EXPECT_TRUE(t::pumpUntil([&] { return control->getClientHandler()->browserCount() == 1; }));
    EXPECT_TRUE(control->getClientHandler()->GetBrowser()->IsSame(browser));
    EXPECT_EQ(toasts.toasts(), Texts{L"下载失败：“cut.bin”的数据未收全，连接提前断开，未下完的文件已删除"});
    EXPECT_EQ(namesIn(target.path()), std::vector<std::string>{});
}

}  // namespace
}  // namespace web_test
