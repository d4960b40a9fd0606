// Rectangle arithmetic, regions, brushes and device contexts: plain values that hold no window state, so
// they stay outside the window model and its lock.
#include "WinGdi.h"

#include <algorithm>

#include "WinSystemInfo.h"
#include "WinWindows.h"

// ---- rectangles -------------------------------------------------------------------------------------

BOOL SetRect(RECT* r, int left, int top, int right, int bottom) {
    // The edges are stored as given, without swapping a left that lies beyond the right.
    if (!r) return 0;
    *r = RECT{left, top, right, bottom};
    return 1;
}
BOOL SetRectEmpty(RECT* r) { return SetRect(r, 0, 0, 0, 0); }
BOOL CopyRect(RECT* to, const RECT* from) {
    if (!to || !from) return 0;
    *to = *from;
    return 1;
}
// Null, zero-sized and inverted rectangles all count as empty, for example {5, 0, 5, 9}.
BOOL IsRectEmpty(const RECT* r) { return !r || r->right <= r->left || r->bottom <= r->top; }
BOOL EqualRect(const RECT* a, const RECT* b) {
    // Compares edges, not areas: two empty rectangles at different places differ, and null equals
    // nothing, not even null.
    return a && b && a->left == b->left && a->top == b->top && a->right == b->right && a->bottom == b->bottom;
}
BOOL PtInRect(const RECT* r, POINT p) {
    // The right and bottom edges lie outside: {0, 0, 10, 10} holds (9, 9) but not (10, 10).
    return r && p.x >= r->left && p.x < r->right && p.y >= r->top && p.y < r->bottom;
}
BOOL IntersectRect(RECT* out, const RECT* a, const RECT* b) {
    if (!out || !a || !b) return 0;
    // {0, 0, 10, 10} and {5, 5, 20, 20} give {5, 5, 10, 10}. Rectangles that do not meet come out
    // empty or inverted, which the next test catches. Working in a local lets out be the same
    // rectangle as a or b.
    RECT r{std::max(a->left, b->left), std::max(a->top, b->top), std::min(a->right, b->right),
           std::min(a->bottom, b->bottom)};
    if (IsRectEmpty(&r)) {
        *out = RECT{};
        return 0;
    }
    *out = r;
    return 1;
}
BOOL UnionRect(RECT* out, const RECT* a, const RECT* b) {
    if (!out || !a || !b) return 0;
    // An empty rectangle must not stretch the union: {0, 0, 0, 0} with {50, 50, 60, 60} gives the
    // second one, not {0, 0, 60, 60}. With both empty the answer is 0.
    if (IsRectEmpty(a)) return (*out = *b, !IsRectEmpty(b));
    if (IsRectEmpty(b)) return (*out = *a, 1);
    *out = RECT{std::min(a->left, b->left), std::min(a->top, b->top), std::max(a->right, b->right),
                std::max(a->bottom, b->bottom)};
    return 1;
}
BOOL OffsetRect(RECT* r, int dx, int dy) {
    if (!r) return 0;
    r->left += dx, r->right += dx, r->top += dy, r->bottom += dy;
    return 1;
}
BOOL InflateRect(RECT* r, int dx, int dy) {
    if (!r) return 0;
    // Each side moves, so the width changes by twice dx. Negative values shrink and may invert:
    // {0, 0, 10, 10} by -6 becomes {6, 6, 4, 4}, which counts as empty.
    r->left -= dx, r->right += dx, r->top -= dy, r->bottom += dy;
    return 1;
}

// ---- regions, contexts, cursors -------------------------------------------------------------------------

bool RegionObject::contains(POINT p) const {
    if (!PtInRect(&box, p)) return false;
    // Such small ellipses mean square corners; leaving here also keeps the radii below from being
    // zero in the divisions.
    if (ellipseWidth <= 1 || ellipseHeight <= 1) return true;
    // Outside a corner's quarter ellipse the point is cut off.
    const double rx = ellipseWidth / 2.0, ry = ellipseHeight / 2.0;
    // The pixel's centre is tested, not its upper left corner.
    const double px = p.x + 0.5, py = p.y + 0.5;
    // The centre starts at the point itself, so an axis outside the corner bands adds no distance
    // and only true corners can be cut.
    double cx = px, cy = py;
    if (px < box.left + rx)
        cx = box.left + rx;
    else if (px > box.right - rx)
        cx = box.right - rx;
    if (py < box.top + ry)
        cy = box.top + ry;
    else if (py > box.bottom - ry)
        cy = box.bottom - ry;
    const double dx = (px - cx) / rx, dy = (py - cy) / ry;
    // With box {0, 0, 100, 100} and a 20 by 20 ellipse, pixel (0, 0) has dx and dy of -0.95, sum
    // 1.805, so it is cut; pixel (3, 3) gives 0.845 and stays.
    return dx * dx + dy * dy <= 1.0;
}

BOOL DeleteObject(HGDIOBJ object) {
    if (!object) return 0;
    // The virtual destructor lets this free a region or a brush through the base pointer.
    delete object;
    return 1;
}

void* CreateSolidBrush(COLORREF color) {
    auto* brush = new BrushObject;
    brush->color = color;
    return static_cast<GdiObject*>(brush);
}

HRGN CreateRectRgn(int left, int top, int right, int bottom) {
    return CreateRoundRectRgn(left, top, right, bottom, 0, 0);
}

HRGN CreateRoundRectRgn(int left, int top, int right, int bottom, int ellipseWidth, int ellipseHeight) {
    auto* r = new RegionObject;
    // Corners may come in any order; contains and GetRgnBox rely on sorted edges.
    r->box = RECT{std::min(left, right), std::min(top, bottom), std::max(left, right), std::max(top, bottom)};
    r->ellipseWidth = std::max(0, ellipseWidth);
    r->ellipseHeight = std::max(0, ellipseHeight);
    // A rounded region leaves out its right column and bottom row, as the system's does: callers pass
    // the client size plus one to shape a whole window, and a region one pixel larger would put its
    // lower right corner outside the window, uncut.
    if (r->ellipseWidth > 1 && r->ellipseHeight > 1) {
        // A caller shaping an 800 by 600 window passes 801 by 601 and gets a box of 800 by 600.
        // The max stops an empty box from inverting.
        r->box.right = std::max(r->box.left, r->box.right - 1);
        r->box.bottom = std::max(r->box.top, r->box.bottom - 1);
    }
    return r;
}

int GetRgnBox(HRGN region, RECT* box) {
    if (!region || !box) return 0;
    *box = region->box;
    // The box is filled in even when the region is empty.
    if (IsRectEmpty(box)) return NULLREGION;
    return region->ellipseWidth > 1 ? COMPLEXREGION : SIMPLEREGION;
}

BOOL PtInRegion(HRGN region, int x, int y) { return region && region->contains(POINT{x, y}); }

// Each call allocates a context without a surface, which the caller gives back through ReleaseDC.
HDC GetDC(HWND window) {
    auto* dc = new DeviceContext;
    dc->window = window;
    return dc;
}

int ReleaseDC(HWND, HDC dc) {
    delete dc;
    return 1;
}

// The context is ignored: the answers come from shared screen facts, both axes report one DPI, and
// an unknown index gives 0.
int GetDeviceCaps(HDC, int index) {
    switch (index) {
        case LOGPIXELSX:
        case LOGPIXELSY:
            return plat::windows::dpi();
        case HORZRES:
            return GetSystemMetrics(SM_CXSCREEN);
        case VERTRES:
            return GetSystemMetrics(SM_CYSCREEN);
        default:
            return 0;
    }
}
