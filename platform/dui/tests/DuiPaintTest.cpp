// Painting, probed offscreen: alpha, borders, round corners, sprite cells by source, nine-slice corners
// as the control grows, fade, tiling, state images, text alignment and ellipsis by the ink's bounding
// box, text drawn again with another box, font or style, markup and a stray "<", and the GDI+
// two-colour clip.
#include <cairo.h>
#include <gtest/gtest.h>

#include "GalleryWindow.h"
#include "core/TextMarkup.h"
#include "testing/DuiTesting.h"

using namespace DuiLib;
using dui::testing::Image;

namespace {

// Fixture that opens the gallery window and lets tests render it into an Image. Control positions
// index the image directly, so a test takes a rectangle from GetPos and probes the pixels there.
// An image is a snapshot: after a change to a control the window has to be rendered again.
class DuiPaint : public ::testing::Test {
protected:
    void SetUp() override {
        dui::test::GalleryWindow::UseGalleryResources();
        dui::testing::reset();
        ASSERT_NE(window.open(), nullptr);
    }
    void TearDown() override {
        if (IsWindow(window.GetHWND())) DestroyWindow(window.GetHWND());
        dui::testing::pump();
        dui::testing::reset();
    }
    POINT center(const wchar_t* name) { return dui::testing::centerOf(window.control(name)); }
    uint32_t pixelAt(const Image& image, POINT p) { return image.rgb(p.x, p.y); }
    dui::test::GalleryWindow window;
};

// Compares the three colour bytes one by one and ignores the top byte, so alpha plays no part. The
// tolerance is inclusive: with 4, 0x79 matches 0x7D but not 0x7E. The casts to int keep the
// difference from wrapping when b's byte is the larger.
bool near(uint32_t a, uint32_t b, int tolerance = 8) {
    for (int shift = 0; shift < 24; shift += 8)
        if (std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)) >
            tolerance)
            return false;
    return true;
}

}  // namespace

TEST_F(DuiPaint, RoundCornersCutTheWindowAndBackgroundsFill) {
    const Image image = dui::testing::render(window.GetHWND());
    // The probes below use fixed coordinates up to x = 799, so the width is checked first.
    ASSERT_EQ(image.width, 800);
    EXPECT_EQ(image.alpha(0, 0), 0) << "outside the rounded corner";
    EXPECT_LT(image.alpha(799, 0), 128) << "the other corners are cut too (edges antialiased)";
    EXPECT_EQ(image.alpha(8, 8), 255);
    EXPECT_EQ(image.rgb(100, 20), 0x303030u) << "caption background";
    EXPECT_EQ(image.rgb(400, 590), 0xF2F2F2u) << "root background";
}

TEST_F(DuiPaint, SpriteCellsByStateAndSource) {
    auto* button = static_cast<CButtonUI*>(window.control(L"minbtn"));
    const POINT c = center(L"minbtn");
    struct Case {
        const char* state;
        std::function<void()> apply;
        uint32_t color;
    } cases[] = {
        {"normal", [] {}, 0xFF0000},
        {"hot", [&] { dui::testing::moveTo(window.GetHWND(), c); }, 0x00FF00},
        {"pushed", [&] { dui::testing::press(window.GetHWND(), c); }, 0x0000FF},
        {"disabled",
         [&] {
             // The release is pumped through while the button is still enabled, so the press has
             // ended before the button is disabled and only the disabled look remains.
             dui::testing::release(window.GetHWND(), c);
             dui::testing::pump();
             button->SetEnabled(false);
         },
         0x808080},
    };
    for (const Case& k : cases) {
        k.apply();
        dui::testing::pump();
        EXPECT_TRUE(near(pixelAt(dui::testing::render(window.GetHWND()), c), k.color)) << k.state;
    }
    EXPECT_TRUE(near(pixelAt(dui::testing::render(window.GetHWND()), center(L"cell")), 0x0000FF))
        << "source picks the cell";
}

