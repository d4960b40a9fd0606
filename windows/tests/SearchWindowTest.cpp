// The search drop-down over a test owner: its skin, the sections of the two views and the window's
// height, rows with and without a picture, cut texts, hover, the header buttons, choosing each kind of
// row, deleting a history entry, and the rows a reply through the test gateway brings.
#include <cairo.h>

#include <functional>

#include "RecordingPlaybackCommands.h"
#include "SearchTesting.h"
#include "TestPaths.h"

namespace search_test {
namespace {

// Paints one flat colour and encodes it in memory, so a test can recognise the picture later by a
// single pixel. The colour parts run from 0 to 1: 0.1, 0.6 and 0.2 become 26, 153 and 51, which is
// 0x1A9933.
std::string pngOf(int width, int height, double r, double g, double b) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, r, g, b);
    cairo_paint(cr);
    cairo_destroy(cr);
    std::string png;
    // Cairo hands the encoded bytes over in pieces, so the callback appends instead of assigning.
    // It captures nothing because cairo takes a plain function pointer; the target string travels
    // through the closure argument.
    cairo_surface_write_to_png_stream(
        surface,
        [](void* closure, const unsigned char* data, unsigned int length) {
            static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
            return CAIRO_STATUS_SUCCESS;
        },
        &png);
    cairo_surface_destroy(surface);
    return png;
}

// Compares the three low bytes one by one and leaves the top byte out, so alpha plays no part. The
// tolerance is inclusive: against 0x1A9933 with a tolerance of 12, a red of 0x26 passes and 0x27
// fails.
bool near(uint32_t rgb, uint32_t expected, int tolerance) {
    for (int shift : {0, 8, 16})
        if (std::abs(int((rgb >> shift) & 0xFF) - int((expected >> shift) & 0xFF)) > tolerance) return false;
    return true;
}

// Takes one string of a row summary: "H:" with a text is a header, "S" a separator, and the rest
// count as rows of the skin's height. A row with a picture is taller but has the same summary
// string, so the result holds only for lists without pictures.
int heightOf(const std::string& row) {
    if (row.rfind("H:", 0) == 0) return SearchWindow::kHeaderHeight;
    if (row == "S") return SearchWindow::kSeparatorHeight;
    return 32;  // the row skin's
}

// The cast starts from the untyped pointer that GetInterface returns for the name. Use this only
// on controls known to be labels, since the callers dereference the result at once.
DuiLib::CLabelUI* label(DuiLib::CControlUI* control) {
    return static_cast<DuiLib::CLabelUI*>(control->GetInterface(L"Label"));
}

class SearchWindowTest : public SearchTest {
protected:
    void SetUp() override {
        SearchTest::SetUp();
        // The handler is in place before a test opens a window, so a row that asks for its picture
        // finds the server ready. The two routes are the addresses that fixtureReply puts into its
        // artist and album entries.
        pictures.setHandler(routes.handler());
        routes.add("/logo/album.png", pngOf(36, 36, 0.1, 0.6, 0.2));
        routes.add("/logo/artist.png", pngOf(36, 36, 0.2, 0.2, 0.8));
    }
    // The order is the reverse of use: the drop-down closes first, while the picture server its
    // rows load from is still running, then the server stops, and the base fixture goes last.
    void TearDown() override {
        closeDropDown();
        pictures.stop();
        SearchTest::TearDown();
    }

    // The fixture's reply with its pictures on the picture service.
    std::string fixtureReply() {
        // The ids come both as strings and, for 1002, as a number, and there is a playlist entry,
        // for which the tests expect no row. LOGO marks the places where the server's address
        // goes, which is known only at run time.
        std::string json =
            R"({"objectList":[{"musicType":"search","tip":"rain"},{"musicType":"search","tip":"rain songs"},)"
            R"({"musicType":"song","tip":"rain on the roof","id":"1001"},{"musicType":"song","tip":"after the rain","id":1002},)"
            R"({"musicType":"artist","tip":"rain band","id":"2001","logo":"LOGO/artist.png"},)"
            R"({"musicType":"album","tip":"rain album","id":"3001","logo":"LOGO/album.png"},)"
            R"({"musicType":"playlist","tip":"rain mix","id":"4001"}]})";
        const std::string base = pictures.url("/logo");
        // Each pass searches from the start again. The loop ends because the search is
        // case-sensitive and the inserted path is "/logo" in lower case, so a replaced place is
        // not found a second time.
        for (size_t at; (at = json.find("LOGO")) != std::string::npos;) json.replace(at, 4, base);
        return json;
    }

