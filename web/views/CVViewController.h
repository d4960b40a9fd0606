// A page of the main window's page area: a web page or a native page, shown in a view window of its own.
// Main thread only.
#pragma once

#include <map>
#include <string>

#include "DuiLib.h"

class CVViewController {
public:
    using Params = std::map<std::wstring, std::wstring>;

    CVViewController() = default;
    virtual ~CVViewController() = default;
    CVViewController(const CVViewController&) = delete;
    CVViewController& operator=(const CVViewController&) = delete;

    virtual void create(HWND parent, int left, int top, int right, int bottom);
    // Shows the view window with focus (when there is one).
    virtual void show();
    virtual void hide();
    virtual void setView(DuiLib::CWindowWnd* view);
    virtual void setParams(Params params);
    // The view at x = left, y = top, width right - left - 1, height bottom - top: one pixel narrower
    // than the rectangle.
    virtual void move(int left, int top, int right, int bottom);
    virtual bool canGoBack();
    virtual bool canGoForward();
    virtual void goBack();
    virtual void goForward();
    virtual void reload();
    virtual std::wstring getUrl();

    DuiLib::CWindowWnd* getView() const { return view_; }

private:
    DuiLib::CWindowWnd* view_ = nullptr;
};
