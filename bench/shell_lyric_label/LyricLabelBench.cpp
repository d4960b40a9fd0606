// The lyric label's paint: the whole line in the normal colour, then clipped to the highlight width in
// the sung colour, into a 600 x 40 ARGB32 image, at 30 highlight widths across the line. The reference
// draws the same text twice with pango and cairo, with the same font, clip and colours (one layout per
// paint, as a hand-written painter would). Both sides clear the image first; the check compares them.
#include <benchmark/benchmark.h>
#include <cairo.h>
#include <pango/pangocairo.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "DuiLib.h"
#include "LyricLabel.h"
#include "RatioReporter.h"
#include "WinUtf.h"

using namespace DuiLib;

namespace {

constexpr int kWidth = 600;
constexpr int kHeight = 40;
// Each timed pass paints steps 1 to 30, so one pass is 30 paints per side.
constexpr int kSteps = 30;
const wchar_t* const kLine = L"Moonlight 月光洒在窗前 over the quiet river 夜深";

// The builder asks this callback about tags that are not its own controls; null means the name is
// not known here either.
class Factory : public IDialogBuilderCallback {
public:
    CControlUI* CreateControl(LPCTSTR name) override {
        return std::wcscmp(name, L"LyricLabel") == 0 ? new LyricLabel : nullptr;
    }
};

// Owns a surface and the context drawing on it. The surface member is declared first because
// members are initialised in declaration order and the context is created from it. Do not copy a
// Canvas, since each copy would release the same two objects.
struct Canvas {
    Canvas()
        : surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kWidth, kHeight)),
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
    cairo_surface_t* surface;
    cairo_t* cr;
};

void BM_LyricLabelPaint(benchmark::State& state) {
    // Declared before the root so that it is destroyed after it: the controls are built with a
    // pointer to this manager.
    CPaintManagerUI manager;
    Factory factory;
    CDialogBuilder builder;
    std::unique_ptr<CControlUI> root(
        builder.Create(L"<Window size=\"600,40\"><Font id=\"67\" name=\"WenQuanYi Micro Hei\" size=\"20\"/>"
                       L"<LyricLabel name=\"lyric\" font=\"67\" align=\"left\" valign=\"vcenter\" "
                       L"singleline=\"true\"/></Window>",
                       nullptr, &factory, &manager));
    // Null when the build failed or the root is not a LyricLabel; both cases end in the skip
    // below.
    auto* label = root ? static_cast<LyricLabel*>(root->GetInterface(L"LyricLabel")) : nullptr;
    if (label == nullptr) {
        state.SkipWithError("the lyric label skin did not build");
        return;
    }
    label->SetManager(&manager, nullptr, false);
    label->SetPos({0, 0, kWidth, kHeight}, false);
    label->setColors(0xFF410F, 0x4A4A4A);
    label->SetText(kLine);
    // Taken once the font and text are set. Both sides derive their highlight width from this
    // whole number, so rounding cannot make them differ.
    const int textWidth = static_cast<int>(label->measureTextWidth());

    Canvas ours;
    Canvas reference;
    DeviceContext dc{ours.cr, nullptr};
    // Borrowed from the manager, which keeps owning it, so it is not freed here. Font 67 is the
    // one declared in the skin above.
    PangoFontDescription* font = static_cast<PangoFontDescription*>(manager.GetFont(67)->description);
    const std::string utf8 = plat::wideToUtf8(kLine);
    PangoContext* context = pango_font_map_create_context(pango_cairo_font_map_get_default());
    auto paintOurs = [&](int step) {
        ours.clear();
        // Multiplying before dividing keeps the steps even and makes the last one exact: for a
        // width of 400, step 1 gives 13 and step 30 gives 400.
        label->setHighlightWidth(textWidth * step / kSteps);
        label->PaintText(&dc);
    };
    auto paintReference = [&](int step) {
        reference.clear();
        cairo_t* cr = reference.cr;
        PangoLayout* layout = pango_layout_new(context);
        pango_layout_set_font_description(layout, font);
        pango_layout_set_text(layout, utf8.data(), static_cast<int>(utf8.size()));
        int w = 0;
        int h = 0;
        pango_layout_get_pixel_size(layout, &w, &h);
        // Centres the line as the label's vcenter does: a text 23 pixels high starts at y 8.5.
        const double y = (kHeight - h) / 2.0;
        cairo_save(cr);
        cairo_set_source_rgb(cr, 0x4A / 255.0, 0x4A / 255.0, 0x4A / 255.0);
        cairo_move_to(cr, 0, y);
        pango_cairo_show_layout(cr, layout);
        // Everything drawn from here to the restore is limited to the sung part, from the left
        // edge to the highlight width.
        cairo_rectangle(cr, 0, 0, textWidth * step / kSteps, kHeight);
        cairo_clip(cr);
        cairo_set_source_rgb(cr, 1.0, 0x41 / 255.0, 0x0F / 255.0);
        // The position has to be set again, because the rectangle and the clip replaced the
        // current point.
        cairo_move_to(cr, 0, y);
        pango_cairo_show_layout(cr, layout);
        // Lifts the clip, which would otherwise also limit the next clear to the sung part.
        cairo_restore(cr);
        g_object_unref(layout);
    };
    auto check = [&]() -> std::string {
        // Both end fully sung, the same text in the same place: only antialiasing may differ.
        cairo_surface_flush(ours.surface);
        cairo_surface_flush(reference.surface);
        if (std::getenv("LYRIC_BENCH_DUMP")) {
            cairo_surface_write_to_png(ours.surface, "/tmp/lyric_ours.png");
            cairo_surface_write_to_png(reference.surface, "/tmp/lyric_ref.png");
        }
        const unsigned char* a = cairo_image_surface_get_data(ours.surface);
        const unsigned char* b = cairo_image_surface_get_data(reference.surface);
        const int stride = cairo_image_surface_get_stride(ours.surface);
        int differing = 0;
        // Compares byte by byte, so each colour channel and the alpha count separately. A byte
        // counts when it is off by more than 64.
        for (int i = 0; i < stride * kHeight; ++i) differing += std::abs(a[i] - b[i]) > 64;
        // The limit is 600 * 40 / 20 = 1200 bytes, out of the 96000 that the image holds at four
        // bytes per pixel.
        return differing > kWidth * kHeight / 20
                   ? "the two paints differ in " + std::to_string(differing) + " bytes"
                   : "";
    };
    corvo_bench::timeSideBySide(
        state,
        [&] {
            // Ending on step 30 leaves the fully sung line on the canvas, which is the state the
            // check compares.
            for (int i = 1; i <= kSteps; ++i) paintOurs(i);
        },
        [&] {
            for (int i = 1; i <= kSteps; ++i) paintReference(i);
        },
        check);
    g_object_unref(context);
}

}  // namespace

// MinTime appears in the benchmark's name as "min_time:1.000", so the string in main has to follow
// any change here.
BENCHMARK(BM_LyricLabelPaint)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(1.0);

int main(int argc, char** argv) {
    return corvo_bench::runBenchmarks(argc, argv,
                                      {{"lyric label paint, 30 highlight widths",
                                        "BM_LyricLabelPaint/min_time:1.000/manual_time",
                                        "",
                                        {},
                                        1.3}});
}