    // Goes through the window's message, the way a finished reply announces itself, and not
    // through a direct call. A posted message is handled later, so settle() has to run before the
    // rows can be checked.
    void showSuggestions() {
        ::PostMessageW(hwnd, SearchData::kMsgSuggestions, 0, 0);
        settle();
    }
    // The counterpart for the history view. It also makes the window read a history or hot words
    // that a test has changed behind its back.
    void showHistory() {
        ::PostMessageW(hwnd, SearchData::kMsgShowHistory, 0, 0);
        settle();
    }
    // Feeds the words w1 to wn straight into the model. With n = 0 the reply is a valid empty
    // array. An open window is not told, so call showHistory() afterwards or open the drop-down
    // after this.
    void hotWords(int n) {
        std::string json = R"({"hotWords":[)";
        for (int i = 1; i <= n; ++i)
            json += (i > 1 ? "," : "") + (R"({"word":"w)" + std::to_string(i) + R"("})");
        SearchData::sharedInstance().parseHotWords(parseJson(json + "]}"));
    }
    // Writes the stored form directly, past the model. The first word is the newest entry and
    // shows on top. The words are not escaped, so they must hold no quotes or backslashes.
    void storeHistory(const std::vector<std::string>& words) {
        std::string json = R"({"search_key_word":[)";
        for (size_t i = 0; i < words.size(); ++i)
            json += (i ? "," : "") + (R"({"word":")" + words[i] + R"("})");
        IniStore::setInfoString(SearchData::kHistoryKey, json + "]}");
    }
    // The window is 10 pixels taller than its rows together. A header and two album rows without
    // pictures, for example, give 10 + 30 + 32 + 32 = 104.
    void expectFittedHeight(const std::vector<std::string>& rows) {
        int expected = 10;
        for (const std::string& row : rows) expected += heightOf(row);
        EXPECT_EQ(windowHeight(), expected);
    }

    // Declared before the server and therefore destroyed after it, so the routes outlive the
    // server whose handler was made from them.
    testsupport::FileRoutes routes;
    testsupport::LoopbackServer pictures;
};

TEST_F(SearchWindowTest, TheSkinsHaveEveryNamedControlAndTheImagesExist) {
    openDropDown();
    DuiLib::CControlUI* list = window->GetPaintManager().FindControl(L"search_list");
    ASSERT_NE(list, nullptr);
    EXPECT_NE(list->GetInterface(L"List"), nullptr);
    DuiLib::CDialogBuilder builder;
    // The builder asks this callback about tags it does not know itself. Without it the row skin's
    // own element could not be created; null for other names means the callback does not supply
    // them.
    struct Builder : DuiLib::IDialogBuilderCallback {
        DuiLib::CControlUI* CreateControl(DuiLib::LPCTSTR name) override {
            return std::wstring(name) == L"ImageListConEle" ? new SearchRow : nullptr;
        }
    } callback;
    // The row is built on its own and never added to the list, so no parent frees it and the test
    // has to own it. The window's paint manager is passed so that its children can be looked up by
    // name below.
    std::unique_ptr<DuiLib::CControlUI> row(
        builder.Create(L"xml\\search_res_list_item.xml", nullptr, &callback, &window->GetPaintManager()));
    ASSERT_NE(row, nullptr);
    EXPECT_STREQ(row->GetClass(), L"ImageListConEle");
    EXPECT_EQ(row->GetFixedHeight(), 32) << "a fixed row height";
    // A null class means that the control only has to exist; the others are also checked for their
    // type, because code that casts them to labels or buttons relies on it.
    const struct {
        const wchar_t* name;
        const wchar_t* cls;
    } children[] = {{L"itemName", L"Label"},    {L"itemNameHistory", L"Label"},
                    {L"itemNameEnd", L"Label"}, {L"tailLogo", L"Button"},
                    {L"logo", nullptr},         {L"labelArea", nullptr},
                    {L"line", nullptr},         {L"line_padding", nullptr},
                    {L"line_verti", nullptr}};
    for (const auto& c : children) {
        DuiLib::CControlUI* child = window->GetPaintManager().FindSubControlByName(row.get(), c.name);
        ASSERT_NE(child, nullptr) << plat::wideToUtf8(c.name);
        if (c.cls) {
            EXPECT_STREQ(child->GetClass(), c.cls) << plat::wideToUtf8(c.name);
        }
    }
    // A width of 0 means that the image only has to load. The 72 x 24 images are strips of three
    // 24-pixel cells, so another size would shift the cells that the header buttons cut out.
    const struct {
        const char* path;
        int width, height;
    } images[] = {{"image/search/clear_all.png", 72, 24},
                  {"image/search/update.png", 72, 24},
                  {"image/search/search_delete.png", 16, 16},
                  {"image/search_shadow.png", 0, 0},
                  {"image/confirm_shadow.png", 0, 0}};
    for (const auto& image : images) {
        const std::string path = corvo::testpaths::binaryPath(CORVO_RES_REL) + "/" + image.path;
        // Cairo returns an error surface and not null when the file cannot be read, so the status
        // tells success, and destroying the surface is right in both cases.
        cairo_surface_t* surface = cairo_image_surface_create_from_png(path.c_str());
        EXPECT_EQ(cairo_surface_status(surface), CAIRO_STATUS_SUCCESS) << path;
        if (image.width) {
            EXPECT_EQ(cairo_image_surface_get_width(surface), image.width) << path;
            EXPECT_EQ(cairo_image_surface_get_height(surface), image.height) << path;
        }
        cairo_surface_destroy(surface);
    }
}