TEST_F(DuiPaint, NineSliceCornersKeepTheirSizeAsTheControlGrows) {
    CControlUI* box = window.control(L"ninebox");
    for (int height : {60, 120}) {
        box->SetFixedHeight(height);
        // Lays out at once, so that GetPos below gives the new height without waiting for a paint.
        window.GetPaintManager().UpdateLayout();
        const RECT r = box->GetPos();
        ASSERT_EQ(r.bottom - r.top, height);
        const Image image = dui::testing::render(window.GetHWND());
        EXPECT_EQ(image.rgb(r.left + 2, r.top + 2), 0xFF0000u) << height;
        EXPECT_EQ(image.rgb(r.right - 3, r.bottom - 3), 0xFF0000u) << height;
        // A corner is 10 pixels square. Column left+9 and row bottom-9 still lie inside it, while
        // left+11 and bottom-11 are just past it, in the centre part. Had the corner grown with
        // the control, the second probe would be red as well.
        EXPECT_EQ(image.rgb(r.left + 9, r.bottom - 9), 0xFF0000u) << "corner still 10 pixels at " << height;
        EXPECT_EQ(image.rgb(r.left + 11, r.bottom - 11), 0x0000FFu) << height;
        EXPECT_EQ(image.rgb((r.left + r.right) / 2, r.top + 5), 0x00FF00u) << "the edge stretches";
        EXPECT_EQ(image.rgb((r.left + r.right) / 2, (r.top + r.bottom) / 2), 0x0000FFu);
    }
}

TEST_F(DuiPaint, FadeTilingAndAlphaBlendOverTheBackground) {
    const Image image = dui::testing::render(window.GetHWND());
    // Red at half strength over #F2F2F2.
    EXPECT_TRUE(near(pixelAt(image, center(L"faded")), 0xF87979, 4));
    const RECT tiled = window.control(L"tiled")->GetPos();
    EXPECT_EQ(image.rgb(tiled.left + 30, tiled.top + 12), 0x00FF00u) << "tiled past the image's width";
    EXPECT_EQ(image.rgb(tiled.right - 2, tiled.top + 12), 0x00FF00u);
    // Black adds nothing, so half of 0xF2 is left in each channel, which is 0x79.
    EXPECT_TRUE(near(pixelAt(image, center(L"half")), 0x797979, 4))
        << "half-transparent black over the background";
}

TEST_F(DuiPaint, SeeThroughWindowsKeepTheirAlpha) {
    dui::test::GalleryWindow clear;
    // The skin must be set before open(), which builds the window from it. The coloured strip
    // covers rows 0 to 9, so (5, 5) probes the strip and (5, 20) the empty part below it.
    clear.skinFile =
        L"<Window size='40,30' bktrans='true'><VerticalLayout><Control height='10' bkcolor='#80FF0000'/>"
        L"<Control/></VerticalLayout></Window>";
    ASSERT_NE(clear.open(), nullptr);
    const Image image = dui::testing::render(clear.GetHWND());
    EXPECT_EQ(image.alpha(5, 20), 0) << "nothing drawn: fully transparent";
    EXPECT_NEAR(image.alpha(5, 5), 128, 2);
    // The full 0xFF at half alpha shows that rgb() gives the colour before it is multiplied by
    // alpha; cairo itself stores about 0x80 there.
    EXPECT_EQ(image.rgb(5, 5), 0xFF0000u);
    // TearDown only destroys the fixture's own window, so this second one is closed here.
    DestroyWindow(clear.GetHWND());
}

TEST_F(DuiPaint, BordersWithRoundCorners) {
    const Image image = dui::testing::render(window.GetHWND());
    const RECT r = window.control(L"button")->GetPos();
    // Halfway down the side, away from the round corners, the border is a plain vertical line and
    // can be probed column by column.
    const int midY = (r.top + r.bottom) / 2;
    EXPECT_TRUE(near(image.rgb(r.left, midY), 0x999999, 16)) << "the border's outer pixel";
    EXPECT_TRUE(near(image.rgb(r.left + 1, midY), 0x999999, 16)) << "two pixels wide";
    EXPECT_EQ(image.rgb(r.left + 4, midY), 0xFFFFFFu) << "the background inside";
    EXPECT_EQ(image.rgb(r.left, r.top), 0xF2F2F2u) << "the rounded corner shows the parent";
}

