// The search model: highlighting, suggestion and hot-word replies (directly and through the test
// gateway), the stored history, and paging the hot words.
#include <fstream>
#include <sstream>

#include "SearchTesting.h"
#include "core/TextMarkup.h"

namespace search_test {
namespace {

// Reads a whole canned reply named after the API from the gateway's fixture folder. A file that
// can't be opened gives an empty string rather than an error, so a missing fixture first shows up
// when the caller parses or uses the text.
std::string fixture(const std::string& api) {
    std::ifstream in(testsupport::TestGateway::fixtureFolder() + "/" + api + ".json");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Turns wide strings into UTF-8 so that lists can be compared with plain narrow literals, Chinese
// words included. The order is kept, since the history and paging tests depend on it.
std::vector<std::string> utf8(const std::vector<std::wstring>& texts) {
    std::vector<std::string> out;
    for (const std::wstring& text : texts) out.push_back(plat::wideToUtf8(text));
    return out;
}

// Takes each item's display text, not its plainText. For a suggestion the display text carries the
// highlight markup, while hot words leave plainText empty, so this is the field to compare for
// them.
std::vector<std::string> texts(const SearchItems& items) {
    std::vector<std::string> out;
    for (const auto& item : items) out.push_back(plat::wideToUtf8(item->text));
    return out;
}

// Sizes of the four suggestion lists in the order terms, songs, artists, albums: "2,2,1,1" means
// two terms, two songs, one artist and one album. One string lets a table row state the state of
// all four lists.
std::string counts() {
    SearchData& m = SearchData::sharedInstance();
    return std::to_string(m.searchTerms().size()) + "," + std::to_string(m.songs().size()) + "," +
           std::to_string(m.artists().size()) + "," + std::to_string(m.albums().size());
}

using SearchDataTest = SearchTest;

TEST_F(SearchDataTest, HighlightingWrapsEveryOccurrenceAndShowsEveryCharacterAsTyped) {
    // The rows pin down the order of work: the keyword is matched against the raw tip, and
    // escaping comes afterwards. So "<b>" is found in "a<b>c" and only then becomes "&lt;b>". "<"
    // and "&" are escaped but ">" stays, and a tip that already holds "&lt;" comes out as
    // "&amp;lt;". Matches don't overlap: "aa" in "aaa" wraps the first two characters and leaves
    // the third bare.
    const struct {
        const wchar_t* keyword;
        const char* tip;
        const wchar_t* expected;
    } cases[] = {
        {L"ab", "abcab", L"<c #0xFF410F>ab</c>c<c #0xFF410F>ab</c>"},
        {L"xy", "abc", L"abc"},
        {L"", "abc", L""},
        {L"<b>", "a<b>c", L"a<c #0xFF410F>&lt;b></c>c"},
        {L"&", "R&B", L"R<c #0xFF410F>&amp;</c>B"},
        {L"x", "a<b>x&lt;", L"a&lt;b><c #0xFF410F>x</c>&amp;lt;"},
        {L"夜", "夜曲 夜", L"<c #0xFF410F>夜</c>曲 <c #0xFF410F>夜</c>"},
        {L"aa", "aaa", L"<c #0xFF410F>aa</c>a"},
    };
    SearchData& model = SearchData::sharedInstance();
    for (const auto& c : cases) {
        // The keyword has to be in the model first, because highlightKeyword takes only the tip
        // and marks it against the stored keyword.
        model.setKeyword(c.keyword);
        const std::wstring shown = model.highlightKeyword(c.tip);
        EXPECT_EQ(shown, c.expected) << c.tip;
        // The checks below want the complete tip back out of the markup, which is asked only of
        // rows that have a keyword.
        if (*c.keyword == 0) continue;
        const std::wstring tip = plat::utf8ToWide(c.tip);
        EXPECT_EQ(DuiLib::ParseMarkup(shown).visible, tip) << "the label shows the tip as it came: " << c.tip;
        EXPECT_EQ(stripMarkup(shown), tip) << c.tip;
    }
}

TEST_F(SearchDataTest, ASuggestionReplyFillsTheListsByKindAndSkipsOtherKinds) {
    SearchData& model = SearchData::sharedInstance();
    // Set before parsing, since the items' marked-up text is built from the current keyword while
    // the reply is read.
    model.setKeyword(L"rain");
    const rapidjson::Document data = parseJson(fixture(GatuApi::searchAutoTips));
    ASSERT_TRUE(model.parseSuggestions(data));
    EXPECT_EQ(counts(), "2,2,1,1") << "the playlist element is skipped";
    EXPECT_EQ(model.searchTerms()[1]->plainText, L"rain songs");
    EXPECT_EQ(model.searchTerms()[1]->text, L"<c #0xFF410F>rain</c> songs");
    // The id of a reply element lands in the field for its kind: songId, artistId or albumId. The
    // other id fields stay empty, as the check on the artist's songId shows.
    EXPECT_EQ(model.songs()[0]->songId, "1001");
    EXPECT_EQ(model.songs()[1]->songId, "1002") << "a number is read as its decimal text";
    EXPECT_TRUE(model.songs()[0]->logo.empty());
    EXPECT_EQ(model.artists()[0]->artistId, "2001");
    EXPECT_EQ(model.artists()[0]->logo, "http://pictures.test.invalid/logo/artist-2001.png");
    EXPECT_TRUE(model.artists()[0]->songId.empty());
    EXPECT_EQ(model.albums()[0]->albumId, "3001");
    EXPECT_EQ(model.albums()[0]->plainText, L"rain album");
}

TEST_F(SearchDataTest, RepliesWithoutAFilledListReportNothingNew) {
    // Two outcomes hide behind a false result. A reply of the wrong shape leaves the earlier lists
    // alone, while an empty objectList clears them. A true result says only that the array had
    // elements, not that any were filed: an element without musicType gives true with all four
    // lists empty.
    const struct {
        const char* name;
        const char* json;
        bool refilled;
        const char* after;
    } cases[] = {
        {"no objectList", R"({"other":[]})", false, "2,2,1,1"},
        {"objectList not an array", R"({"objectList":{"musicType":"song"}})", false, "2,2,1,1"},
        {"data not an object", R"([1,2])", false, "2,2,1,1"},
        {"empty objectList", R"({"objectList":[]})", false, "0,0,0,0"},
        {"elements that are not objects",
         R"({"objectList":[1,"x",null,{"musicType":"song","tip":"t","id":7}]})", true, "0,1,0,0"},
        {"no musicType", R"({"objectList":[{"tip":"t"}]})", true, "0,0,0,0"},
    };
    SearchData& model = SearchData::sharedInstance();
    model.setKeyword(L"rain");
    for (const auto& c : cases) {
        // Refills the lists before each row, so that "kept" (2,2,1,1) can be told from "cleared"
        // (0,0,0,0) whatever the previous row did.
        ASSERT_TRUE(parse(fixture(GatuApi::searchAutoTips)));
        EXPECT_EQ(parse(c.json), c.refilled) << c.name;
        EXPECT_EQ(counts(), c.after) << c.name;
    }
}

TEST_F(SearchDataTest, SuggestionsThroughTheGatewayTellTheDropDownOnlyForAFilledList) {
    RecordingWindow dropDown;
    ASSERT_NE(dropDown.Create(nullptr, L"SearchWnd", 0, 0), nullptr);
    SearchData& model = SearchData::sharedInstance();
    model.setWindow(dropDown.GetHWND());
    model.setKeyword(L"rain");
    // The rows run in order on one model without a reset. The failure and the two malformed
    // replies expect 2,2,1,1 because the first row's lists must survive them; moving the "empty"
    // row earlier would break those expectations.
    const struct {
        const char* name;
        std::string reply;  // empty: the fixture
        bool fails;
        bool told;
        const char* after;
    } cases[] = {
        {"filled", "", false, true, "2,2,1,1"},
        {"failure", "", true, false, "2,2,1,1"},
        {"missing", R"({})", false, false, "2,2,1,1"},
        {"not an array", R"({"objectList":"x"})", false, false, "2,2,1,1"},
        {"empty", R"({"objectList":[]})", false, false, "0,0,0,0"},
    };
    // The gateway's calls add up over the rows, so each wait asks for one more than the last.
    // Waiting for a fixed 1 would return at once from the second row on.
    size_t sent = 0;
    for (const auto& c : cases) {
        dropDown.received.clear();
        if (c.fails)
            gateway.inject(GatuApi::searchAutoTips,
                           testsupport::GatewayFault::businessFailure("FAIL_BIZ", "no"));
        else if (!c.reply.empty())
            gateway.setAnswer(GatuApi::searchAutoTips, c.reply);
        GatuSearchServiceHandler::requestSuggestions("rain");
        ASSERT_TRUE(gateway.waitForCalls(++sent)) << c.name;
        EXPECT_EQ(gateway.calls().back().modelText("key"), "rain");
        // The call's arrival at the gateway doesn't mean its reply has been handled. The network
        // queue has to finish and the main thread's pending work has to run before the checks, or
        // "nothing was received" would hold merely because it was too early.
        EXPECT_TRUE(CVNetWork::getInstance()->awaitQueuedCellsForTests(15s));
        drainMainThread();
        EXPECT_EQ(dropDown.received == std::vector<UINT>{SearchData::kMsgSuggestions}, c.told) << c.name;
        // The comparison above is also false when some other message arrived, so a row that
        // expects silence needs this stricter check.
        if (!c.told) {
            EXPECT_TRUE(dropDown.received.empty()) << c.name;
        }
        EXPECT_EQ(counts(), c.after) << c.name;
    }
    expectNoGatewayProblems();
    ::DestroyWindow(dropDown.GetHWND());
}

TEST_F(SearchDataTest, HotWordsReachTheMainWindowAndThenTheDropDown) {
    SearchData& model = SearchData::sharedInstance();
    // The owner stands for both, so the order shows.
    model.setWindow(owner.GetHWND());
    GatuSearchServiceHandler::requestHotWords();
    ASSERT_TRUE(pumpUntil([&] { return owner.received.size() >= 2; }));
    EXPECT_EQ(owner.received, (std::vector<UINT>{SearchData::kMsgHotWords, SearchData::kMsgShowHistory}));
    // Stops the test here if the list is short, because elements 0 and 3 are read next.
    ASSERT_EQ(model.hotWords().size(), 10u);
    EXPECT_EQ(texts(model.hotWords()).front(), "rain");
    EXPECT_EQ(texts(model.hotWords())[3], "R&B");
    EXPECT_TRUE(model.hotWords()[0]->plainText.empty());
    EXPECT_TRUE(plat::debug::capturedContains("success!"));

    // A reply without words empties the list and tells only the drop-down.
    owner.received.clear();
    // The paging test fills the model through a "hotWords" array; this reply lacks that key
    // altogether instead of carrying an empty array.
    gateway.setAnswer(GatuApi::getHotSearchWords, R"({"words":[]})");
    GatuSearchServiceHandler::requestHotWords();
    ASSERT_TRUE(pumpUntil([&] { return !owner.received.empty(); }));
    // The wait ends at the first message. Draining afterwards lets a wrongly sent second one
    // arrive, so that the exact comparison can catch it.
    drainMainThread();
    EXPECT_EQ(owner.received, std::vector<UINT>{SearchData::kMsgShowHistory});
    EXPECT_TRUE(model.hotWords().empty());
    expectNoGatewayProblems();
}

TEST_F(SearchDataTest, TheHistoryKeepsFiveNewestFirstAndStoresThemAsJson) {
    SearchData& model = SearchData::sharedInstance();
    for (const wchar_t* word : {L"z", L"x", L"y"}) model.addHistory(word);
    EXPECT_EQ(utf8(model.historyTexts()), (std::vector<std::string>{"y", "x", "z"}));
    model.addHistory(L"x");
    EXPECT_EQ(utf8(model.historyTexts()), (std::vector<std::string>{"x", "y", "z"})) << "moved to the front";
    EXPECT_EQ(texts(model.historyItems()), (std::vector<std::string>{"x", "y", "z"}));
    EXPECT_EQ(storedHistory(), R"({"search_key_word":[{"word":"x"},{"word":"y"},{"word":"z"}]})");
    // Three more words on top of x, y, z make six. The limit of five drops z, the one added
    // longest ago once x had been moved to the front.
    for (const wchar_t* word : {L"a", L"b", L"夜曲"}) model.addHistory(word);
    EXPECT_EQ(utf8(model.historyTexts()), (std::vector<std::string>{"夜曲", "b", "a", "x", "y"}))
        << "the oldest goes";
    EXPECT_EQ(model.historyItems().size(), 5u);

    // The removals build on each other, starting from 夜曲, b, a, x, y. Index 1 takes out b, which
    // leaves four entries, so index 4 is just past the end and must change nothing, as must -1.
    // Index 3 is then the last valid one and takes out y.
    const struct {
        int index;
        std::vector<std::string> after;
    } removals[] = {{1, {"夜曲", "a", "x", "y"}},
                    {4, {"夜曲", "a", "x", "y"}},
                    {-1, {"夜曲", "a", "x", "y"}},
                    {3, {"夜曲", "a", "x"}},
                    {0, {"a", "x"}}};
    for (const auto& r : removals) {
        model.removeHistoryAt(r.index);
        EXPECT_EQ(utf8(model.historyTexts()), r.after) << r.index;
        EXPECT_EQ(texts(model.historyItems()), r.after) << r.index;
    }
    EXPECT_EQ(storedHistory(), R"({"search_key_word":[{"word":"a"},{"word":"x"}]})");
    model.clearHistory();
    EXPECT_TRUE(model.historyTexts().empty());
    EXPECT_TRUE(model.historyItems().empty());
    EXPECT_EQ(storedHistory(), R"({"search_key_word":[]})");
    // Removing from an empty history must be harmless and leave the stored empty list as it is.
    model.removeHistoryAt(0);
    EXPECT_EQ(storedHistory(), R"({"search_key_word":[]})");
}

TEST_F(SearchDataTest, LoadingTheStoredHistoryTakesOnlyAnObjectsWords) {
    // What happens to the history in memory depends on how far the stored text can be read. Text
    // that isn't a JSON object leaves "keep" in place; an object without a usable list empties the
    // history. Both are logged, but odd elements inside a proper list are skipped silently.
    // Loading doesn't cut the texts to five: seven stored words give seven texts, while the items
    // stop at five.
    const struct {
        const char* name;
        std::string stored;
        std::vector<std::string> texts;
        size_t items;
        bool told;  // the log says the stored history has another shape
    } cases[] = {
        {"empty", "", {"keep"}, 1, false},
        {"not JSON", "{not json", {"keep"}, 1, true},
        {"not an object", R"([{"word":"a"}])", {"keep"}, 1, true},
        {"no list", R"({})", {}, 0, true},
        {"list not an array", R"({"search_key_word":"a"})", {}, 0, true},
        {"odd elements skipped",
         R"({"search_key_word":[{"word":"a"},{"nope":1},{"word":3},"s",{"word":"b"}]})",
         {"a", "b"},
         2,
         false},
        {"longer list",
         R"({"search_key_word":[{"word":"1"},{"word":"2"},{"word":"3"},{"word":"4"},{"word":"5"},{"word":"6"},{"word":"7"}]})",
         {"1", "2", "3", "4", "5", "6", "7"},
         5,
         false},
    };
    SearchData& model = SearchData::sharedInstance();
    for (const auto& c : cases) {
        model.clearHistory();
        model.addHistory(L"keep");
        // Must come after clearHistory and addHistory, since both write the store themselves and
        // would overwrite the row's text.
        IniStore::setInfoString(SearchData::kHistoryKey, c.stored);
        // Restarted for each row: rows that expect no log message follow rows that produce one, so
        // an earlier message must not count.
        plat::debug::startCapture();
        model.loadHistory();
        EXPECT_EQ(utf8(model.historyTexts()), c.texts) << c.name;
        EXPECT_EQ(model.historyItems().size(), c.items) << c.name;
        EXPECT_EQ(
            plat::debug::capturedContains("Search history in corvo_info.ini (USER_SEARCH_HISTORY) is not"),
            c.told)
            << c.name;
    }
}

TEST_F(SearchDataTest, PagingTheHotWordsRotatesByThreeWithinTheList) {
    SearchData& model = SearchData::sharedInstance();
    // Replaces the list with w1 to wn, so each use starts again from an unrotated order.
    auto fill = [&](int n) {
        std::string json = R"({"hotWords":[)";
        for (int i = 1; i <= n; ++i)
            json += (i > 1 ? "," : "") + (R"({"word":"w)" + std::to_string(i) + R"("})");
        model.parseHotWords(parseJson(json + "]}"));
    };
    fill(10);
    model.rotateHotWords();
    const std::vector<std::string> shown = texts(model.hotWords());
    EXPECT_EQ(std::vector<std::string>(shown.begin(), shown.begin() + 3),
              (std::vector<std::string>{"w4", "w5", "w6"}));
    // Four rotations in all move the start by 12 places; in a list of ten that wraps to 2, so w3
    // comes first.
    for (int i = 0; i < 3; ++i) model.rotateHotWords();
    EXPECT_EQ(texts(model.hotWords()),
              (std::vector<std::string>{"w3", "w4", "w5", "w6", "w7", "w8", "w9", "w10", "w1", "w2"}));
    // Lists near or below the step of three, where the shift has to wrap: two words move by 3 mod
    // 2 = 1 and swap, three return to where they began, and four bring w4 to the front. An empty
    // list must survive the call too.
    const struct {
        int count;
        std::vector<std::string> after;
    } small[] = {
        {0, {}}, {1, {"w1"}}, {2, {"w2", "w1"}}, {3, {"w1", "w2", "w3"}}, {4, {"w4", "w1", "w2", "w3"}}};
    for (const auto& c : small) {
        fill(c.count);
        model.rotateHotWords();
        EXPECT_EQ(texts(model.hotWords()), c.after) << c.count << " words";
    }
}

TEST_F(SearchDataTest, TheKeywordIsComparedExactlyAndMayBeReadFromAnotherThread) {
    SearchData& model = SearchData::sharedInstance();
    model.setKeyword(L"Rain");
    EXPECT_FALSE(model.keywordDiffers(L"Rain"));
    EXPECT_TRUE(model.keywordDiffers(L"rain"));
    EXPECT_TRUE(model.keywordDiffers(L"Rain "));
    // Every keyword the reader may see from here on is empty or starts with 'k'.
    model.setKeyword(L"");
    std::atomic<bool> stop{false};
    // Reads while the main thread writes. The keyword is taken into a local string so that both
    // conditions look at the same value; keywordDiffers is called only to run alongside the
    // writes, as its answer changes from moment to moment.
    std::thread reader([&] {
        while (!stop) {
            const std::wstring k = model.keyword();
            EXPECT_TRUE(k.empty() || k[0] == L'k') << "a whole keyword";
            (void)model.keywordDiffers(L"k");
        }
    });
    // Alternates between an empty keyword on even steps and "k" followed by 1 to 49 x's on odd
    // ones. The changing length gives a half-written string a chance to show.
    for (int i = 0; i < 2000; ++i) model.setKeyword(i % 2 ? L"k" + std::wstring(i % 50, L'x') : L"");
    // The flag has to be set before the join, or the reader would loop forever. The join must come
    // before the end of the test, because the thread uses these locals by reference and destroying
    // a joinable std::thread ends the program.
    stop = true;
    reader.join();
}

}  // namespace
}  // namespace search_test