TEST_F(SearchWindowTest, SuggestionSectionsShareTheSpareRowAndTheWindowFitsThem) {
    // A section normally shows two rows. Where some section has exactly one item, the longer ones
    // show three: 1 term, 5 songs and 4 albums give 1, 3 and 3 rows. An empty section frees no
    // row, so 2 terms and 5 songs stay at 2 and 2, and it has neither header nor separator. In the
    // summaries 1 stands for terms and songs, 2 for albums, 3 for artists.
    const struct {
        int terms, songs, artists, albums;
        std::vector<std::string> rows;
    } cases[] = {
        {1, 5, 0, 4, {"H:搜索", "1", "S", "H:歌曲", "1", "1", "1", "S", "H:专辑", "2", "2", "2"}},
        {2, 5, 0, 0, {"H:搜索", "1", "1", "S", "H:歌曲", "1", "1"}},
        {0, 1, 3, 0, {"H:歌曲", "1", "S", "H:艺人", "3", "3", "3"}},
        {3,
         3,
         3,
         3,
         {"H:搜索", "1", "1", "S", "H:歌曲", "1", "1", "S", "H:艺人", "3", "3", "S", "H:专辑", "2", "2"}},
        {1, 1, 1, 5, {"H:搜索", "1", "S", "H:歌曲", "1", "S", "H:艺人", "3", "S", "H:专辑", "2", "2", "2"}},
        {0, 0, 0, 2, {"H:专辑", "2", "2"}},
    };
    openDropDown();
    // The keyword decides which part of a row's text is marked, so it is set before the replies
    // are parsed and shown.
    SearchData::sharedInstance().setKeyword(L"rain");
    for (const auto& c : cases) {
        const std::string name = std::to_string(c.terms) + "/" + std::to_string(c.songs) + "/" +
                                 std::to_string(c.artists) + "/" + std::to_string(c.albums);
        ASSERT_TRUE(parse(suggestionReply(c.terms, c.songs, c.artists, c.albums))) << name;
        showSuggestions();
        EXPECT_EQ(rowSummary(), c.rows) << name;
        expectFittedHeight(c.rows);
    }
    // The first song row: its ids and texts.
    ASSERT_TRUE(parse(suggestionReply(1, 5, 0, 4)));
    showSuggestions();
    // Row 4 is the first song: header 0, the single term 1, separator 2, the song header 3. Its
    // plain text stays free of markup while the label carries the coloured keyword, and that is
    // why the label must be in HTML mode.
    SearchRow* song = window->rowAt(4);
    EXPECT_EQ(song->songId, "song1");
    EXPECT_EQ(song->plainText, L"rain song 1");
    EXPECT_EQ(std::wstring(childOf(song, L"itemName")->GetText()), L"<c #0xFF410F>rain</c> song 1");
    EXPECT_TRUE(label(childOf(song, L"itemName"))->IsShowHtml());
    EXPECT_EQ(window->rowAt(0)->IsEnabled(), false) << "headers are disabled";
    EXPECT_EQ(label(childOf(window->rowAt(0), L"itemName"))->GetTextColor(), SearchWindow::kHeaderColor);
    EXPECT_EQ(label(childOf(song, L"itemName"))->GetTextColor(), SearchWindow::kTextColor);
    for (SearchRow* row : {window->rowAt(0), song})
        for (const wchar_t* name : {L"itemName", L"itemNameHistory"})
            EXPECT_EQ(label(childOf(row, name))->GetFont(), SearchWindow::kLabelFont)
                << plat::wideToUtf8(name);
    // A separator is made from the same row skin as the others: its label area is hidden and the
    // line controls are shown in its place. Being disabled, it cannot be chosen.
    SearchRow* separator = window->rowAt(2);
    EXPECT_FALSE(separator->IsEnabled());
    EXPECT_FALSE(childOf(separator, L"labelArea")->IsVisible());
    for (const wchar_t* line : {L"line", L"line_padding", L"line_verti"})
        EXPECT_TRUE(childOf(separator, line)->IsVisible()) << plat::wideToUtf8(line);
}