TEST_F(DuiPaint, TextAlignsAndEllipsizesByItsInk) {
    auto* label = static_cast<CLabelUI*>(window.control(L"label"));
    const RECT r = label->GetPos();
    Image image = dui::testing::render(window.GetHWND());
    // The last argument is the background colour: the box encloses the pixels that differ from it,
    // which is the drawn text.
    RECT ink = image.inkBox(r, 0xFFF2F2F2);
    ASSERT_FALSE(IsRectEmpty(&ink));
    EXPECT_LE(ink.right, r.right) << "ellipsized, not overflowing";
    EXPECT_GE(ink.left, r.left);
    const SIZE full =
        CRenderEngine::GetTextSize(nullptr, &window.GetPaintManager(), label->GetText().GetData(), -1, 0);
    // The ellipsis checks mean something only if the whole text does not fit, so the full width is
    // measured first.
    ASSERT_GT(full.cx, r.right - r.left) << "the text is wider than its label";
    EXPECT_GT(ink.right - ink.left, (r.right - r.left) * 3 / 4) << "the label is filled up to the ellipsis";
    // A text much shorter than the label leaves room on both sides, without which centred and
    // right-aligned ink could not be told apart.
    label->SetText(L"Mid");
    image = dui::testing::render(window.GetHWND());
    ink = image.inkBox(r, 0xFFF2F2F2);
    // Compares the middle of the ink with the middle of the label. The few pixels allowed cover
    // the space that glyphs leave around their strokes.
    EXPECT_NEAR((ink.left + ink.right) / 2, (r.left + r.right) / 2, 3) << "centred";
    EXPECT_NEAR((ink.top + ink.bottom) / 2, (r.top + r.bottom) / 2, 4) << "vertically centred";
    label->SetAttribute(L"align", L"right");
    image = dui::testing::render(window.GetHWND());
    ink = image.inkBox(r, 0xFFF2F2F2);
    EXPECT_NEAR(ink.right, r.right, 3);
}

// Draws the text alone on white into a fresh surface and returns the box of its ink.
RECT inkOfText(CPaintManagerUI& manager, const wchar_t* text, int boxWidth, int font, UINT style) {
    // The widest box used is 380 and starts at x = 10, so a margin is left on the right. Text that
    // overflows its box shows up there in the ink box instead of being lost at the surface's edge.
    constexpr int kW = 400, kH = 80;
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kW, kH);
    cairo_t* cr = cairo_create(surface);
    // White at full opacity is the 0xFFFFFFFF that inkBox compares with at the end; on an
    // untouched, transparent surface every pixel would count as ink.
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    DeviceContext dc;
    dc.surface = cr;
    RECT box{10, 10, 10 + boxWidth, kH - 10};
    CRenderEngine::DrawText(&dc, &manager, box, text, 0xFF000000, font, style);
    // Cairo requires a flush before the pixels are read directly, as drawing may still be pending.
    cairo_surface_flush(surface);
    Image image;
    image.width = kW;
    image.height = kH;
    const auto* data = cairo_image_surface_get_data(surface);
    // A row in memory can be longer than its pixels, so rows are found by the stride and not by
    // width * 4.
    const int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            image.pixels.push_back(*reinterpret_cast<const uint32_t*>(data + y * stride + x * 4));
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    return image.inkBox(RECT{0, 0, kW, kH}, 0xFFFFFFFF);
}

