// One frame of the play-queue window while the user scrolls: a wheel notch (scroll and layout) and the
// paint of the 305 x 600 window into an ARGB32 surface, with 100 rows bound to songs, each with its cover
// shown and one of them playing; against plain cairo and pango drawing the same visible rows at the same
// scroll offset (covers pre-decoded, every text laid out each frame in the same fonts). Both sides clear
// the surface first and alternate (timeSideBySide). Then, without a goal, one page move: 50 rows built
// from the row skin and bound to their songs.
#include <benchmark/benchmark.h>
#include <cairo.h>
#include <pango/pangocairo.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "CVMusic.h"
#include "CVMusicLibrary.h"
#include "CVMusicManager.h"
#include "CVThreadPool.h"
#include "DuiLib.h"
#include "PlayListItemAdapter.h"
#include "PlayListItemLCE.h"
#include "PlayListQueues.h"
#include "PlayListWindow.h"
#include "RatioReporter.h"
#include "ScaledSizes.h"
#include "TestPaths.h"
#include "TextUtils.h"
#include "WinFolders.h"
#include "playlist/CVMusicPlaylistManager.h"
#include "playlist/CVPlayListQueen.h"
#include "testing/DuiTesting.h"

using namespace DuiLib;

namespace {

// The client area the window must end up with; the constructor sets an error if it does not, and
// the cairo surface has the same size.
constexpr int kWidth = 305;
constexpr int kHeight = 600;
// Songs 0 to 99 fill the queue at the start; songs 100 to 149 are kept back as the next page for
// BM_PageMove, which indexes up to 150.
constexpr int kSongs = 150;
constexpr int kCurrent = 3;
// Row geometry used by plainFrame only: rows start at y 45 and are 56 high, so 555 pixels of rows
// are visible, which is 10 rows at offset 0 and 11 at most offsets.
constexpr int kHeader = 45;
constexpr int kRowHeight = 56;

class Owner : public WindowImplBase {
protected:
    CDuiString GetSkinFolder() override { return L""; }
    // The queue fills the main window between its title bar and the play bar: an owner this tall
    // leaves it kHeight pixels.
    CDuiString GetSkinFile() override {
        const int height = kHeight + scaledTitleBarHeight() + scaledPlayPanelHeight();
        return (L"<Window size=\"900," + std::to_wstring(height) + L"\"><VerticalLayout/></Window>").c_str();
    }
    LPCTSTR GetWindowClassName() const override { return L"BenchOwner"; }
};

// The run's data folder: fresh under the system's temp folder, removed when main returns.
std::filesystem::path g_dataFolder;

// mkdtemp replaces the X characters in the string's own buffer, so the pattern holds the real name
// afterwards. If it fails, the folder stays empty and main has nothing to remove.
struct TempFolder {
    TempFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "playqueue_frame.XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr) folder = pattern;
        g_dataFolder = folder;
    }
    const std::filesystem::path& path() const { return folder; }
    std::filesystem::path folder;
};

// Holds what both sides share: the real window, the one cairo context they paint into, and the
// songs. The constructor does all the setup; a non-empty error makes the benchmarks skip instead
// of timing a wrong window.
struct Fixture {
    TempFolder data;
    Owner owner;
    PlayListWindow window;
    HWND hwnd = nullptr;
    cairo_surface_t* surface = nullptr;
    cairo_t* cr = nullptr;
    cairo_surface_t* cover = nullptr;
    PangoContext* context = nullptr;
    PangoFontDescription* titleFont = nullptr;
    PangoFontDescription* smallFont = nullptr;
    // Index i is the song of row i while the window shows the first 100; plainFrame depends on
    // that match.
    std::vector<CVMusic*> songs;
    // 1 scrolls down and -1 scrolls up; the wheel call takes the opposite sign.
    int direction = 1;
    int notches = 0;
    std::string error;

