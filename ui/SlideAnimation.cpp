// The slide of the full-play window: step sizes and the timers that open and close it.
#include "SlideAnimation.h"

#include <algorithm>

// Slides one window over another's client area, one timer tick per step. Both timers have no
// callback, so their ticks arrive as WM_TIMER at the sliding window, and expandStep and
// collapseStep do the moving. They share height, so a close begins where the opening got to. Call
// start before each opening: it clears travel and both flags, while startExpand clears only
// height.
void SlideAnimation::start(AnimationWindow* ownerWindow, AnimationWindow* slidingWindow, int stepCount,
                           int elapseMs, int bottomMargin) {
    owner = ownerWindow;
    sliding = slidingWindow;
    steps = stepCount;
    elapse = elapseMs;
    margin = bottomMargin;
    expanded = false;
    collapsed = false;
    height = 0;
    travel = 0;
}

// Gives the client area in screen coordinates, or all zeros without an owner window; expandStep
// then finishes on its first tick.
SlideAnimation::Area SlideAnimation::ownerArea() const {
    HWND window = owner != nullptr ? owner->getWindowHandle() : nullptr;
    POINT origin{0, 0};
    RECT client{};
    if (window != nullptr) {
        ::ClientToScreen(window, &origin);
        ::GetClientRect(window, &client);
    }
    return {origin.x, origin.y, client.right - client.left, client.bottom - client.top};
}

// At least one pixel, so a client area lower than the step count still opens and closes.
int SlideAnimation::stepSize(int clientHeight) const {
    // The inner max keeps a step count of 0 from dividing by zero. 605 pixels in 10 steps give 60,
    // so an eleventh, shorter step finishes the opening.
    return std::max(1, clientHeight / std::max(1, steps));
}

void SlideAnimation::startExpand() {
    if (owner != nullptr) owner->onAnimationBegin(1);
    if (sliding != nullptr) sliding->onAnimationBegin(1);
    height = 0;
    if (sliding != nullptr) ::SetTimer(sliding->getWindowHandle(), kExpandTimer, elapse, nullptr);
}

void SlideAnimation::expandStep() {
    const Area area = ownerArea();
    const int step = stepSize(area.height);
    // With 600 pixels, margin 72 and step 60, height stops at 528 while travel runs on to 600. The
    // last ticks therefore lift the full-sized window until its bottom edge clears the margin.
    height = std::min(height + step, area.height - margin);
    travel = std::min(travel + step, area.height);
    HWND window = sliding != nullptr ? sliding->getWindowHandle() : nullptr;
    const bool done = travel == area.height;
    if (done && window != nullptr) {
        // The system owns the region once SetWindowRgn succeeds, so it is not deleted here.
        HRGN region = ::CreateRoundRectRgn(0, 0, area.width + 1, height + 1, 2, 2);
        ::InvalidateRect(window, nullptr, FALSE);
        ::SetWindowRgn(window, region, FALSE);
    }
    if (window != nullptr) {
        ::UpdateWindow(window);
        ::MoveWindow(window, area.left, area.top + area.height - travel, area.width, height, TRUE);
        ::ShowWindow(window, SW_SHOW);
    }
    if (done) {
        expanded = true;
        if (window != nullptr) ::KillTimer(window, kExpandTimer);
        if (owner != nullptr) owner->onAnimationEnd(1);
        if (sliding != nullptr) sliding->onAnimationEnd(1);
    }
}

void SlideAnimation::startCollapse() {
    if (owner != nullptr) owner->onAnimationBegin(2);
    if (sliding != nullptr) sliding->onAnimationBegin(2);
    HWND window = sliding != nullptr ? sliding->getWindowHandle() : nullptr;
    // A running opening is stopped first, or both timers would change height in turn.
    if (!expanded && window != nullptr) ::KillTimer(window, kExpandTimer);
    if (window != nullptr) ::SetTimer(window, kCollapseTimer, elapse, nullptr);
}

void SlideAnimation::collapseStep() {
    const Area area = ownerArea();
    height -= stepSize(area.height);
    if (height < 1) height = 0;
    HWND window = sliding != nullptr ? sliding->getWindowHandle() : nullptr;
    if (window != nullptr) {
        ::UpdateWindow(window);
        if (height != 0)
            ::MoveWindow(window, area.left, area.top + area.height - height, area.width, height, TRUE);
        ::ShowWindow(window, SW_SHOW);
    }
    if (height == 0) {
        collapsed = true;
        if (window != nullptr) ::KillTimer(window, kCollapseTimer);
        if (sliding != nullptr) sliding->onAnimationEnd(2);
        if (owner != nullptr) owner->onAnimationEnd(2);
    }
}

// Sets the fully open height that collapseStep counts down from, without moving the window.
void SlideAnimation::computeHeight() {
    if (owner == nullptr) return;
    height = ownerArea().height - margin;
}