TEST_F(DuiPaint, TextDrawnAgainFollowsItsBoxFontAndStyle) {
    // The same text drawn again and again, as a list's rows are on every frame, while what it is drawn
    // with changes between draws: each draw shows what that draw asked for.
    CPaintManagerUI& manager = window.GetPaintManager();
    const wchar_t* text = L"A rather long title of a song in the queue";
    constexpr UINT kLine = DT_SINGLELINE | DT_END_ELLIPSIS | DT_NOCLIP;  // no clip hides a wrong layout
    manager.AddFont(60, L"WenQuanYi Micro Hei", 12, false, false, false);
    const RECT wide = inkOfText(manager, text, 380, 60, kLine);
    ASSERT_FALSE(IsRectEmpty(&wide));
    struct Step {
        const char* label;
        int size;  // font 60 made anew at this size before the draw (0: unchanged)
        int boxWidth;
        UINT style;
        int minInkWidth, maxInkWidth;  // relative to the first, wide draw: in pixels
        bool taller;                   // ink taller than the first draw's
    };
    // The first draw is the yardstick: the steps that should show the whole text again must match
    // its ink width to the pixel.
    const int full = wide.right - wide.left;
    // The steps run in this order on one font id. A size of 0 keeps whatever font the step before
    // left, so the bigger font must be set back to 12 at the end to compare with the first draw
    // again.
    const Step steps[] = {
        {"the same again", 0, 380, kLine, full, full, false},
        {"a narrow box ellipsizes", 0, 90, kLine, 40, 90, false},
        {"wide again is whole again", 0, 380, kLine, full, full, false},
        {"right-aligned keeps its width", 0, 380, kLine | DT_RIGHT, full, full, false},
        {"a bigger font under the same id", 28, 380, kLine, full + 20, 380, true},
        {"the first size again", 12, 380, kLine, full, full, false},
    };
    for (const Step& step : steps) {
        if (step.size > 0) manager.AddFont(60, L"WenQuanYi Micro Hei", step.size, false, false, false);
        const RECT ink = inkOfText(manager, text, step.boxWidth, 60, step.style);
        ASSERT_FALSE(IsRectEmpty(&ink)) << step.label;
        EXPECT_GE(ink.right - ink.left, step.minInkWidth) << step.label;
        EXPECT_LE(ink.right - ink.left, step.maxInkWidth) << step.label;
        // The box starts at x = 10, and one more pixel is allowed for antialiasing.
        EXPECT_LE(ink.right, 10 + step.boxWidth + 1) << step.label << ": stays inside its box";
        if (step.taller)
            EXPECT_GT(ink.bottom - ink.top, wide.bottom - wide.top + 4) << step.label;
        else
            EXPECT_NEAR(ink.bottom - ink.top, wide.bottom - wide.top, 1) << step.label;
        // Right alignment can be seen only if the box is clearly wider than the text, so with less
        // than about 20 pixels to spare the check is left out.
        if ((step.style & DT_RIGHT) && step.boxWidth > full + 20) {
            EXPECT_NEAR(ink.right, 10 + step.boxWidth, 3) << step.label << ": at the right edge";
        }
    }
}

TEST_F(DuiPaint, MarkupColoursTextAndAStrayLessThanStaysText) {
    CControlUI* markup = window.control(L"markup");
    const Image image = dui::testing::render(window.GetHWND());
    const RECT r = markup->GetPos();
    bool accent = false;
    // Both loop conditions test accent, so the scan stops at the first match. The wide tolerance
    // accepts strokes blended with the background.
    for (int y = r.top; y < r.bottom && !accent; ++y)
        for (int x = r.left; x < r.right && !accent; ++x) accent = near(image.rgb(x, y), 0xFF410F, 30);
    EXPECT_TRUE(accent) << "the <c> span is drawn in its colour";
    CPaintManagerUI& pm = window.GetPaintManager();
    const SIZE shown = CRenderEngine::GetHtmlTextSize(nullptr, &pm, markup->GetText().GetData(), -1, 0);
    // This is the text that remains once the tags are taken out, so equal widths mean that no tag
    // was measured as text.
    const SIZE plain = CRenderEngine::GetTextSize(nullptr, &pm, L"plain accent bold 1 < 2", -1, 0);
    EXPECT_EQ(shown.cx, plain.cx) << "measured on the visible text, the stray \"<\" included";
    // Tags that are understood vanish, even when left open like <i>, and <n> becomes a line break.
    // A tag with a bad argument stays as text together with its closing tag, and so does a closing
    // tag that was never opened. Of the escapes, &lt; and &amp; are decoded, once only, so
    // &amp;lt; gives &lt; and no "<"; &gt; stays as written.
    struct Case {
        const wchar_t* markup;
        const wchar_t* visible;
    } cases[] = {{L"a<b>b</b>c", L"abc"},
                 {L"x < y", L"x < y"},
                 {L"<c #0xFF410F>k</c>", L"k"},
                 {L"<c nonsense>k</c>", L"<c nonsense>k</c>"},
                 {L"1<n>2", L"1\n2"},
                 {L"<i>open", L"open"},
                 {L"</b>z", L"</b>z"},
                 {L"a &lt;b> &amp; c", L"a <b> & c"},
                 {L"&amp;lt;", L"&lt;"},
                 {L"R&B &gt; &", L"R&B &gt; &"},
                 {L"<c #0xFF410F>&lt;</c>", L"<"}};
    for (const Case& c : cases) EXPECT_EQ(ParseMarkup(c.markup).visible, c.visible);
    // The markup gives no alpha, so the parser fills in 0xFF and the span is opaque.
    EXPECT_EQ(ParseMarkup(L"<c #0xFF410F>k</c>").spans.at(0).color, 0xFFFF410Fu);
    const SIZE escaped = CRenderEngine::GetHtmlTextSize(nullptr, &pm, L"a &lt;b&gt; &amp;", -1, 0);
    EXPECT_EQ(escaped.cx, CRenderEngine::GetTextSize(nullptr, &pm, L"a <b&gt; &", -1, 0).cx)
        << "an escape is measured as the one character it stands for";
}