// Open, the drop-down shows while it holds rows and nothing while a view has none (no empty strip under
// the box); closed, rows that come later leave it hidden. Made visible on a keyword, it waits for the
// reply's rows before it shows.
TEST_F(SearchWindowTest, AnOpenDropDownShowsOnlyWhileItHoldsRows) {
    // What is really on screen, kept apart from isOpen(): the window can be open and still hidden
    // because it has no rows, so the steps below check both.
    auto visible = [&] { return ::IsWindowVisible(hwnd) != FALSE; };
    // The service knows nothing for the keyword the window opens on.
    gateway.setAnswer(GatuApi::searchAutoTips, suggestionReply(0, 0, 0, 0));
    SearchData::sharedInstance().setKeyword(L"rain");
    // Counted before the window exists, because creating it with a keyword set already sends the
    // request. Counting later could miss that call and leave the wait below without one to see.
    const size_t before = gateway.calls().size();
    window = std::make_unique<SearchWindow>();
    ASSERT_NE(window->Create(owner.GetHWND(), L"SearchWnd", 0x96C80000, 0x80, 0, 0, 260, 200), nullptr);
    hwnd = window->GetHWND();
    // Each wait covers one stage of the reply: the gateway is asked, the queued work finishes, the
    // main thread takes the result, and the window handles its messages. Without them the check
    // for an empty window would pass merely because no reply had come yet.
    ASSERT_TRUE(gateway.waitForCalls(before + 1));
    EXPECT_TRUE(CVNetWork::getInstance()->awaitQueuedCellsForTests(15s));
    drainMainThread();
    settle();
    EXPECT_TRUE(window->isOpen());
    EXPECT_FALSE(visible()) << "no rows, no window";

    // The steps build on each other, each starting from the state the one before has left, so
    // their order matters. Opening on the history always has something to show, because the
    // hot-word header is there even without words.
    const struct {
        const char* what;
        std::function<void()> change;
        bool open, shown;
    } steps[] = {
        {"the suggestions come",
         [&] {
             parse(suggestionReply(1, 2, 0, 0));
             showSuggestions();
         },
         true, true},
        {"a view with no rows",
         [&] {
             parse(suggestionReply(0, 0, 0, 0));
             showSuggestions();
         },
         true, false},
        {"rows again",
         [&] {
             parse(suggestionReply(0, 1, 0, 0));
             showSuggestions();
         },
         true, true},
        {"closed", [&] { window->setOpen(false); }, false, false},
        {"rows while closed", [&] { showHistory(); }, false, false},
        {"opened on the history", [&] { window->setOpen(true); }, true, true},
        {"closed, then opened on no rows",
         [&] {
             window->setOpen(false);
             parse(suggestionReply(0, 0, 0, 0));
             showSuggestions();
             window->setOpen(true);
         },
         true, false},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        // Some changes, such as setOpen(), do not settle by themselves, so the pending messages
        // are handled here before the window's state is read.
        settle();
        EXPECT_EQ(window->isOpen(), step.open);
        EXPECT_EQ(visible(), step.shown) << "rows: " << window->rowCount();
        EXPECT_EQ(::GetFocus() == hwnd, false) << "never takes the focus";
    }
}

TEST_F(SearchWindowTest, TheHistoryViewShowsFiveEntriesAndThreeHotWords) {
    // At most five history entries and three hot words show, whatever is stored. Without history
    // its header and the separator go too, while the hot-word header stays even with no words
    // below it.
    const struct {
        const char* name;
        std::vector<std::string> history;
        int words;
        std::vector<std::string> rows;
    } cases[] = {
        {"no history, two words", {}, 2, {"H:热门搜索", "1", "1"}},
        {"no history, ten words", {}, 10, {"H:热门搜索", "1", "1", "1"}},
        {"no words", {}, 0, {"H:热门搜索"}},
        {"history",
         {"c", "b", "a"},
         10,
         {"H:搜索历史", "5:c", "5:b", "5:a", "S", "H:热门搜索", "1", "1", "1"}},
        {"seven stored",
         {"1", "2", "3", "4", "5", "6", "7"},
         1,
         {"H:搜索历史", "5:1", "5:2", "5:3", "5:4", "5:5", "S", "H:热门搜索", "1"}},
    };
    openDropDown();
    for (const auto& c : cases) {
        // The last case's history is cleared through the model before the new list goes straight
        // into the store. The view is asked for last, when both history and words are in place.
        SearchData::sharedInstance().clearHistory();
        storeHistory(c.history);
        hotWords(c.words);
        showHistory();
        EXPECT_EQ(rowSummary(), c.rows) << c.name;
        expectFittedHeight(c.rows);
    }
    // Spelled out in numbers as a check on the constants that expectFittedHeight() uses: 30 + 160
    // + 6 + 30 + 32 + 10 = 268. It counts on the seven-stored case being the last in the table.
    EXPECT_EQ(windowHeight(), 30 + 5 * 32 + 6 + 30 + 32 + 10) << "the seven-stored case";
}

