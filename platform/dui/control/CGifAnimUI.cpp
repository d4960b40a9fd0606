// Animation frames are decoded once (each frame composited by gdk-pixbuf) and shown in turn.
#include "control/CGifAnimUI.h"

#include <cairo.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstring>

#include "WinDebug.h"
#include "core/CPaintManagerUI.h"
#include "core/CRenderEngine.h"

namespace DuiLib {

namespace {
// Decodes an animation file into a list of ready cairo surfaces and steps through them with a
// timer. Load fills m_frames once per image name, PlayGif starts the timer, and each tick in
// DoEvent advances m_nFrame and sets the next delay through ScheduleNext. PaintBkImage draws the
// frame at m_nFrame, so that index must stay valid whenever m_frames changes. Loading waits for
// DoInit, after which SetBkImage loads by itself.
constexpr UINT kFrameTimer = 0x7A11;
// Bounds decoding for an animation whose first picture does not come round again.
constexpr size_t kMaxFrames = 1000;

// Converts straight RGB or RGBA bytes into cairo's ARGB32 words, whose colours must be multiplied
// by alpha. A colour of 200 at alpha 128 becomes (200 * 128 + 127) / 255 = 100; at alpha 255 it
// stays 200. The caller owns the returned surface.
cairo_surface_t* toSurface(GdkPixbuf* pixbuf) {
    const int w = gdk_pixbuf_get_width(pixbuf), h = gdk_pixbuf_get_height(pixbuf);
    const int channels = gdk_pixbuf_get_n_channels(pixbuf);
    const bool alpha = gdk_pixbuf_get_has_alpha(pixbuf);
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    // Cairo wants a flush before its pixels are touched directly and mark_dirty afterwards.
    cairo_surface_flush(s);
    const guchar* src = gdk_pixbuf_read_pixels(pixbuf);
    const int srcStride = gdk_pixbuf_get_rowstride(pixbuf);
    unsigned char* dst = cairo_image_surface_get_data(s);
    const int dstStride = cairo_image_surface_get_stride(s);
    for (int y = 0; y < h; ++y) {
        // Rows are found by stride, since either side may pad them.
        const guchar* p = src + static_cast<size_t>(y) * srcStride;
        auto* d = reinterpret_cast<uint32_t*>(dst + static_cast<size_t>(y) * dstStride);
        for (int x = 0; x < w; ++x, p += channels) {
            const uint32_t a = alpha ? p[3] : 255;
            d[x] = (a << 24) | (((p[0] * a + 127) / 255) << 16) | (((p[1] * a + 127) / 255) << 8) |
                   ((p[2] * a + 127) / 255);
        }
    }
    cairo_surface_mark_dirty(s);
    return s;
}
// Compares size and then the raw pixels, so just an exact repeat counts as the same picture.
bool sameImage(cairo_surface_t* a, cairo_surface_t* b) {
    const int h = cairo_image_surface_get_height(a);
    if (cairo_image_surface_get_width(a) != cairo_image_surface_get_width(b) ||
        h != cairo_image_surface_get_height(b))
        return false;
    const int stride = cairo_image_surface_get_stride(a);
    return stride == cairo_image_surface_get_stride(b) &&
           std::memcmp(cairo_image_surface_get_data(a), cairo_image_surface_get_data(b),
                       static_cast<size_t>(stride) * h) == 0;
}
}  // namespace

CGifAnimUI::CGifAnimUI() = default;

CGifAnimUI::~CGifAnimUI() {
    // Without this the timer could still fire for a control that is gone.
    if (m_pManager) m_pManager->KillTimer(this, kFrameTimer);
}

LPCTSTR CGifAnimUI::GetClass() const { return L"GifAnim"; }

LPVOID CGifAnimUI::GetInterface(LPCTSTR name) {
    if (name && std::wcscmp(name, L"GifAnim") == 0) return this;
    return CControlUI::GetInterface(name);
}

void CGifAnimUI::DoInit() {
    // Set before the first load; from here on SetBkImage loads and plays a new image at once.
    m_bInitialized = true;
    Load();
    if (m_bAutoPlay) PlayGif();
}

void CGifAnimUI::SetVisible(bool visible) {
    CControlUI::SetVisible(visible);
    // Stops the timer while nothing is seen and keeps the current frame.
    if (!visible) PauseGif();
}

void CGifAnimUI::SetAttribute(LPCTSTR name, LPCTSTR value) {
    if (!name || !value) return;
    const std::wstring n = name;
    if (n == L"bkimage")
        SetBkImage(value);
    else if (n == L"autoplay")
        SetAutoPlay(ParseBool(value));
    else if (n == L"autosize")
        SetAutoSize(ParseBool(value));
    else
        CControlUI::SetAttribute(name, value);
}

void CGifAnimUI::SetBkImage(LPCTSTR image) {
    // Setting the same image again leaves a running animation undisturbed.
    if (m_sImage == CDuiString(image)) return;
    // Must come before the frames are cleared: it stops the timer and puts m_nFrame back to 0,
    // which a shorter new animation needs. It also clears m_bPlaying, without which PlayGif would
    // do nothing.
    StopGif();
    m_sImage = image;
    m_frames.clear();
    m_bLoaded = false;
    // While a skin is read, the other attributes (autoplay) come later: DoInit starts it then.
    if (m_pManager && m_bInitialized) {
        Load();
        if (m_bAutoPlay) PlayGif();
    }
    Invalidate();
}

void CGifAnimUI::SetAutoPlay(bool autoPlay) { m_bAutoPlay = autoPlay; }
bool CGifAnimUI::IsAutoPlay() const { return m_bAutoPlay; }
// Takes effect in the next Load that decodes frames; a loaded image does not resize the control.
void CGifAnimUI::SetAutoSize(bool autoSize) { m_bAutoSize = autoSize; }

void CGifAnimUI::Load() {
    if (m_bLoaded || m_sImage.IsEmpty()) return;
    // Set before the attempt, so a file that fails is not tried again until SetBkImage names
    // another image.
    m_bLoaded = true;
    const std::string path = CRenderEngine::ResolveImagePath(m_sImage.GetData());
    int w = 0, h = 0;
    // Reads the dimensions without decoding the frames, so an oversized image is turned away
    // before memory is spent on it.
    if (path.empty() || !gdk_pixbuf_get_file_info(path.c_str(), &w, &h) || w > 8192 || h > 8192) {
        OutputDebugStringW((L"dui: animation refused: " + std::wstring(m_sImage.GetData())).c_str());
        return;
    }
    GError* error = nullptr;
    GdkPixbufAnimation* animation = gdk_pixbuf_animation_new_from_file(path.c_str(), &error);
    if (!animation) {
        if (error) g_error_free(error);
        OutputDebugStringW((L"dui: animation refused: " + std::wstring(m_sImage.GetData())).c_str());
        return;
    }
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    GTimeVal t{0, 0};
    GdkPixbufAnimationIter* iter = gdk_pixbuf_animation_get_iter(animation, &t);
    // gdk-pixbuf tells no frame count: frames are taken until the animation shows its first frame again
    // (a looping animation) or stops (a delay of -1).
    for (size_t i = 0; i < kMaxFrames; ++i) {
        const int delay = gdk_pixbuf_animation_iter_get_delay_time(iter);
        GdkPixbuf* pixbuf = gdk_pixbuf_animation_iter_get_pixbuf(iter);
        cairo_surface_t* surface = toSurface(pixbuf);
        // The repeated first frame is not stored, so it is released here.
        if (i > 0 && sameImage(surface, static_cast<cairo_surface_t*>(m_frames[0]->image.surface))) {
            cairo_surface_destroy(surface);
            break;
        }
        auto frame = std::make_unique<Frame>();
        frame->image.surface = surface;
        frame->image.nX = gdk_pixbuf_get_width(pixbuf);
        frame->image.nY = gdk_pixbuf_get_height(pixbuf);
        // Delays under 20 ms are shown for 20 ms, while -1 marks a frame that stays for good.
        frame->delayMs = delay < 0 ? -1 : std::max(20, delay);
        m_frames.push_back(std::move(frame));
        if (delay < 0) break;
        // The clock takes microseconds, so 100 ms adds 100000. It uses the file's own delay, not
        // the raised one: 20 ms steps through 10 ms frames would skip some.
        g_time_val_add(&t, static_cast<glong>(delay) * 1000);
        gdk_pixbuf_animation_iter_advance(iter, &t);
    }
    G_GNUC_END_IGNORE_DEPRECATIONS
    g_object_unref(iter);
    g_object_unref(animation);
    if (m_bAutoSize && !m_frames.empty()) {
        SetFixedWidth(m_frames[0]->image.nX);
        SetFixedHeight(m_frames[0]->image.nY);
    }
}

// Sets the timer for the current frame's own delay. A last frame with delay -1, or a single
// picture, sets none and simply stays.
void CGifAnimUI::ScheduleNext() {
    if (!m_pManager || m_frames.empty()) return;
    const int delay = m_frames[static_cast<size_t>(m_nFrame)]->delayMs;
    if (delay < 0 || m_frames.size() < 2) return;
    m_pManager->SetTimer(this, kFrameTimer, static_cast<UINT>(delay));
}

// Goes on from m_nFrame, so it resumes after PauseGif and starts over after StopGif.
void CGifAnimUI::PlayGif() {
    if (m_bPlaying || m_frames.size() < 2) return;
    m_bPlaying = true;
    ScheduleNext();
}

void CGifAnimUI::PauseGif() {
    if (!m_bPlaying) return;
    m_bPlaying = false;
    if (m_pManager) m_pManager->KillTimer(this, kFrameTimer);
}

void CGifAnimUI::StopGif() {
    PauseGif();
    m_nFrame = 0;
    Invalidate();
}

void CGifAnimUI::DoEvent(TEventUI& event) {
    if (event.Type == UIEVENT_TIMER && event.wParam == kFrameTimer) {
        // The timer is used for one tick at a time, because the next frame may have a different
        // delay.
        if (m_pManager) m_pManager->KillTimer(this, kFrameTimer);
        // A tick that arrives after a pause changes nothing.
        if (!m_bPlaying || m_frames.empty()) return;
        // Wraps to the start: three frames run 0, 1, 2, 0.
        m_nFrame = (m_nFrame + 1) % static_cast<int>(m_frames.size());
        Invalidate();
        ScheduleNext();
        return;
    }
    CControlUI::DoEvent(event);
}

void CGifAnimUI::PaintBkImage(HDC dc) {
    if (m_frames.empty()) return;
    // The whole frame is drawn into the control's rectangle, whatever their sizes.
    TImageInfo& image = m_frames[static_cast<size_t>(m_nFrame)]->image;
    CRenderEngine::DrawImage(dc, &image, m_rcItem, m_rcPaint, RECT{0, 0, image.nX, image.nY}, RECT{}, 255);
}

}  // namespace DuiLib
