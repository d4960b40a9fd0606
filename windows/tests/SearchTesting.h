// Fixture of the search suites: the network fixture (data folder, test gateway over TLS), the build's
// skins and images, a plain owner window standing in for the main window (it records the custom messages
// it gets), a recording host for the drop-down's asks, a recording playlist manager, and the search model
// emptied before each test.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "CVConstants.h"
#include "CVMusicManager.h"
#include "CVMusicPlaylistManagerBase.h"
#include "DuiLib.h"
#include "FakeMainWindow.h"
#include "FileRoutes.h"
#include "IniStore.h"
#include "LoopbackServer.h"
#include "NetworkFixture.h"
#include "SearchData.h"
#include "SearchHost.h"
#include "SearchWindow.h"
#include "TestPaths.h"
#include "WinShellExecute.h"
#include "testing/DuiTesting.h"

namespace search_test {

using namespace std::chrono_literals;

// A plain window that keeps the custom messages it receives.
class RecordingWindow : public DuiLib::CWindowWnd {
public:
    DuiLib::LPCTSTR GetWindowClassName() const override { return L"SearchTestOwner"; }
    LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override {
        if (uMsg >= WM_USER && uMsg < WM_USER + 0x1000) received.push_back(uMsg);
        return CWindowWnd::HandleMessage(uMsg, wParam, lParam);
    }
    std::vector<UINT> received;
};

// The main window's and title bar's side of the drop-down, recorded; the box's text becomes the keyword
// as the title panel makes it.
class RecordingHost : public SearchHost {
public:
    void openArtistPage(const std::string& id) override { calls.push_back("artist:" + id); }
    void openAlbumPage(const std::string& id) override { calls.push_back("album:" + id); }
    void openSearchPage(const std::wstring& keyword) override {
        calls.push_back("search:" + plat::wideToUtf8(keyword));
    }
    void onSearchTextChanged() override { calls.push_back("changed"); }
    void setSearchText(const std::wstring& text) override {
        calls.push_back("text:" + plat::wideToUtf8(text));
        SearchData::sharedInstance().setKeyword(text);
    }
    void focusTitlePanel() override { calls.push_back("focus"); }
    std::vector<std::string> calls;
};

struct PlayRequest {
    std::vector<std::string> ids;
    int startIndex = -1;
    bool play = false;
    bool withName = false;
    bool withHandler = false;
    bool withOptions = false;
};

// What the playlist manager was asked to play. The hub owns (and frees) the proxy its factory makes.
class PlaylistRecorder {
public:
    class Proxy : public CVMusicPlaylistManagerBase {
    public:
        explicit Proxy(PlaylistRecorder& target) : target_(target) {}
        void load() override {}
        void playSongIds(const std::vector<std::string>& ids, int index, bool play, const wchar_t* name,
                         CVMusicOperationHandler* handler, const Options* options) override {
            target_.requests.push_back(
                {ids, index, play, name != nullptr, handler != nullptr, options != nullptr});
        }
        void playRoamSongs(const std::vector<std::string>&, int, bool, const wchar_t*, int) override {}
        CVMusic* getCurrentMusic() override { return nullptr; }

    private:
        PlaylistRecorder& target_;
    };
    std::vector<PlayRequest> requests;
};

class SearchTest : public network_test::NetworkTest {
protected:
    void SetUp() override {
        NetworkTest::SetUp();
        DuiLib::CPaintManagerUI::SetResourcePath(corvo::testpaths::binaryPathW(CORVO_RES_REL).c_str());
        dui::testing::reset();
        SearchData::sharedInstance().resetForTests();
        setSearchHost(&host);
        plat::shell::resetForTests();
        plat::shell::setLaunchDisabled(true);
        CVMusicManager::resetForTests();
        CVMusicManager::setPlaylistManagerFactory([this] { return new PlaylistRecorder::Proxy(playlists); });
        ASSERT_NE(owner.Create(nullptr, L"CorvoHome", 0x96C80000, 0, 0, 0, 900, 600), nullptr);
        home.window = owner.GetHWND();
        setMainWindowControl(&home);
    }