TEST_F(SearchWindowTest, HeaderButtonsUseTheThreeCellsAndClearOrPage) {
    storeHistory({"b", "a"});
    hotWords(10);
    openDropDown();
    // With two entries the history header is row 0, the entries are rows 1 and 2, the separator is
    // row 3 and the hot-word header is row 4.
    const struct {
        int row;
        const wchar_t* name;
        const wchar_t* tooltip;
        const wchar_t* file;
    } buttons[] = {{0, L"clearHistory", L"清空", L"clear_all"}, {4, L"nextHotWords", L"刷新", L"update"}};
    for (const auto& b : buttons) {
        auto* tail = static_cast<DuiLib::CButtonUI*>(childOf(window->rowAt(b.row), b.name));
        ASSERT_NE(tail, nullptr) << plat::wideToUtf8(b.name);
        EXPECT_TRUE(tail->IsVisible());
        EXPECT_TRUE(tail->IsEnabled());
        EXPECT_EQ(tail->GetFixedWidth(), 24);
        EXPECT_EQ(tail->GetFixedHeight(), 24);
        EXPECT_EQ(std::wstring(tail->GetToolTip()), b.tooltip);
        const RECT padding = tail->GetPadding();
        EXPECT_EQ(std::vector<long>({padding.left, padding.top, padding.right, padding.bottom}),
                  std::vector<long>({-4, 5, 0, 0}));
        // The strip's cells start at 0, 24 and 48 for the normal, hot and pushed states. The
        // strings are compared in full, so even the blank after the file name counts.
        const std::wstring file = std::wstring(L"file='image\\search\\") + b.file + L".png' ";
        EXPECT_EQ(std::wstring(tail->GetNormalImage()), file + L"source='0,0,24,24'");
        EXPECT_EQ(std::wstring(tail->GetHotImage()), file + L"source='24,0,48,24'");
        EXPECT_EQ(std::wstring(tail->GetPushedImage()), file + L"source='48,0,72,24'");
    }
    // History entries: the delete button, hidden at rest, tagged with the entry's index.
    for (int row : {1, 2}) {
        DuiLib::CControlUI* remove = childOf(window->rowAt(row), L"historyItem");
        ASSERT_NE(remove, nullptr);
        EXPECT_FALSE(remove->IsVisible());
        EXPECT_EQ(remove->GetTag(), static_cast<UINT_PTR>(row - 1));
        EXPECT_EQ(std::wstring(remove->GetBkImage()), L"image\\search\\search_delete.png");
        EXPECT_EQ(std::wstring(remove->GetToolTip()), L"删除");
        EXPECT_EQ(remove->GetFixedWidth(), 16);
    }
    // The next three words, then the history cleared.
    settle();
    // The ten words are shown three at a time: w1 to w3 at first, w4 to w6 after one click. They
    // sit in rows 5 to 7, below the header in row 4.
    dui::testing::click(hwnd, dui::testing::centerOf(childOf(window->rowAt(4), L"nextHotWords")));
    settle();
    EXPECT_EQ(window->rowAt(5)->plainText, L"w4");
    EXPECT_EQ(window->rowAt(7)->plainText, L"w6");
    // Clearing takes the history header, both entries and the separator away, so the hot-word
    // header moves up to row 0. The store keeps an empty array and does not lose the key.
    dui::testing::click(hwnd, dui::testing::centerOf(childOf(window->rowAt(0), L"clearHistory")));
    settle();
    EXPECT_EQ(rowSummary(), (std::vector<std::string>{"H:热门搜索", "1", "1", "1"}));
    EXPECT_EQ(storedHistory(), R"({"search_key_word":[]})");
    expectFittedHeight(rowSummary());
}

