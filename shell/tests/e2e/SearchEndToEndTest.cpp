// The title bar's search drop-down in the real program: it comes back to the box after the title bar
// closed it, whichever way the user turns to the box again, and a text without suggestions shows no
// empty strip under the box. The real program against the loopback service, on the suite's display
// under openbox, driven with XTest.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ProgramCase.h"

namespace {

using e2e::exitCode;
using e2e::near;

// The rectangles of the main window's named skin controls at the window's first size.
const std::map<std::wstring, RECT>& searchCaseControls() {
    static const std::map<std::wstring, RECT> rects = e2e::mainWindowControls({L"search", L"loginBtn"});
    return rects;
}

POINT searchCaseCentreOf(const std::wstring& control) {
    return e2e::centre(searchCaseControls().at(control));
}

class SearchEndToEnd : public e2e::ProgramCase {
protected:
    static bool searchDropDownShown(e2e::Program& program) { return e2e::shown(program, "SearchWnd"); }
};

}  // namespace

// The search drop-down closed by a press on the title bar while the box keeps the keyboard comes back
// the way a user turns to the box again: a click into the box, a typed letter, a letter taken back.
TEST_F(SearchEndToEnd, TheSearchDropDownComesBackToTheBoxAfterTheTitleBarClosedIt) {
    auto program = start();
    const e2e::WindowInfo window = e2e::mainWindow(*program);
    ASSERT_NE(window.id, 0u) << program->output();
    ASSERT_TRUE(pageRequested("/report/loaded/pc/discover.html"));
    const POINT box = searchCaseCentreOf(L"search");
    auto dropDownShown = [&] { return searchDropDownShown(*program); };
    ASSERT_TRUE(e2e::clickUntil(window, box.x, box.y, dropDownShown, std::chrono::seconds(10)));
    struct Way {
        const char* what;
        std::function<void()> act;
    };
    // The suite's service has suggestions for any text.
    const Way ways[] = {
        {"a click into the box", [&] { e2e::click(window, box.x, box.y); }},
        {"a typed letter", [] { e2e::typeText("m"); }},
        {"a letter taken back", [] { e2e::pressKey("BackSpace"); }},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.what);
        // Between the search box and the user area, on no button.
        e2e::click(window, 600, 20);
        ASSERT_TRUE(e2e::waitFor([&] { return !dropDownShown(); }, std::chrono::seconds(10)));
        // Again when nothing showed, as a user does: the window manager may still hold the keys for the
        // press on the title bar, which it takes for the start of a move.
        EXPECT_TRUE(e2e::waitFor([&] {
            way.act();
            return e2e::waitFor(dropDownShown, std::chrono::seconds(3));
        }));
    }
    // The box kept the keyboard throughout: what was typed went in, and Enter searches for it.
    e2e::typeText("corvo");
    e2e::pressKey("Return");
    ASSERT_TRUE(pageRequested("/pc/search.html"));
    const std::string query = requests("/pc/search.html")[0].query;
    EXPECT_TRUE(query.starts_with("keyword=") && query.ends_with("corvo")) << query;
    EXPECT_EQ(exitCode(program->terminate()), 0) << program->output();
}

// A search text with no suggestions shows no drop-down when the box is clicked again, rather than an
// empty white strip under the box; the history and the hot words come back once the text is taken back.
TEST_F(SearchEndToEnd, ASearchTextWithoutSuggestionsShowsNoDropDown) {
    auto program = start();
    const e2e::WindowInfo window = e2e::mainWindow(*program);
    ASSERT_NE(window.id, 0u) << program->output();
    ASSERT_TRUE(pageRequested("/report/loaded/pc/discover.html"));
    const POINT box = searchCaseCentreOf(L"search");
    auto dropDownShown = [&] { return searchDropDownShown(*program); };
    ASSERT_TRUE(e2e::clickUntil(window, box.x, box.y, dropDownShown, std::chrono::seconds(10)));
    // The service knows no suggestion for what is typed here; they are asked for once the typing pauses.
    const std::string api = "gatu.ruvarira.search.searchservice.searchautotips";
    struct NoSuggestions {
        testsupport::TestGateway& gateway;
        std::string api;
        ~NoSuggestions() {
            gateway.setAnswer(api,
                              e2e::readFile(testsupport::TestGateway::fixtureFolder() + "/" + api + ".json"));
        }
    } noSuggestions{service->gateway(), api};
    service->gateway().setAnswer(api, R"({"objectList":[]})");
    const size_t callsBefore = service->gateway().calls().size();
    e2e::typeText("qxz");
    auto asked = [&] {
        const auto calls = service->gateway().calls();
        for (size_t i = callsBefore; i < calls.size(); ++i)
            if (calls[i].api == api) return true;
        return false;
    };
    ASSERT_TRUE(e2e::waitFor(asked));
    // Closed by a click into the page (the box loses the keyboard), and the box clicked again.
    e2e::click(window, 500, 400);
    ASSERT_TRUE(e2e::waitFor([&] { return !dropDownShown(); }, std::chrono::seconds(10)));
    e2e::click(window, box.x, box.y);
    // The pointer on the sign-in button turns it darker once the window took what came before it.
    const RECT login = searchCaseControls().at(L"loginBtn");
    const int loginX = login.left + 3, loginY = (login.top + login.bottom) / 2;
    e2e::hover(window, loginX, loginY);
    ASSERT_TRUE(e2e::waitFor([&] { return near(e2e::pixel(window, loginX, loginY), 0xEA3B0Du); },
                             std::chrono::seconds(10)))
        << std::hex << e2e::pixel(window, loginX, loginY);
    const std::vector<e2e::WindowInfo> dropDowns = e2e::windowsOf(program->pid(), "SearchWnd");
    for (const e2e::WindowInfo& w : dropDowns)
        EXPECT_FALSE(w.viewable) << "a drop-down " << w.width << "x" << w.height << " with nothing in it";
    // The text taken back: the history and the hot words show.
    for (int i = 0; i < 3; ++i) e2e::pressKey("BackSpace");
    EXPECT_TRUE(e2e::waitFor(dropDownShown, std::chrono::seconds(10)));
    for (const e2e::WindowInfo& w : e2e::windowsOf(program->pid(), "SearchWnd"))
        EXPECT_TRUE(!w.viewable || w.height > 10) << w.width << "x" << w.height;
    EXPECT_EQ(exitCode(program->terminate()), 0) << program->output();
}
