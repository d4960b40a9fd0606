// One lyric tick of the player's windows against plain cairo and pango doing the same drawing.
// (a) The desktop lyric in two-line mode: the painter's update for the tick, then both rows painted
//     (the current one whole in the normal colour and again clipped to its sung width). The reference
//     lays out both lines afresh, centres them in their rows and draws the current one twice with the clip.
// (b) The full-screen lyric list: onPlayPosition for the tick (current line, scroll, fitting, highlight)
//     and the paint of the list's visible rows. The reference draws the same rows at the same scroll.
// Each iteration is one 80-ms tick of a word-timed lyric; the lyric runs on from tick to tick.
#include <benchmark/benchmark.h>
#include <cairo.h>
#include <pango/pangocairo.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "DesktopLyricWindow.h"
#include "DuiLib.h"
#include "LyricLabel.h"
#include "LyricList.h"
#include "RatioReporter.h"
#include "TestPaths.h"
#include "WinUtf.h"
#include "lyric/Lyric.h"

using namespace DuiLib;

namespace {

constexpr int kTickMs = 80;
constexpr int kLines = 40;
constexpr int kLineMs = 3200;
constexpr int kFontSize = 24;
const char* const kFace = "WenQuanYi Micro Hei";

// kLines word-timed lines of eight words, each word 400 ms.
std::unique_ptr<Lyric> makeLyric() {
    auto lyric = std::make_unique<Lyric>(LyricKind::Wrc);
    const char* words[] = {"Moon", "light ", "月光", "洒在", "窗前 ", "over ", "the ", "river"};
    for (int i = 0; i < kLines; ++i) {
        auto line = std::make_unique<LyricLine>(LyricKind::Wrc);
        line->startMs = 1000 + i * kLineMs;
        for (const char* w : words) line->addWord(400, w);
        for (const auto& w : line->words) line->text += w.text;
        lyric->addLine(std::move(line));
    }
    return lyric;
}

struct Canvas {
    Canvas(int w, int h)
        : width(w),
          height(h),
          surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h)),
          cr(cairo_create(surface)) {}
    ~Canvas() {
        cairo_destroy(cr);
        cairo_surface_destroy(surface);
    }
    void clear() {
        cairo_save(cr);
        cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
        cairo_paint(cr);
        cairo_restore(cr);
    }
    // The box of pixels with some ink: left, top, right, bottom (right < left when none).
    RECT ink(int limitX) {
        cairo_surface_flush(surface);
        const unsigned char* data = cairo_image_surface_get_data(surface);
        const int stride = cairo_image_surface_get_stride(surface);
        RECT box{width, height, -1, -1};
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < std::min(width, limitX); ++x)
                if (data[y * stride + x * 4 + 3] > 128) {
                    box.left = std::min<LONG>(box.left, x);
                    box.top = std::min<LONG>(box.top, y);
                    box.right = std::max<LONG>(box.right, x);
                    box.bottom = std::max<LONG>(box.bottom, y);
                }
        return box;
    }
    int width;
    int height;
    cairo_surface_t* surface;
    cairo_t* cr;
};

// Both sides inked about the same area left of limitX: the same text in the same places.
std::string compareInk(Canvas& ours, Canvas& reference, int limitX) {
    const RECT a = ours.ink(limitX);
    const RECT b = reference.ink(limitX);
    if (a.right < a.left || b.right < b.left) return "a side drew nothing";
    const int tolerance = 6;
    if (std::abs(a.left - b.left) > tolerance || std::abs(a.right - b.right) > tolerance ||
        std::abs(a.top - b.top) > tolerance || std::abs(a.bottom - b.bottom) > tolerance)
        return "the two sides inked different areas: " + std::to_string(a.left) + "," +
               std::to_string(a.top) + "," + std::to_string(a.right) + "," + std::to_string(a.bottom) +
               " against " + std::to_string(b.left) + "," + std::to_string(b.top) + "," +
               std::to_string(b.right) + "," + std::to_string(b.bottom);
    return "";
}

class Factory : public IDialogBuilderCallback {
public:
    CControlUI* CreateControl(LPCTSTR name) override {
        if (std::wcscmp(name, L"LyricLabel") == 0) return new LyricLabel;
        if (std::wcscmp(name, L"LyricList") == 0) return new LyricList;
        return nullptr;
    }
};