TEST_F(SearchWindowTest, HoveringARowPaintsItInTheAccentWithWhitePlainText) {
    storeHistory({"b", "a"});
    hotWords(3);
    openDropDown();
    // The keyword is part of "w1", so a highlight would be possible here. The hovered row must
    // still show the bare text, since a coloured keyword would be lost on the accent background.
    SearchData::sharedInstance().setKeyword(L"w");
    SearchRow* word = window->rowAt(5);
    ASSERT_EQ(word->plainText, L"w1");
    DuiLib::CControlUI* name = childOf(word, L"itemName");
    dui::testing::moveTo(hwnd, dui::testing::centerOf(word));
    settle();
    dui::testing::Image image = dui::testing::render(hwnd);
    // The pixel lies two pixels inside the row's corner, away from the text, so it shows the
    // background alone.
    const RECT r = word->GetPos();
    EXPECT_TRUE(near(image.rgb(r.left + 2, r.top + 2), 0xFF410F, 8))
        << std::hex << image.rgb(r.left + 2, r.top + 2);
    EXPECT_EQ(label(name)->GetTextColor(), 0xFFFFFFFFu);
    EXPECT_EQ(std::wstring(name->GetText()), L"w1");
    EXPECT_FALSE(label(name)->IsShowHtml());
    const RECT text = name->GetPos();
    // Glyph edges are smoothed and their shapes depend on the font, so near-white pixels are
    // counted with a wide tolerance and only a handful are asked for.
    int white = 0;
    for (int y = text.top; y < text.bottom; ++y)
        for (int x = text.left; x < text.right; ++x) white += near(image.rgb(x, y), 0xFFFFFF, 40);
    EXPECT_GT(white, 3) << "the text is drawn in white";
    // A history entry: its delete button shows under the mouse and goes when it leaves.
    SearchRow* entry = window->rowAt(2);
    DuiLib::CControlUI* remove = childOf(entry, L"historyItem");
    dui::testing::moveTo(hwnd, dui::testing::centerOf(entry));
    settle();
    EXPECT_TRUE(remove->IsVisible());
    EXPECT_TRUE(remove->IsEnabled());
    EXPECT_EQ(label(name)->GetTextColor(), SearchWindow::kTextColor) << "the word row is at rest again";
    EXPECT_EQ(label(childOf(entry, L"itemNameHistory"))->GetTextColor(), 0xFFFFFFFFu);
    dui::testing::leave(hwnd);
    settle();
    EXPECT_FALSE(remove->IsVisible());
    EXPECT_FALSE(remove->IsEnabled());
}

TEST_F(SearchWindowTest, ALongTextShowsTheEllipsisPastItsFixedWidth) {
    // While this object lives, each character is 10 pixels wide, whatever fonts the machine has.
    // 18 letters fill the 180-pixel label exactly and are not cut; 19 need 190 and are. Beside a
    // picture the label has 140, so 14 fit and 15 do not.
    dui::testing::FixedAdvanceText fixed(10);
    openDropDown();
    SearchData::sharedInstance().setKeyword(L"a");
    const struct {
        const char* type;
        int length;
        bool logo;
        int width;
        bool cut;
    } cases[] = {{"song", 18, false, 180, false},
                 {"song", 19, false, 180, true},
                 {"album", 14, true, 140, false},
                 {"album", 15, true, 140, true},
                 {"album", 15, false, 180, false}};
    for (const auto& c : cases) {
        const std::string logo = c.logo ? R"(,"logo":")" + pictures.url("/logo/album.png") + R"(")" : "";
        ASSERT_TRUE(parse(R"({"objectList":[{"musicType":")" + std::string(c.type) + R"(","tip":")" +
                          std::string(c.length, 'a') + R"(","id":"9")" + logo + "}]}"));
        showSuggestions();
        SearchRow* row = window->rowAt(1);
        ASSERT_NE(row, nullptr);
        const std::string name = std::string(c.type) + " " + std::to_string(c.length);
        EXPECT_EQ(childOf(row, L"itemName")->GetFixedWidth(), c.width) << name;
        EXPECT_EQ(childOf(row, L"itemNameEnd")->IsVisible(), c.cut) << name;
    }
}

TEST_F(SearchWindowTest, ArtistAndAlbumRowsWithAPictureAreTallerAndShowIt) {
    openDropDown();
    SearchData::sharedInstance().setKeyword(L"rain");
    ASSERT_TRUE(parse(fixtureReply()));
    showSuggestions();
    const std::vector<std::string> rows{"H:搜索", "1",      "1", "S", "H:歌曲", "1", "1",
                                        "S",      "H:艺人", "3", "S", "H:专辑", "2"};
    ASSERT_EQ(rowSummary(), rows);
    // Rows 9 and 12 are the artist and the album, counting headers and separators. Their pictures
    // load in the background, so the row's height and label width are right at once, while the
    // image itself has to be waited for.
    for (int index : {9, 12}) {
        SearchRow* row = window->rowAt(index);
        EXPECT_EQ(row->GetFixedHeight(), SearchWindow::kLogoRowHeight);
        DuiLib::CControlUI* logo = childOf(row, L"logo");
        EXPECT_TRUE(logo->IsVisible());
        EXPECT_EQ(childOf(row, L"itemName")->GetFixedWidth(), 140);
        ASSERT_TRUE(pumpUntil([&] { return std::wstring(logo->GetBkImage()).size() > 0; }))
            << "the picture from the service reaches the row";
    }
    // Four headers, three separators, two terms and two songs of 32 each, and two picture rows of
    // 46: 10 + 120 + 18 + 128 + 92 = 368. expectFittedHeight() cannot be used here, as it counts
    // picture rows as 32.
    EXPECT_EQ(windowHeight(), 10 + 4 * 30 + 3 * 6 + 4 * 32 + 2 * 46);
    // The picture on screen: the album's green.
    const dui::testing::Image image = dui::testing::render(hwnd);
    const POINT centre = dui::testing::centerOf(childOf(window->rowAt(12), L"logo"));
    EXPECT_TRUE(near(image.rgb(centre.x, centre.y), 0x1A9933, 12))
        << std::hex << image.rgb(centre.x, centre.y);
    // Without a picture the row keeps the skin's height.
    ASSERT_TRUE(parse(suggestionReply(0, 0, 1, 1)));
    showSuggestions();
    for (int index : {1, 4}) {
        EXPECT_EQ(window->rowAt(index)->GetFixedHeight(), 32);
        EXPECT_FALSE(childOf(window->rowAt(index), L"logo")->IsVisible());
        EXPECT_EQ(childOf(window->rowAt(index), L"itemName")->GetFixedWidth(), 180);
    }
}