    void TearDown() override {
        closeDropDown();
        if (::IsWindow(owner.GetHWND())) ::DestroyWindow(owner.GetHWND());
        setMainWindowControl(nullptr);
        setSearchHost(nullptr);
        NetworkTest::TearDown();
        CVMusicManager::resetForTests();
        CVMusicManager::setPlaylistManagerFactory(nullptr);
        SearchData::sharedInstance().resetForTests();
        plat::shell::resetForTests();
    }

    // The drop-down over the owner, as the title panel makes and shows it.
    void openDropDown() {
        window = std::make_unique<SearchWindow>();
        ASSERT_NE(window->Create(owner.GetHWND(), L"SearchWnd", 0x96C80000, 0x80, 0, 0, 260, 200), nullptr);
        hwnd = window->GetHWND();
        window->ShowWindow(true, false);
        settle();
    }

    void closeDropDown() {
        if (window && ::IsWindow(hwnd)) ::DestroyWindow(hwnd);
        drainMainThread();
        window.reset();
    }

    void settle() {
        plat::messages::pumpPending();
        if (::IsWindow(hwnd)) dui::testing::render(hwnd);
        plat::messages::pumpPending();
    }

    // Fills the model from a reply's data text, as the handler does.
    static bool parse(const std::string& json) {
        const rapidjson::Document data = parseJson(json);
        return SearchData::sharedInstance().parseSuggestions(data);
    }

    // The rows as "H:header", "S" (separator), "1", "2", "3" (their kinds) or "5:text" (history).
    std::vector<std::string> rowSummary() const {
        std::vector<std::string> rows;
        for (int i = 0; i < window->rowCount(); ++i) {
            const SearchRow* row = window->rowAt(i);
            if (row->kind == SearchWindow::kHeader)
                rows.push_back("H:" + plat::wideToUtf8(row->plainText));
            else if (row->kind == SearchWindow::kSeparator)
                rows.push_back("S");
            else if (row->kind == SearchWindow::kHistory)
                rows.push_back("5:" + plat::wideToUtf8(row->plainText));
            else
                rows.push_back(std::to_string(row->kind));
        }
        return rows;
    }

    DuiLib::CControlUI* childOf(SearchRow* row, const wchar_t* name) {
        return window->GetPaintManager().FindSubControlByName(row, name);
    }

    int windowHeight() const {
        RECT r{};
        ::GetWindowRect(hwnd, &r);
        return r.bottom - r.top;
    }

    void clickRow(int index) {
        settle();
        SearchRow* row = window->rowAt(index);
        ASSERT_NE(row, nullptr);
        dui::testing::click(hwnd, dui::testing::centerOf(row));
        settle();
    }

    // The stored history's words, newest first.
    static std::string storedHistory() { return IniStore::getInfoString(SearchData::kHistoryKey, ""); }

    fakes::FakeMainWindow home;  // the main window as the search model and the prompts reach it
    RecordingWindow owner;
    RecordingHost host;
    PlaylistRecorder playlists;
    std::unique_ptr<SearchWindow> window;
    HWND hwnd = nullptr;
};

// A suggestion reply with the given counts of each kind ("tip" = kind + number, ids from 1).
inline std::string suggestionReply(int terms, int songs, int artists, int albums,
                                   const std::string& logo = "") {
    std::string out = R"({"objectList":[)";
    bool first = true;
    auto add = [&](const char* type, int count, bool withLogo) {
        for (int i = 1; i <= count; ++i) {
            if (!first) out += ",";
            first = false;
            out += R"({"musicType":")" + std::string(type) + R"(","tip":"rain )" + type + " " +
                   std::to_string(i) + R"(","id":")" + type + std::to_string(i) + R"(")";
            if (withLogo) out += R"(,"logo":")" + logo + R"(")";
            out += "}";
        }
    };
    add("search", terms, false);
    add("song", songs, false);
    add("artist", artists, !logo.empty());
    add("album", albums, !logo.empty());
    return out + "]}";
}

}  // namespace search_test
