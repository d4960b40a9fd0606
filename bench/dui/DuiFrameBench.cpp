// Frame cost of the toolkit: the gallery window laid out and painted into an 800 x 600 ARGB32 image,
// against plain cairo and pango drawing the primitives the toolkit drew (a display list recorded once;
// images pre-decoded; text laid out every frame with the same fonts). Both sides clear the image first.
#include <benchmark/benchmark.h>
#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "DuiLib.h"
#include "RatioReporter.h"
#include "TestPaths.h"
#include "WinUtf.h"
#include "core/TextMarkup.h"

using namespace DuiLib;

namespace {

// Measures a window toolkit's frame against the same drawing done directly. The Fixture creates
// this window, paints it once with a Recorder attached and so gets a list of Ops, which replay
// later draws with bare cairo and pango calls. BM_Toolkit times toolkitFrame and BM_PlainCairo
// times plainFrame, both on the fixture's single image surface. The recording has to be complete
// before either loop starts, and the recorder detached, or the list would grow while it is being
// measured. main turns the two medians or other aggregates it is given into one ratio and an exit
// status.
class Gallery : public WindowImplBase {
protected:
    CDuiString GetSkinFolder() override { return L""; }
    CDuiString GetSkinFile() override { return L"xml\\gallery.xml"; }
    LPCTSTR GetWindowClassName() const override { return L"BenchGallery"; }
};

// One record serves all kinds of primitive, and the kind decides which fields mean anything.
// Copying an Op copies its pointers only, so the copies share one surface, font and attribute
// list.
struct Op {
    enum Kind { Fill, Frame, Round, Image, Text } kind = Fill;
    // Full width and height of the corner ellipse; replay halves them to get radii.
    int roundW = 0, roundH = 0;
    RECT rect{};
    DWORD color = 0;
    // Border thickness for Frame and Round. In a Round, 0 asks for a filled shape instead of an
    // outline.
    int size = 0;
    cairo_surface_t* surface = nullptr;
    RECT source{};
    double alpha = 1;
    bool tileX = false, tileY = false;
    PangoFontDescription* font = nullptr;
    bool underline = false;
    std::string utf8;
    PangoAttrList* attrs = nullptr;
    UINT style = 0;
};

class Recorder : public IDrawRecorder {
public:
    std::vector<Op> ops;
    static Op make(Op::Kind kind, const RECT& rect, DWORD color = 0) {
        Op op;
        op.kind = kind;
        op.rect = rect;
        op.color = color;
        return op;
    }
    void Fill(const RECT& rect, DWORD color) override { ops.push_back(make(Op::Fill, rect, color)); }
    void Frame(const RECT& rect, int size, DWORD color) override {
        Op op = make(Op::Frame, rect, color);
        op.size = size;
        ops.push_back(op);
    }
    void RoundRect(const RECT& rect, int w, int h, int size, DWORD color) override {
        Op op = make(Op::Round, rect, color);
        op.roundW = w;
        op.roundH = h;
        op.size = size;
        ops.push_back(op);
    }
    void Image(void* surface, const RECT& dest, const RECT& source, double alpha, bool tileX,
               bool tileY) override {
        Op op = make(Op::Image, dest);
        // The recording takes its own reference, so the surface stays valid even if the toolkit
        // drops its image.
        op.surface = cairo_surface_reference(static_cast<cairo_surface_t*>(surface));
        op.source = source;
        op.alpha = alpha;
        op.tileX = tileX;
        op.tileY = tileY;
        ops.push_back(op);
    }
    void Text(const TFontInfo& font, const RECT& box, const std::wstring& visible,
              const std::vector<MarkupSpan>& spans, DWORD color, UINT style) override {
        Op op = make(Op::Text, box, color);
        // A copy, so that replay does not depend on how long the toolkit keeps its font.
        op.font = pango_font_description_copy(static_cast<PangoFontDescription*>(font.hFont->description));
        op.underline = font.hFont->underline;
        op.utf8 = plat::wideToUtf8(visible);
        op.style = style;
        // Span offsets in bytes, worked out once like the rest of the recording.
        op.attrs = pango_attr_list_new();
        for (const MarkupSpan& s : spans) {
            // Spans count wide characters while Pango counts UTF-8 bytes, so the prefix before
            // each offset is converted and measured. With the text "é b", offset 2 becomes 3,
            // because "é" takes two bytes.
            const auto start = static_cast<guint>(plat::wideToUtf8(visible.substr(0, s.start)).size());
            const auto end = static_cast<guint>(plat::wideToUtf8(visible.substr(0, s.end)).size());
            auto add = [&](PangoAttribute* a) {
                a->start_index = start;
                a->end_index = end;
                // The list takes ownership of the attribute, so it is not freed here.
                pango_attr_list_insert(op.attrs, a);
            };
            if (s.bold) add(pango_attr_weight_new(PANGO_WEIGHT_BOLD));
            if (s.italic) add(pango_attr_style_new(PANGO_STYLE_ITALIC));
            if (s.underline) add(pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
            // Pango colours have 16 bits a channel; multiplying by 257 maps 255 to 65535 exactly,
            // and 128 to 32896.
            if (s.hasColor)
                add(pango_attr_foreground_new(((s.color >> 16) & 0xFF) * 257, ((s.color >> 8) & 0xFF) * 257,
                                              (s.color & 0xFF) * 257));
        }
        ops.push_back(op);
    }
};

// The colour is packed as ARGB with alpha in the top byte: 0x80FF0000 gives full red at an alpha
// of 128/255, about 0.5.
void setColor(cairo_t* cr, DWORD c) {
    cairo_set_source_rgba(cr, ((c >> 16) & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0, (c & 0xFF) / 255.0,
                          ((c >> 24) & 0xFF) / 255.0);
}

// Draws the ops in recorded order, since later ones paint over earlier ones. A case that changes
// the fill rule, the clip or the transform puts it back, because the next op relies on the
// defaults.
void replay(cairo_t* cr, PangoContext* context, const std::vector<Op>& ops) {
    for (const Op& op : ops) {
        const RECT& r = op.rect;
        const int w = r.right - r.left, h = r.bottom - r.top;
        switch (op.kind) {
            case Op::Fill:
                setColor(cr, op.color);
                cairo_rectangle(cr, r.left, r.top, w, h);
                cairo_fill(cr);
                break;
            case Op::Frame:
                setColor(cr, op.color);
                // Under the even-odd rule the inner rectangle becomes a hole. A 100 x 40 frame of
                // size 2 has a 96 x 36 hole, which leaves a ring two pixels wide.
                cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
                cairo_rectangle(cr, r.left, r.top, w, h);
                cairo_rectangle(cr, r.left + op.size, r.top + op.size, w - 2 * op.size, h - 2 * op.size);
                cairo_fill(cr);
                cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
                break;
            case Op::Round: {
                // A stroke is centred on its path, so the path moves in by half the thickness to
                // keep the outline inside the rectangle. At size 2, a width of 100 becomes a path
                // 98 wide.
                const double inset = op.size / 2.0;
                const double x = r.left + inset, y = r.top + inset, rw = w - op.size, rh = h - op.size;
                // The radii shrink by the same inset and stop at half the side, so that
                // neighbouring corners cannot overlap. A roundW of 10 at size 2 gives 5 - 1 = 4.
                const double rx = std::min(op.roundW / 2.0 - inset, rw / 2),
                             ry = std::min(op.roundH / 2.0 - inset, rh / 2);
                // Without a new sub-path, the first arc would be joined by a line to any current
                // point an earlier op left behind.
                cairo_new_sub_path(cr);
                // The corners run clockwise from the top right: 0 top right, 1 bottom right, 2
                // bottom left, 3 top left. cairo_arc draws a line from the previous arc's end to
                // its own start, which makes the straight sides.
                for (int corner = 0; corner < 4; ++corner) {
                    const double cx = corner == 0 || corner == 1 ? x + rw - rx : x + rx;
                    const double cy = corner == 1 || corner == 2 ? y + rh - ry : y + ry;
                    cairo_save(cr);
                    cairo_translate(cr, cx, cy);
                    cairo_scale(cr, rx, ry);
                    cairo_arc(cr, 0, 0, 1, (corner - 1) * M_PI / 2, corner * M_PI / 2);
                    // Restoring keeps the path but drops the scale, so the later stroke has an
                    // even width even where rx and ry differ.
                    cairo_restore(cr);
                }
                cairo_close_path(cr);
                setColor(cr, op.color);
                if (op.size > 0) {
                    cairo_set_line_width(cr, op.size);
                    cairo_stroke(cr);
                } else {
                    cairo_fill(cr);
                }
                break;
            }
            case Op::Image: {
                const RECT& s = op.source;
                // Cutting out the source rectangle first makes the extend mode work at its edges,
                // so neighbouring pixels of the larger image do not get in.
                cairo_surface_t* part = cairo_surface_create_for_rectangle(
                    op.surface, s.left, s.top, s.right - s.left, s.bottom - s.top);
                cairo_pattern_t* p = cairo_pattern_create_for_surface(part);
                const double sx = op.tileX ? 1.0 : static_cast<double>(w) / (s.right - s.left);
                const double sy = op.tileY ? 1.0 : static_cast<double>(h) / (s.bottom - s.top);
                // A pattern matrix maps the destination back to the source, so it holds the
                // inverse scale, with the translation applied first. With r.left 100 and a 20
                // pixel source stretched to 60, sx is 3 and x = 130 reads source column (130 -
                // 100) / 3 = 10.
                cairo_matrix_t m;
                cairo_matrix_init_scale(&m, 1 / sx, 1 / sy);
                cairo_matrix_translate(&m, -r.left, -r.top);
                cairo_pattern_set_matrix(p, &m);
                // Repeat applies to both axes, but one that is not tiled is scaled to span the
                // rectangle exactly, so it shows a single copy.
                cairo_pattern_set_extend(p, (op.tileX || op.tileY) ? CAIRO_EXTEND_REPEAT : CAIRO_EXTEND_PAD);
                cairo_set_source(cr, p);
                cairo_rectangle(cr, r.left, r.top, w, h);
                if (op.alpha >= 1) {
                    cairo_fill(cr);
                } else {
                    // cairo_fill takes no extra opacity, so the rectangle becomes a clip and the
                    // image is painted through it; the restore removes the clip.
                    cairo_save(cr);
                    cairo_clip(cr);
                    cairo_paint_with_alpha(cr, op.alpha);
                    cairo_restore(cr);
                }
                cairo_pattern_destroy(p);
                cairo_surface_destroy(part);
                break;
            }
            case Op::Text: {
                PangoLayout* layout = pango_layout_new(context);
                pango_layout_set_font_description(layout, op.font);
                pango_layout_set_text(layout, op.utf8.data(), static_cast<int>(op.utf8.size()));
                pango_layout_set_attributes(layout, op.attrs);
                // Without either flag the layout keeps its natural width and the clip below cuts
                // off what sticks out.
                if (op.style & (DT_END_ELLIPSIS | DT_WORDBREAK)) {
                    pango_layout_set_width(layout, w * PANGO_SCALE);
                    if (op.style & DT_END_ELLIPSIS) pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
                }
                PangoRectangle logical;
                pango_layout_get_pixel_extents(layout, nullptr, &logical);
                double x = r.left, y = r.top;
                // Integer division keeps the text on whole pixels: a 41 pixel text in a 100 pixel
                // box starts 29 pixels in. A text wider than its box gets a negative offset, so
                // both ends are cut.
                if (op.style & DT_CENTER) x = r.left + (w - logical.width) / 2;
                if (op.style & DT_VCENTER) y = r.top + (h - logical.height) / 2;
                cairo_save(cr);
                cairo_rectangle(cr, r.left, r.top, w, h);
                cairo_clip(cr);
                // A colour with zero alpha is drawn opaque, so 0x00336699 becomes 0xFF336699; any
                // other alpha is kept.
                setColor(cr, op.color | ((op.color >> 24) ? 0 : 0xFF000000));
                cairo_move_to(cr, x, y);
                pango_cairo_show_layout(cr, layout);
                cairo_restore(cr);
                g_object_unref(layout);
                break;
            }
        }
    }
}

struct Fixture {
    Gallery window;
    HWND hwnd = nullptr;
    cairo_surface_t* surface = nullptr;
    cairo_t* cr = nullptr;
    Recorder recorder;
    PangoContext* context = nullptr;

    Fixture() {
        // The path is set before the window is created, so that the skin file named by Gallery can
        // be found.
        CPaintManagerUI::SetResourcePath(corvo::testpaths::binaryPathW(DUI_GALLERY_REL).c_str());
        hwnd = window.Create(nullptr, L"bench", WS_POPUP, 0, 0, 0, 0, 0);
        surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 800, 600);
        cr = cairo_create(surface);
        context = pango_font_map_create_context(pango_cairo_font_map_get_default());
        // This context is not made from the cairo context, so its font options are given
        // explicitly. They affect the cost of text, so changing them changes the baseline.
        cairo_font_options_t* options = cairo_font_options_create();
        cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
        cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_ON);
        cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_SLIGHT);
        pango_cairo_context_set_font_options(context, options);
        cairo_font_options_destroy(options);
        CRenderEngine::SetRecorder(&recorder);
        toolkitFrame();
        // Left attached, the recorder would append another frame's ops on every toolkit paint, and
        // replay would draw them all.
        CRenderEngine::SetRecorder(nullptr);
    }
    void clear() {
        cairo_save(cr);
        // The clear operator zeroes alpha as well as colour; painting a transparent source with
        // the default operator would leave the old pixels.
        cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
        cairo_paint(cr);
        cairo_restore(cr);
    }
    void toolkitFrame() {
        clear();
        window.GetPaintManager().NeedUpdate();  // layout every frame
        // The context wraps the fixture's cairo context, so the toolkit paints into the same image
        // as replay.
        DeviceContext dc;
        dc.surface = cr;
        dc.window = hwnd;
        plat::windows::paint(hwnd, &dc, RECT{0, 0, 800, 600});
    }
    void plainFrame() {
        clear();
        replay(cr, context, recorder.ops);
    }
};