// The plain painter: one layout per line per frame, centred in its row, the sung part drawn again.
struct PlainPainter {
    PlainPainter() : context(pango_font_map_create_context(pango_cairo_font_map_get_default())) {
        font = pango_font_description_new();
        pango_font_description_set_family(font, kFace);
        pango_font_description_set_absolute_size(font, kFontSize * PANGO_SCALE);
    }
    ~PlainPainter() {
        pango_font_description_free(font);
        g_object_unref(context);
    }
    // Draws text centred in the row; sung >= 0 draws it again clipped to that many pixels from the
    // text's left edge. Answers the text's width.
    int draw(cairo_t* cr, const std::string& text, const RECT& row, int sung) {
        PangoLayout* layout = pango_layout_new(context);
        pango_layout_set_font_description(layout, font);
        pango_layout_set_text(layout, text.data(), static_cast<int>(text.size()));
        int w = 0;
        int h = 0;
        pango_layout_get_pixel_size(layout, &w, &h);
        const double x = row.left + ((row.right - row.left) - w) / 2.0;
        const double y = row.top + ((row.bottom - row.top) - h) / 2.0;
        cairo_save(cr);
        cairo_rectangle(cr, row.left, row.top, row.right - row.left, row.bottom - row.top);
        cairo_clip(cr);
        cairo_set_source_rgb(cr, 0x99 / 255.0, 0x99 / 255.0, 0x99 / 255.0);
        cairo_move_to(cr, x, y);
        pango_cairo_show_layout(cr, layout);
        if (sung >= 0) {
            cairo_rectangle(cr, x, row.top, sung, row.bottom - row.top);
            cairo_clip(cr);
            cairo_set_source_rgb(cr, 1.0, 0x41 / 255.0, 0x0F / 255.0);
            cairo_move_to(cr, x, y);
            pango_cairo_show_layout(cr, layout);
        }
        cairo_restore(cr);
        g_object_unref(layout);
        return w;
    }
    PangoContext* context;
    PangoFontDescription* font;
};

std::wstring skinWithFonts(const wchar_t* body) {
    return std::wstring(
               L"<Window size=\"800,400\"><Font id=\"66\" name=\"WenQuanYi Micro Hei\" size=\"24\"/>"
               L"<Font id=\"33\" name=\"WenQuanYi Micro Hei\" size=\"24\"/>"
               L"<Font id=\"3\" name=\"WenQuanYi Micro Hei\" size=\"12\"/>") +
           body + L"</Window>";
}

void BM_DesktopLyricTick(benchmark::State& state) {
    constexpr int kW = 800;
    constexpr int kH = 84;
    CPaintManagerUI manager;
    Factory factory;
    CDialogBuilder builder;
    std::unique_ptr<CControlUI> root(builder.Create(
        skinWithFonts(
            L"<VerticalLayout><LyricLabel name=\"r1\" font=\"66\" height=\"42\" align=\"center\"/>"
            L"<LyricLabel name=\"r2\" font=\"66\" height=\"42\" align=\"center\"/></VerticalLayout>")
            .c_str(),
        nullptr, &factory, &manager));
    if (!root) {
        state.SkipWithError("the rows did not build");
        return;
    }
    root->SetManager(&manager, nullptr, false);
    root->SetPos({0, 0, kW, kH}, false);
    auto* first = static_cast<LyricLabel*>(manager.FindSubControlByName(root.get(), L"r1"));
    auto* second = static_cast<LyricLabel*>(manager.FindSubControlByName(root.get(), L"r2"));
    for (LyricLabel* l : {first, second}) {
        l->setColors(0xFF410F, 0x999999);
        l->setFontIndex(66);
    }
    std::unique_ptr<Lyric> lyric = makeLyric();
    DesktopLyricLines lines = DesktopLyricLines::forTwoLines(first, second);
    lines.setLyric(lyric.get());
    const std::vector<LyricLine*> all = lyric->lines();

    Canvas ours(kW, kH);
    Canvas reference(kW, kH);
    DeviceContext dc{ours.cr, nullptr};
    PlainPainter plain;
    const RECT rows[2] = {{0, 0, kW, 42}, {0, 42, kW, kH}};
    int oursTime = 1000;
    int referenceTime = 1000;
    const int end = 1000 + kLines * kLineMs;
    auto next = [&](int& t) {
        t += kTickMs;
        if (t >= end) t = 1000;
    };
    corvo_bench::timeSideBySide(
        state,
        [&] {
            next(oursTime);
            lines.update(oursTime);
            ours.clear();
            first->DoPaint(&dc, rows[0]);
            second->DoPaint(&dc, rows[1]);
        },
        [&] {
            next(referenceTime);
            const int i = lyric->lineIndexAt(referenceTime);
            const LyricLine* line = all[static_cast<size_t>(i)];
            const std::string other =
                static_cast<size_t>(i) + 1 < all.size() ? all[i + 1]->text : std::string();
            reference.clear();
            // The sung width as the line's words give it, measured afresh from the layout.
            const int elapsed = referenceTime - line->startMs;
            const int width = plain.draw(reference.cr, line->text, rows[i % 2], -1);
            reference.clear();
            plain.draw(reference.cr, line->text, rows[i % 2],
                       static_cast<int>(static_cast<double>(width) * elapsed / kLineMs));
            plain.draw(reference.cr, other, rows[(i + 1) % 2], -1);
        },
        [&] {
            if (oursTime != referenceTime) return std::string("the two sides are at different ticks");
            return compareInk(ours, reference, kW);
        });
}