TEST_F(DuiPaint, GdiplusDrawsTheSungPartInItsOwnColourUpToTheClip) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 200, 40);
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    DeviceContext dc;
    dc.surface = cr;
    HFONT font = window.GetPaintManager().AddFont(67, L"DejaVu Sans", 24, true, false, false);
    {
        // The inner block ends the life of the Graphics object before the cairo context it draws
        // on is destroyed.
        Gdiplus::Graphics g(&dc);
        g.SetTextRenderingHint(Gdiplus::TextRenderingHintAntiAlias);
        Gdiplus::Font f(&dc, font);
        // GenericTypographic returns a shared format, so the flags are set on a clone, which the
        // caller owns and the unique_ptr deletes.
        std::unique_ptr<Gdiplus::StringFormat> format(Gdiplus::StringFormat::GenericTypographic()->Clone());
        format->SetFormatFlags(Gdiplus::StringFormatFlagsNoWrap | Gdiplus::StringFormatFlagsNoClip);
        const Gdiplus::RectF box(0, 0, 200, 40);
        Gdiplus::SolidBrush normal(Gdiplus::Color(255, 0, 0, 255)), sung(Gdiplus::Color(255, 255, 0, 0));
        g.DrawString(L"MMMMMM", -1, &f, box, format.get(), &normal);
        // The same text is drawn twice at the same place, first whole in blue and then in red with
        // the clip ending at x = 60. Glyph for glyph the red must cover the blue, which works only
        // if both draws are laid out alike.
        g.SetClip(Gdiplus::RectF(0, 0, 60, 40));
        g.DrawString(L"MMMMMM", -1, &f, box, format.get(), &sung);
        Gdiplus::RectF measured;
        // The very wide box keeps the measurement from being limited by its layout area. A width
        // above 60 makes sure that some text lies to the right of the clip.
        g.MeasureString(L"MMMMMM", -1, &f, Gdiplus::RectF(0, 0, 9999, 40), format.get(), &measured);
        EXPECT_GT(measured.Width, 60);
    }
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    const auto* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    int redLeft = 0, blueLeft = 0, redRight = 0, blueRight = 0;
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 200; ++x) {
            // Only strongly coloured pixels count. White has both channels at 255 and fails the "<
            // 60" tests, and pale antialiased edges drop out in the same way.
            const uint32_t p = reinterpret_cast<const uint32_t*>(data + y * stride)[x];
            const bool red =
                ((p >> 16) & 0xFF) > 200 && (p & 0xFF)<60, blue = (p & 0xFF)> 200 && ((p >> 16) & 0xFF) < 60;
            (x < 60 ? redLeft : redRight) += red;
            (x < 60 ? blueLeft : blueRight) += blue;
        }
    cairo_surface_destroy(surface);
    EXPECT_GT(redLeft, 20);
    EXPECT_EQ(blueLeft, 0) << "the sung colour covers the normal one left of the clip";
    EXPECT_EQ(redRight, 0);
    EXPECT_GT(blueRight, 20);
}