Fixture& fixture() {
    static Fixture* f = new Fixture;  // kept for the whole run
    return *f;
}

void BM_Toolkit(benchmark::State& state) {
    Fixture& f = fixture();
    // The first call to fixture() also builds the window and the recording, which this keeps
    // outside the timed loop.
    f.toolkitFrame();  // untimed warm-up
    for (auto _ : state) f.toolkitFrame();
    state.counters["primitives"] = static_cast<double>(f.recorder.ops.size());
}

void BM_PlainCairo(benchmark::State& state) {
    Fixture& f = fixture();
    f.plainFrame();  // untimed warm-up
    for (auto _ : state) f.plainFrame();
    state.counters["primitives"] = static_cast<double>(f.recorder.ops.size());
}

// The repetition count becomes part of the row name, so main's "repeats:5" has to follow any
// change here.
BENCHMARK(BM_Toolkit)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_PlainCairo)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
    // The display is not part of the measure.
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    benchmark::Initialize(&argc, argv);
    corvo_bench::RatioReporter reporter({{"layout and paint of the gallery window", "BM_Toolkit/repeats:5",
                                          "BM_PlainCairo/repeats:5", corvo_bench::Clock::real, 1.5}});
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatios();
    benchmark::Shutdown();
    // A missed goal gives exit status 1, so a calling script can tell.
    return reporter.allGoalsMet() ? 0 : 1;
}
