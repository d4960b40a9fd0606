// Creating the settings page headless at 800 x 600: the skin, the helper binding its controls, the load
// from a filled settings cache (sixteen hot-key texts, colour preset, preview) and the first offscreen
// frame, then its close; against a plain toolkit window that builds, lays out and paints the same skin
// with no page logic. Both sides alternate in every iteration (timeSideBySide).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "CVSettingsCache.h"
#include "DuiLib.h"
#include "IniStore.h"
#include "RatioReporter.h"
#include "SettingWindow.h"
#include "TestPaths.h"
#include "WinFolders.h"
#include "WinUtf.h"
#include "testing/DuiTesting.h"

using namespace DuiLib;

namespace {

// The toolkit alone: the page's skin as a child window, no helper.
class PlainPage : public WindowImplBase {
protected:
    CDuiString GetSkinFolder() override { return L""; }
    CDuiString GetSkinFile() override { return L"xml\\setting.xml"; }
    LPCTSTR GetWindowClassName() const override { return L"BenchPlainSettingPage"; }
};

HWND parentWindow() {
    static HWND parent = [] {
        WNDCLASSEXW wc{};
        wc.lpfnWndProc = DefWindowProcW;
        wc.lpszClassName = L"BenchSettingsParent";
        RegisterClassExW(&wc);
        return CreateWindowExW(0, L"BenchSettingsParent", L"main", WS_POPUP, 0, 0, 820, 640, nullptr, nullptr,
                               nullptr, nullptr);
    }();
    return parent;
}

// A settings file with every value set, loaded once.
void prepareSettings() {
    static bool done = [] {
        const std::filesystem::path folder = std::filesystem::temp_directory_path() / "corvo-settings-bench";
        std::filesystem::remove_all(folder);
        plat::folders::setOverride(CSIDL_APPDATA, plat::utf8ToWide((folder / "appdata").string()));
        IniStore::setSettingString("quality_section", "voice_quality", "h");
        IniStore::setSettingInt("download_filename_type", "type", 1);
        IniStore::setSettingInt("shortcut_status_section", "shortcut_status", 1);
        IniStore::setSettingInt("desktop_lyrics_section", "align", 1);
        IniStore::setSettingString("desktop_lyrics_section", "index", "2");
        IniStore::setSettingInt("desktop_lyrics_section", "size", 30);
        IniStore::setSettingString("desktop_lyrics_section", "font", "黑体");
        CVSettingsCache::load();
        return true;
    }();
    (void)done;
}

int ourPage() {
    SettingViewController page;
    page.create(parentWindow(), 0, 0, 800, 600);
    if (!page.window()) return -1;
    const dui::testing::Image image = dui::testing::render(page.window()->GetHWND());
    return image.width;
}

int plainPage() {
    PlainPage page;
    const HWND window =
        page.Create(parentWindow(), L"SettingWindow", WS_CHILD | WS_VISIBLE, 0, 0, 0, 800, 600);
    if (!window) return -1;
    const dui::testing::Image image = dui::testing::render(window);
    ::DestroyWindow(window);
    dui::testing::pump();
    return image.width;
}

void BM_SettingsPage(benchmark::State& state) {
    CPaintManagerUI::SetResourcePath(corvo::testpaths::binaryPathW(CORVO_RES_REL).c_str());
    prepareSettings();
    int ours = 0, plain = 0;
    corvo_bench::timeSideBySide(
        state, [&] { ours = ourPage(); }, [&] { plain = plainPage(); },
        [&]() -> std::string {
            if (ours != 800) return "the settings page did not paint at 800 wide";
            if (plain != 800) return "the plain page did not paint at 800 wide";
            return "";
        });
}

BENCHMARK(BM_SettingsPage)->UseManualTime()->Iterations(30)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    return corvo_bench::runBenchmarks(
        argc, argv,
        {{"settings page at 800x600: create, load, first frame", "BM_SettingsPage/iterations:30/manual_time",
          "", corvo_bench::Clock::real, 1.3}});
}