    Fixture() {
        // Redirects the application data folder to the temporary one before the managers below are
        // initialised.
        plat::folders::setOverride(CSIDL_APPDATA, data.path().wstring());
        CVThreadPool::GetInstance()->initMainThread(nullptr);
        CPaintManagerUI::SetResourcePath(corvo::testpaths::binaryPathW(CORVO_RES_REL).c_str());
        CVMusicManager::setPlaylistManagerFactory([] { return new CVMusicPlaylistManager(nullptr); });
        CVMusicManager::GetInstance()->init((data.path() / "Corvo.db").wstring(),
                                            corvo::testpaths::sourcePathW("res/db_music.json"));
        CVMusicLibrary* library = CVMusicManager::sharedMusicLibrary();
        for (int i = 0; i < kSongs; ++i) {
            auto* music = new CVMusic("B" + std::to_string(i));
            music->songName = "A song of the queue number " + std::to_string(i);
            music->singers = "Singer " + std::to_string(i % 17);
            music->length = 185000 + i * 1000;
            library->addRemoteMusics({music}, false);
            // Keeps the pointer the library returns for this id, not the one handed in, so the
            // queue is filled with the library's own entries.
            songs.push_back(library->findRemoteMusic(music->songId));
        }
        // Only the first 100 songs go into the queue. kCurrent is the playing index, the same row
        // that plainFrame highlights.
        CVMusicPlaylistManager::shared()
            ->getList(CVMusicPlaylistManager::kMainList)
            ->setMusicsAndPlay(std::vector<CVMusic*>(songs.begin(), songs.begin() + 100), kCurrent, false,
                               -1);
        dui::testing::pump();

        owner.Create(nullptr, L"owner", WS_POPUP, 0, 0, 0, 900,
                     kHeight + scaledTitleBarHeight() + scaledPlayPanelHeight());
        hwnd = window.Create(owner.GetHWND(), L"播放列表", PlayListWindow::kStyle, PlayListWindow::kExStyle,
                             CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT);
        window.showBesideMainWindow();
        dui::testing::pump();
        // Every row shows its cover (one decoded file, as the image cache would hand them out).
        const std::wstring coverFile = (data.path() / "cover.png").wstring();
        makeCover(wstringToUtf8(coverFile));
        // The rows must exist before they can be given a cover, so this follows the show and the
        // pump. A null list skips the loop and is reported by the row count check below.
        for (int i = 0; window.list() != nullptr && i < window.list()->GetCount(); ++i)
            static_cast<PlayListItemLCE*>(window.list()->GetItemAt(i))->onCoverLoaded(coverFile);
        dui::testing::pump();

        surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kWidth, kHeight);
        cr = cairo_create(surface);
        cover = cairo_image_surface_create_from_png(wstringToUtf8(coverFile).c_str());
        context = pango_font_map_create_context(pango_cairo_font_map_get_default());
        // A size with the px suffix is absolute in pango, so the text does not grow or shrink with
        // the font map's resolution.
        titleFont = pango_font_description_from_string("WenQuanYi Micro Hei 12px");
        smallFont = pango_font_description_from_string("WenQuanYi Micro Hei 11px");
        if (window.list() == nullptr || window.list()->GetCount() != 100)
            error = "the window holds no 100 rows";
        // Zeroed first, so a failed GetClientRect also ends in the size error. The left and top of
        // a client rectangle are 0, which makes right and bottom its width and height.
        RECT client{};
        ::GetClientRect(hwnd, &client);
        if (client.right != kWidth || client.bottom != kHeight) error = "the window is not 305 x 600";
    }

    // Writes a 40 x 40 diagonal gradient, the size at which plainFrame draws it without scaling.
    static void makeCover(const std::string& path) {
        cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 40, 40);
        cairo_t* c = cairo_create(s);
        cairo_pattern_t* gradient = cairo_pattern_create_linear(0, 0, 40, 40);
        cairo_pattern_add_color_stop_rgb(gradient, 0, 0.2, 0.4, 0.8);
        cairo_pattern_add_color_stop_rgb(gradient, 1, 0.9, 0.5, 0.2);
        cairo_set_source(c, gradient);
        cairo_paint(c);
        cairo_pattern_destroy(gradient);
        cairo_destroy(c);
        cairo_surface_write_to_png(s, path.c_str());
        cairo_surface_destroy(s);
    }

    // The CLEAR operator sets every pixel to transparent. The save and restore put the normal
    // operator back; otherwise the drawing that follows would erase instead of paint.
    void clear() {
        cairo_save(cr);
        cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
        cairo_paint(cr);
        cairo_restore(cr);
    }

    // Ten notches down, ten up, and so on: the list never reaches an edge.
    void nextNotch() {
        // The turn is made at the start of the eleventh call: calls 1 to 10 go down, call 11
        // resets the count and flips the direction, and calls 11 to 20 go up.
        if (notches == 10) {
            notches = 0;
            direction = -direction;
        }
        ++notches;
    }

    void toolkitFrame() {
        nextNotch();
        dui::testing::wheel(hwnd, POINT{150, 300}, -direction);
        // The scroll and its layout have to be handled before the paint, or the frame would show
        // the old offset.
        dui::testing::pump();
        clear();
        DeviceContext dc;
        dc.surface = cr;
        dc.window = hwnd;
        plat::windows::paint(hwnd, &dc, RECT{0, 0, kWidth, kHeight});
    }

    void text(const std::string& utf8, PangoFontDescription* font, double x, double y, double width,
              uint32_t rgb) {
        PangoLayout* layout = pango_layout_new(context);
        pango_layout_set_font_description(layout, font);
        pango_layout_set_text(layout, utf8.c_str(), -1);
        // Pango measures in 1/1024 of a pixel: 170 pixels become 174080 units. The ellipsis needs
        // this width, as without one the line is never shortened.
        pango_layout_set_width(layout, static_cast<int>(width * PANGO_SCALE));
        pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
        // Splits 0xRRGGBB into cairo's 0 to 1 range: 0xFF410F gives 255, 65 and 15, so about 1.0,
        // 0.25 and 0.06.
        cairo_set_source_rgb(cr, ((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0,
                             (rgb & 0xFF) / 255.0);
        cairo_move_to(cr, x, y);
        pango_cairo_show_layout(cr, layout);
        g_object_unref(layout);
    }

    // The same rows at the same offset, drawn directly.
    void plainFrame() {
        clear();
        // Reads the live scroll position without moving it, so this side follows whatever offset
        // the last toolkit frame left.
        const int offset = window.list() != nullptr ? window.list()->GetScrollPos().cy : 0;
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_paint(cr);
        text("播放列表", titleFont, 16, 14, 70, 0x4A4A4A);
        text("共 100 首歌", smallFont, 94, 15, 150, 0x999999);
        cairo_set_source_rgb(cr, 0.9, 0.9, 0.9);
        cairo_rectangle(cr, 0, 44, kWidth, 1);
        cairo_fill(cr);
        cairo_save(cr);
        // Keeps a partly scrolled first row out of the header. At offset 100 the first row drawn
        // is row 1 at y 1, and its part above y 45 is cut off.
        cairo_rectangle(cr, 0, kHeader, kWidth, kHeight - kHeader);
        cairo_clip(cr);
        // Starts at the row that holds the offset and stops at the first row below the bottom
        // edge. At offset 100 that is rows 1 to 11, since row 12 would start at y 617.
        const int first = offset / kRowHeight;
        for (int i = first; i < 100 && kHeader + i * kRowHeight - offset < kHeight; ++i) {
            const double y = kHeader + i * kRowHeight - offset;
            const bool playing = i == kCurrent;
            if (playing) {
                cairo_set_source_rgb(cr, 0.9, 0.9, 0.9);
                // Leaves the rightmost 8 pixels free for the scroll bar.
                cairo_rectangle(cr, 0, y, kWidth - 8, kRowHeight);
                cairo_fill(cr);
            }
            // The 40 pixel cover has 8 pixels above and below it in the 56 pixel row. Painting
            // without a rectangle is enough, because nothing is drawn outside the source surface.
            cairo_set_source_surface(cr, cover, 16, y + 8);
            cairo_paint(cr);
            const CVMusic* song = songs[static_cast<size_t>(i)];
            text(song->songName, titleFont, 66, y + 9, 170, playing ? 0xFF410F : 0x4A4A4A);
            text(song->singers, smallFont, 66, y + 29, 170, playing ? 0xFF410F : 0x999999);
            text(wstringToUtf8(formatSongLength(song->length)), smallFont, 240, y + 20, 56,
                 playing ? 0xFF410F : 0x999999);
        }
        // Drops the clip. The context is shared by both sides, so a clip left behind would keep
        // the next clear away from the header.
        cairo_restore(cr);
        cairo_set_source_rgb(cr, 0.8, 0.8, 0.8);
        // Maps the offset from the 5600 pixels of content to the 555 pixel track: offset 100 moves
        // the thumb down by about 9.9 pixels. The divisor is a double, so the fraction is kept.
        cairo_rectangle(cr, kWidth - 8, kHeader + offset * (kHeight - kHeader) / (100.0 * kRowHeight), 6, 30);
        cairo_fill(cr);
    }
};

// Built on first use and shared by both benchmarks, so the page move starts from the window as the
// frame benchmark left it.
Fixture& fixture() {
    static Fixture* f = new Fixture;  // kept for the whole run
    return *f;
}

void BM_PlayQueueFrame(benchmark::State& state) {
    Fixture& f = fixture();
    if (!f.error.empty()) {
        state.SkipWithError(f.error.c_str());
        return;
    }
    corvo_bench::timeSideBySide(
        state, [&] { f.toolkitFrame(); }, [&] { f.plainFrame(); },
        [&] { return f.window.list()->GetCount() == 100 ? std::string() : std::string("rows lost"); });
}

// One page move: the next 50 songs become rows at the bottom and as many leave the top; then (untimed)
// the slice returns.
void BM_PageMove(benchmark::State& state) {
    Fixture& f = fixture();
    PlayListItemAdapter* adapter = f.window.adapter();
    if (!f.error.empty() || adapter == nullptr) {
        state.SkipWithError("no window");
        return;
    }
    const std::vector<CVMusic*> next(f.songs.begin() + 100, f.songs.begin() + 150);
    const std::vector<CVMusic*> back(f.songs.begin(), f.songs.begin() + 50);
    for (auto _ : state) {
        // Only the append lies between the two clock readings; the prepend that undoes it stays
        // outside the reported time.
        const auto start = std::chrono::steady_clock::now();
        adapter->appendRows(next, 100);
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        // Puts songs 0 to 49 back so that every iteration starts from the same slice.
        adapter->prependRows(back, 50);
        if (f.window.list()->GetCount() != 100) {
            state.SkipWithError("rows lost");
            return;
        }
    }
}

// The repetition count and the manual time are part of the benchmark's name, so main's
// "repeats:5/manual_time" string must change with them.
BENCHMARK(BM_PlayQueueFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(BM_PageMove)->UseManualTime()->Unit(benchmark::kMillisecond)->Repetitions(5);

}  // namespace

int main(int argc, char** argv) {
    // The display is not part of the measure.
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    const int result = corvo_bench::runBenchmarks(
        argc, argv,
        {{"play-queue window: one wheel notch, layout and paint of 100 rows with covers",
          "BM_PlayQueueFrame/repeats:5/manual_time", "", corvo_bench::Clock::real, 1.5}});
    std::error_code ignored;
    // The error_code overload does not throw, so a failed removal cannot replace the result. The
    // path is empty when no fixture was built.
    if (!g_dataFolder.empty()) std::filesystem::remove_all(g_dataFolder, ignored);
    return result;
}
