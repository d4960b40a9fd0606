// The search drop-down's suggestion refresh: message 1125 for a full reply (two search terms, three
// songs, artists and albums, the pictures of artists and albums already in the image cache) rebuilds
// every row from the row skin, fits the window's height and paints it offscreen; the reference lays out
// and paints the same window with its rows unchanged. Headless; both sides alternate in every iteration.
#include <benchmark/benchmark.h>
#include <cairo.h>

#include <filesystem>
#include <string>

#include "CVJson.h"
#include "CVThreadPool.h"
#include "DuiLib.h"
#include "ImageCacheIndex.h"
#include "RatioReporter.h"
#include "SearchData.h"
#include "SearchWindow.h"
#include "TestPaths.h"
#include "WinFolders.h"
#include "WinUtf.h"
#include "testing/DuiTesting.h"

namespace {

constexpr int kRows = 15;  // 4 headers, 3 separators, 2 + 2 + 2 + 2 rows

std::string reply(const std::string& logo) {
    std::string out = R"({"objectList":[)";
    bool first = true;
    auto add = [&](const char* type, int count, bool withLogo) {
        for (int i = 1; i <= count; ++i) {
            out += first ? "" : ",";
            first = false;
            out += R"({"musicType":")" + std::string(type) + R"(","tip":"rain )" + type + " " +
                   std::to_string(i) + R"(","id":")" + std::to_string(i) + R"(")";
            if (withLogo) out += R"(,"logo":")" + logo + std::to_string(i) + R"(.png")";
            out += "}";
        }
    };
    add("search", 2, false);
    add("song", 3, false);
    add("artist", 3, true);
    add("album", 3, true);
    return out + "]}";
}

// The pictures of the reply's addresses, written into the image cache folder and its index.
void cachePictures(const std::filesystem::path& folder, const std::string& logo) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 36, 36);
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 0.2, 0.5, 0.8);
    cairo_paint(cr);
    cairo_destroy(cr);
    for (int i = 1; i <= 3; ++i) {
        const std::filesystem::path file = folder / ("logo" + std::to_string(i) + ".png");
        cairo_surface_write_to_png(surface, file.c_str());
        setImageCachePath(logo + std::to_string(i) + ".png", plat::utf8ToWide(file.string()));
    }
    cairo_surface_destroy(surface);
}

void BM_SuggestionRefresh(benchmark::State& state) {
    const std::filesystem::path data = std::filesystem::temp_directory_path() / "corvo-search-bench";
    std::filesystem::create_directories(data / "pictures");
    plat::folders::setOverride(CSIDL_APPDATA, plat::utf8ToWide(data.string()));
    CVThreadPool::GetInstance()->initMainThread(nullptr);
    DuiLib::CPaintManagerUI::SetResourcePath(corvo::testpaths::binaryPathW(CORVO_RES_REL).c_str());
    const std::string logo = "https://pictures.corvo.invalid/logo";
    cachePictures(data / "pictures", logo);

    SearchData& model = SearchData::sharedInstance();
    SearchWindow window;
    if (window.Create(nullptr, L"SearchWnd", 0x96C80000, 0x80, 0, 0, 260, 200) == nullptr) {
        state.SkipWithError("no window");
        return;
    }
    window.ShowWindow(true, false);
    model.setKeyword(L"rain");
    const rapidjson::Document answer = parseJson(reply(logo));
    if (!model.parseSuggestions(answer)) {
        state.SkipWithError("the reply was not read");
        return;
    }
    const HWND hwnd = window.GetHWND();
    auto refresh = [&] {
        window.HandleMessage(SearchData::kMsgSuggestions, 0, 0);
        dui::testing::render(hwnd);
    };
    auto repaint = [&] {
        window.GetPaintManager().GetRoot()->NeedUpdate();
        dui::testing::render(hwnd);
    };
    refresh();
    // The cached pictures reach the rows once, so every later refresh finds them on disk.
    dui::testing::pumpUntil([] { return false; }, std::chrono::milliseconds(200));
    corvo_bench::timeSideBySide(state, refresh, repaint, [&]() -> std::string {
        dui::testing::pump();
        if (window.rowCount() != kRows) return "rows: " + std::to_string(window.rowCount());
        RECT r{};
        ::GetWindowRect(hwnd, &r);
        const int expected = 10 + 4 * 30 + 3 * 6 + 4 * 32 + 4 * 46;
        if (r.bottom - r.top != expected) return "height " + std::to_string(r.bottom - r.top);
        return "";
    });
    ::DestroyWindow(hwnd);
    dui::testing::pump();
    std::filesystem::remove_all(data);
}

BENCHMARK(BM_SuggestionRefresh)->UseManualTime()->Iterations(200)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    return corvo_bench::runBenchmarks(
        argc, argv,
        {{"search drop-down: suggestion refresh (rows rebuilt, fitted, painted) vs. repaint",
          "BM_SuggestionRefresh/iterations:200/manual_time", "", corvo_bench::Clock::real, 2.0}});
}
