// The page area's history of pages: a stack with a current position, shown in one child window, moving
// back and forward first inside the current page's own history and then between pages.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "views/CVViewController.h"

class CVViewController;

class CVNavigationControllerDelegate {
public:
    virtual ~CVNavigationControllerDelegate() = default;
    // action: "" (a page was pushed, or pushed again), "go_back" or "go_forward".
    virtual void onNavigationChanged(CVViewController* page, std::string action) = 0;
};

// The navigation controller's window (class "CVView"): a white background brush of its own class while
// it exists.
class CVView : public DuiLib::CWindowWnd {
public:
    const wchar_t* GetWindowClassName() const override;
    LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    void* brush_ = nullptr;
};

// Main thread. Pages are borrowed: whoever made them owns them.
class CVNavigationController : public CVViewController {
public:
    CVNavigationController() = default;
    ~CVNavigationController() override;

    void create(HWND parent, int left, int top, int right, int bottom) override;
    void move(int left, int top, int right, int bottom) override;
    bool canGoBack() override;
    bool canGoForward() override;
    void goBack() override;
    void goForward() override;

    void pushViewController(CVViewController* page);
    // Null when the index is outside the stack.
    CVViewController* currentViewController();
    void addDelegate(CVNavigationControllerDelegate* delegate);

    const std::vector<CVViewController*>& pages() const { return pages_; }
    int currentIndex() const { return currentIndex_; }

private:
    RECT viewRect();
    void tell(CVViewController* page, const std::string& action);
    void logPush(const char* prefix, const RECT& rect);

    CVView* view_ = nullptr;
    std::set<CVNavigationControllerDelegate*> delegates_;
    std::vector<CVViewController*> pages_;
    int currentIndex_ = -1;
};
