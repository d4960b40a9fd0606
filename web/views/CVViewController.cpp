// The page base: showing, hiding and moving its view window, with no history of its own.
#include "views/CVViewController.h"

// Supplies the defaults that pages override: show, hide and move act on the borrowed view from
// setView and do nothing without one, and the history calls report no history.
void CVViewController::create(HWND, int, int, int, int) {}

void CVViewController::show() {
    if (view_) view_->ShowWindow(true, true);
}

void CVViewController::hide() {
    if (view_) view_->ShowWindow(false, true);
}

void CVViewController::setView(DuiLib::CWindowWnd* view) { view_ = view; }

void CVViewController::setParams(Params) {}

void CVViewController::move(int left, int top, int right, int bottom) {
    // Left 0 and right 640 give width 639; only the width loses a pixel.
    if (view_) MoveWindow(view_->GetHWND(), left, top, right - left - 1, bottom - top, TRUE);
}

bool CVViewController::canGoBack() { return false; }

bool CVViewController::canGoForward() { return false; }

void CVViewController::goBack() {}

void CVViewController::goForward() {}

void CVViewController::reload() {}

std::wstring CVViewController::getUrl() { return std::wstring(); }