void BM_LyricListTick(benchmark::State& state) {
    constexpr int kW = 600;
    constexpr int kH = 400;
    CPaintManagerUI manager;
    Factory factory;
    CDialogBuilder builder;
    std::unique_ptr<CControlUI> root(
        builder.Create(skinWithFonts(L"<LyricList name=\"list\" vscrollbar=\"true\"/>").c_str(), nullptr,
                       &factory, &manager));
    auto* list = root ? static_cast<LyricList*>(root->GetInterface(L"LyricList")) : nullptr;
    if (list == nullptr) {
        state.SkipWithError("the list did not build");
        return;
    }
    list->SetManager(&manager, nullptr, false);
    std::unique_ptr<Lyric> owned = makeLyric();
    std::vector<std::string> texts;
    for (LyricLine* line : owned->lines()) texts.push_back(line->text);
    list->setLyric(std::move(owned));
    list->SetPos({0, 0, kW, kH}, false);
    if (list->GetCount() != kLines) {
        state.SkipWithError("the rows did not build (resources?)");
        return;
    }
    const Lyric* lyric = list->lyric();

    Canvas ours(kW, kH);
    Canvas reference(kW, kH);
    DeviceContext dc{ours.cr, nullptr};
    PlainPainter plain;
    int oursTime = 1000;
    int referenceTime = 1000;
    const int end = 1000 + kLines * kLineMs;
    auto next = [&](int& t) {
        t += kTickMs;
        if (t >= end) t = 1000;
    };
    const RECT area{0, 0, kW, kH};
    corvo_bench::timeSideBySide(
        state,
        [&] {
            next(oursTime);
            list->onPlayPosition(oursTime);
            ours.clear();
            list->DoPaint(&dc, area);
        },
        [&] {
            next(referenceTime);
            const int i = lyric->lineIndexAt(referenceTime);
            // The current row in the middle, within the list's scroll range.
            const int scroll = std::min(std::max(0, 40 * i - kH / 2), kLines * 40 - kH);
            const int rowWidth = list->GetItemAt(0)->GetPos().right - list->GetItemAt(0)->GetPos().left;
            reference.clear();
            for (int row = scroll / 40; row < kLines && row * 40 - scroll < kH; ++row) {
                const RECT r{0, row * 40 - scroll, rowWidth, row * 40 - scroll + 40};
                if (row != i) {
                    plain.draw(reference.cr, texts[row], r, -1);
                } else {
                    const int elapsed = referenceTime - (1000 + row * kLineMs);
                    const int width = plain.draw(reference.cr, texts[row], {0, -100, 1, -99}, -1);
                    plain.draw(reference.cr, texts[row], r,
                               static_cast<int>(static_cast<double>(width) * elapsed / kLineMs));
                }
            }
        },
        [&] {
            if (oursTime != referenceTime) return std::string("the two sides are at different ticks");
            // The list's scroll bar stands right of the rows; the reference has none.
            return compareInk(ours, reference, list->GetItemAt(0)->GetPos().right);
        });
}

}  // namespace

BENCHMARK(BM_DesktopLyricTick)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(BM_LyricListTick)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(1.0);

int main(int argc, char** argv) {
    CPaintManagerUI::SetResourcePath(corvo::testpaths::binaryPathW(CORVO_RES_REL).c_str());
    return corvo_bench::runBenchmarks(argc, argv,
                                      {{"desktop lyric, two lines, one 80-ms tick (ms per frame)",
                                        "BM_DesktopLyricTick/min_time:1.000/manual_time",
                                        "",
                                        {},
                                        1.5},
                                       {"full-screen lyric list, one 80-ms tick (ms per frame)",
                                        "BM_LyricListTick/min_time:1.000/manual_time",
                                        "",
                                        {},
                                        1.5}});
}