TEST_F(SearchWindowTest, ChoosingARowDoesWhatItsKindAsks) {
    SearchData& model = SearchData::sharedInstance();
    openDropDown();
    // A row equal to the keyword leaves the box alone, so row 1 reports neither a text nor a
    // change. A song sets the text without reporting a change. Only the search terms go into the
    // history.
    const struct {
        int row;
        const char* chosen;
        std::vector<std::string> calls;
        const char* played;  // "" for none
        bool history;
    } cases[] = {
        {1, "rain", {"search:rain", "focus"}, "", true},
        {2, "rain songs", {"search:rain songs", "text:rain songs", "changed", "focus"}, "", true},
        {5, "rain on the roof", {"text:rain on the roof", "focus"}, "1001", false},
        {9, "rain band", {"artist:2001", "text:rain band", "changed", "focus"}, "", false},
        {12, "rain album", {"album:3001", "text:rain album", "changed", "focus"}, "", false},
    };
    for (const auto& c : cases) {
        model.setKeyword(L"rain");
        model.clearHistory();
        ASSERT_TRUE(parse(fixtureReply()));
        window->showHistoryOrSuggestions(false);
        settle();
        EXPECT_EQ(window->list()->GetCurSel(), -1) << "no row stays chosen";
        // The records are emptied after the view has settled and right before the click, so that
        // they hold nothing but what the choice itself causes.
        host.calls.clear();
        playlists.requests.clear();
        clickRow(c.row);
        EXPECT_EQ(host.calls, c.calls) << c.chosen;
        EXPECT_EQ(plat::wideToUtf8(model.keyword()), c.chosen);
        if (*c.played) {
            ASSERT_EQ(playlists.requests.size(), 1u) << c.chosen;
            const PlayRequest& r = playlists.requests[0];
            EXPECT_EQ(r.ids, std::vector<std::string>{c.played});
            EXPECT_EQ(r.startIndex, 0);
            EXPECT_TRUE(r.play);
            EXPECT_FALSE(r.withName || r.withHandler || r.withOptions);
        } else {
            EXPECT_TRUE(playlists.requests.empty()) << c.chosen;
        }
        EXPECT_EQ(storedHistory(),
                  c.history ? R"({"search_key_word":[{"word":")" + std::string(c.chosen) + R"("}]})"
                            : R"({"search_key_word":[]})")
            << c.chosen;
    }
}

// A song row plays through the registered playback commands, not past them: its one song, from the first.
TEST_F(SearchWindowTest, ASongRowPlaysThroughThePlaybackCommands) {
    // It takes the playback commands over for as long as it lives, so it must exist before the
    // click. The same click without it ends as a request in the play lists, as the test above
    // shows.
    testsupport::RecordingPlaybackCommands commands;
    openDropDown();
    SearchData::sharedInstance().setKeyword(L"rain");
    ASSERT_TRUE(parse(fixtureReply()));
    window->showHistoryOrSuggestions(false);
    settle();
    clickRow(5);
    EXPECT_EQ(commands.take(), std::vector<std::string>{"songs 1001 from 0"});
    EXPECT_TRUE(playlists.requests.empty()) << "nothing reached the play lists past the commands";
}