TEST_F(DuiPaint, FixedAdvanceMeasurementIsExactArithmetic) {
    dui::testing::FixedAdvanceText fixed(7);
    CPaintManagerUI& pm = window.GetPaintManager();
    pm.AddFont(88, L"DejaVu Sans", 14, false, false, false);
    const SIZE s = CRenderEngine::GetTextSize(nullptr, &pm, L"abcde", 88, DT_SINGLELINE);
    // Five characters at a fixed advance of 7 make 35, whatever the font's real glyph widths are.
    EXPECT_EQ(s.cx, 35);
    EXPECT_EQ(s.cy, 18);
    EXPECT_EQ(pm.GetFontInfo(88)->tm.tmHeight, 18);
}

TEST_F(DuiPaint, GifAnimationsPlayOnTheirControlTimer) {
    auto* anim = static_cast<CGifAnimUI*>(window.control(L"anim"));
    // With a single frame the wait for a frame above 0 could never succeed.
    ASSERT_GT(anim->GetFrameCount(), 1);
    EXPECT_FALSE(anim->IsPlaying()) << "autoplay is off in the gallery";
    const RECT r = anim->GetPos();
    // Renders the window anew on each call and keeps only the control's own pixels, so changes
    // elsewhere in the window do not affect the comparison.
    auto pixels = [&] {
        const Image image = dui::testing::render(window.GetHWND());
        std::vector<uint32_t> out;
        for (int y = r.top; y < r.bottom; ++y)
            for (int x = r.left; x < r.right; ++x) out.push_back(image.at(x, y));
        return out;
    };
    const auto first = pixels();
    anim->PlayGif();
    EXPECT_TRUE(dui::testing::pumpUntil([&] { return anim->GetCurrentFrame() > 0; }));
    EXPECT_NE(pixels(), first) << "another frame shows";
    anim->PauseGif();
    const int frame = anim->GetCurrentFrame();
    // The condition is never true, so this simply runs the loop for 250 ms and gives an animation
    // that had not stopped the time to move on.
    dui::testing::pumpUntil([] { return false; }, std::chrono::milliseconds(250));
    EXPECT_EQ(anim->GetCurrentFrame(), frame) << "paused";
}

namespace {
// Counts timer events in an int that belongs to the test, so the count can still be read after the
// control is deleted. Other events are swallowed and do not reach the base class.
struct TimerCounter : CControlUI {
    int* fired;
    explicit TimerCounter(int* f) : fired(f) {}
    void DoEvent(TEventUI& event) override {
        if (event.Type == UIEVENT_TIMER) ++*fired;
    }
};
}  // namespace

TEST_F(DuiPaint, ControlTimersGoWithTheirControl) {
    int fired = 0;
    auto* root = static_cast<CContainerUI*>(window.control(L"right"));
    auto* counter = new TimerCounter(&fired);
    ASSERT_TRUE(root->Add(counter));
    CPaintManagerUI& pm = window.GetPaintManager();
    ASSERT_TRUE(pm.SetTimer(counter, 5, 10));
    // Waiting for two events shows that the timer repeats, so its silence after the removal means
    // something.
    EXPECT_TRUE(dui::testing::pumpUntil([&] { return fired >= 2; }));
    // With delayed destruction off, Remove deletes the control at once instead of leaving it for
    // later. The counter pointer must not be used after that call.
    root->SetDelayedDestroy(false);
    root->Remove(counter);
    const int before = fired;
    // 100 ms is ten periods of the 10 ms timer, so one that was still alive would have raised the
    // count.
    dui::testing::pumpUntil([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_EQ(fired, before) << "a removed control's timer is gone (and nothing touches it: ASan)";
}