TEST_F(SearchWindowTest, ChoosingAHotWordOrAnEntrySearchesAndPutsItFirst) {
    SearchData& model = SearchData::sharedInstance();
    storeHistory({"b", "a"});
    SearchData::sharedInstance().parseHotWords(
        parseJson(R"({"hotWords":[{"word":"rain"},{"word":"R&B <3"}]})"));
    openDropDown();
    // Set after the drop-down has opened, so the history view stays instead of giving way to
    // suggestions.
    model.setKeyword(L"rain");
    ASSERT_EQ(rowSummary(),
              (std::vector<std::string>{"H:搜索历史", "5:b", "5:a", "S", "H:热门搜索", "1", "1"}));
    // A word equal to the keyword: the box is left alone.
    clickRow(5);
    EXPECT_EQ(host.calls, (std::vector<std::string>{"search:rain", "focus"}));
    EXPECT_EQ(storedHistory(), R"({"search_key_word":[{"word":"rain"},{"word":"b"},{"word":"a"}]})");
    // A word with markup characters is shown and chosen as it is.
    showHistory();
    // Choosing "rain" has put a third entry on top of the history and moved the hot words down by
    // one, so the second word is now row 7 instead of 6. The label needs its markup characters
    // escaped, but the search gets them raw.
    SearchRow* odd = window->rowAt(7);
    EXPECT_EQ(std::wstring(childOf(odd, L"itemName")->GetText()), L"R&amp;B &lt;3");
    host.calls.clear();
    clickRow(7);
    EXPECT_EQ(host.calls, (std::vector<std::string>{"search:R&B <3", "text:R&B <3", "changed", "focus"}));
    EXPECT_EQ(model.keyword(), L"R&B <3");
    // A history entry.
    showHistory();
    host.calls.clear();
    // The history is now "R&B <3", rain, b, a, so b stands in row 3. Choosing it moves it to the
    // front.
    clickRow(3);
    EXPECT_EQ(host.calls, (std::vector<std::string>{"search:b", "text:b", "changed", "focus"}));
    EXPECT_EQ(plat::wideToUtf8(model.historyTexts().front()), "b");
}

TEST_F(SearchWindowTest, DeletingTheSecondEntryRemovesExactlyItAndRedraws) {
    storeHistory({"c", "b", "a"});
    hotWords(3);
    openDropDown();
    SearchRow* second = window->rowAt(2);
    ASSERT_EQ(second->plainText, L"b");
    // The delete button is hidden until the mouse is over its row, so the hover has to come before
    // the click.
    dui::testing::moveTo(hwnd, dui::testing::centerOf(second));
    settle();
    DuiLib::CControlUI* remove = childOf(second, L"historyItem");
    ASSERT_TRUE(remove->IsVisible());
    dui::testing::click(hwnd, dui::testing::centerOf(remove));
    settle();
    EXPECT_EQ(storedHistory(), R"({"search_key_word":[{"word":"c"},{"word":"a"}]})");
    EXPECT_EQ(rowSummary(),
              (std::vector<std::string>{"H:搜索历史", "5:c", "5:a", "S", "H:热门搜索", "1", "1", "1"}));
    EXPECT_TRUE(host.calls.empty()) << "the entry itself is not chosen";
    expectFittedHeight(rowSummary());
}

TEST_F(SearchWindowTest, ARepliedSuggestionListReachesTheRowsAndAFailureKeepsThem) {
    // The answer and the keyword are set before opening, because the drop-down sends its request
    // as it opens.
    gateway.setAnswer(GatuApi::searchAutoTips, suggestionReply(1, 5, 0, 4));
    SearchData::sharedInstance().setKeyword(L"rain");
    openDropDown();
    const std::vector<std::string> example{"H:搜索", "1", "S",      "H:歌曲", "1", "1",
                                           "1",      "S", "H:专辑", "2",      "2", "2"};
    ASSERT_TRUE(pumpUntil([&] { return window->rowCount() > 0; })) << "the drop-down asks when it opens";
    EXPECT_EQ(gateway.calls().back().modelText("key"), "rain");
    EXPECT_EQ(rowSummary(), example);
    // The example's song: one id to the playlist manager.
    clickRow(4);
    ASSERT_EQ(playlists.requests.size(), 1u);
    EXPECT_EQ(playlists.requests[0].ids, std::vector<std::string>{"song1"});

    gateway.inject(GatuApi::searchAutoTips, testsupport::GatewayFault::serverError(503));
    const size_t before = gateway.calls().size();
    GatuSearchServiceHandler::requestSuggestions("rain");
    ASSERT_TRUE(gateway.waitForCalls(before + 1));
    // The failed reply has to pass through the queue and the main thread before the rows are
    // compared; otherwise they would be unchanged simply because the failure had not arrived.
    EXPECT_TRUE(CVNetWork::getInstance()->awaitQueuedCellsForTests(15s));
    drainMainThread();
    EXPECT_EQ(rowSummary(), example);
    expectNoGatewayProblems();
}

}  // namespace
}  // namespace search_test
