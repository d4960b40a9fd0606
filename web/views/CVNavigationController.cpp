// The page stack: its view window, pushing pages, and moving back and forward.
#include "views/CVNavigationController.h"

#include "FileLogger.h"
#include "IniStore.h"
#include "WinGdi.h"

// Keeps a stack of borrowed pages with a current index and shows them inside one child window,
// whose class background brush is managed with the window. A push hides the current page, drops
// the pages after it and appends the new one; back and forward try the current page's own history
// before moving the index. Each push or move between pages ends by telling the delegates, after
// the page is shown. create must come first, since pages take their parent and size from the view
// window.
const wchar_t* CVView::GetWindowClassName() const { return L"CVView"; }

LRESULT CVView::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_CREATE) {
        brush_ = CreateSolidBrush(0xFFFFFF);
        // This sets the background for the whole window class, so a newer view's brush replaces an
        // older one's.
        SetClassLongW(GetHWND(), GCL_HBRBACKGROUND, reinterpret_cast<intptr_t>(brush_));
    } else if (message == WM_DESTROY && brush_) {
        // The class forgets it first, so no later window of the class paints with a freed brush.
        if (plat::messages::classBackground(GetHWND()) == brush_)
            SetClassLongW(GetHWND(), GCL_HBRBACKGROUND, 0);
        DeleteObject(static_cast<HGDIOBJ>(brush_));
        // Nulling the handle keeps a repeated WM_DESTROY from deleting the brush twice.
        brush_ = nullptr;
    }
    return CWindowWnd::HandleMessage(message, wParam, lParam);
}

CVNavigationController::~CVNavigationController() {
    if (view_) {
        // The window goes before its object, because WM_DESTROY still runs HandleMessage, which
        // frees the brush. The pages are not deleted here.
        if (view_->GetHWND()) DestroyWindow(view_->GetHWND());
        delete view_;
    }
}

void CVNavigationController::create(HWND parent, int left, int top, int right, int bottom) {
    if (view_) return;
    view_ = new CVView;
    // The toolkit takes a width and height, not corners: left 100 and right 900 give 800.
    view_->Create(parent, L"", WS_CHILD | WS_VISIBLE, 0, left, top, right - left, bottom - top);
    setView(view_);
}

RECT CVNavigationController::viewRect() {
    RECT rect{};
    if (view_) GetClientRect(view_->GetHWND(), &rect);
    return rect;
}

void CVNavigationController::move(int left, int top, int right, int bottom) {
    CVViewController::move(left, top, right, bottom);
    // Read after the view has moved, in the view's own client coordinates, so left and top are 0
    // wherever the view sits in its parent.
    const RECT rect = viewRect();
    for (CVViewController* page : pages_) page->move(rect.left, rect.top, rect.right, rect.bottom);
}

bool CVNavigationController::canGoBack() {
    if (pages_.empty()) return false;
    if (pages_.size() == 1) return pages_[0]->canGoBack();
    return currentIndex_ > 0;
}

bool CVNavigationController::canGoForward() {
    if (pages_.empty()) return false;
    if (currentIndex_ < static_cast<int>(pages_.size()) - 1) return true;
    CVViewController* current = currentViewController();
    return current && current->canGoForward();
}

void CVNavigationController::goBack() {
    CVViewController* current = currentViewController();
    if (!current) return;
    if (current->canGoBack()) {
        // A step inside the page's own history leaves the index alone and does not notify the
        // delegates.
        current->goBack();
        return;
    }
    if (pages_.size() < 2 || currentIndex_ <= 0) return;
    current->hide();
    // The index changes before show and tell, so a delegate that asks for the current page gets
    // the one now shown.
    --currentIndex_;
    CVViewController* page = pages_[static_cast<size_t>(currentIndex_)];
    page->show();
    tell(page, "go_back");
}

void CVNavigationController::goForward() {
    CVViewController* current = currentViewController();
    if (!current) return;
    if (current->canGoForward()) {
        current->goForward();
        return;
    }
    if (pages_.size() < 2 || currentIndex_ >= static_cast<int>(pages_.size()) - 1) return;
    current->hide();
    ++currentIndex_;
    CVViewController* page = pages_[static_cast<size_t>(currentIndex_)];
    page->show();
    tell(page, "go_forward");
}

void CVNavigationController::pushViewController(CVViewController* page) {
    if (!page) return;
    const HWND parent = view_ ? view_->GetHWND() : nullptr;
    const RECT rect = viewRect();
    if (!pages_.empty()) {
        CVViewController* current = currentViewController();
        // Pushing the current page again only refreshes and shows it; the index and any pages
        // after it stay.
        if (page == current) {
            page->create(parent, rect.left, rect.top, rect.right, rect.bottom);
            page->move(rect.left, rect.top, rect.right, rect.bottom);
            logPush("CVNavigationController::pushViewController:", rect);
            page->show();
            tell(page, "");
            return;
        }
        if (current) current->hide();
        // Pages after the current one leave the stack (their objects stay with their owner).
        while (static_cast<int>(pages_.size()) - 1 > currentIndex_) {
            // With pages A, B, C and index 1, pushing D hides and removes C, then D lands at index
            // 2. Hiding comes first, as nothing in the stack would reach C's window afterwards.
            pages_.back()->hide();
            pages_.pop_back();
        }
    }
    pages_.push_back(page);
    ++currentIndex_;
    page->create(parent, rect.left, rect.top, rect.right, rect.bottom);
    // A page that already has its window may ignore create, so move is what brings it to the
    // present size.
    page->move(rect.left, rect.top, rect.right, rect.bottom);
    logPush("CVNavigationController::pushViewController:onForeground:", rect);
    page->show();
    tell(page, "");
}

CVViewController* CVNavigationController::currentViewController() {
    // The index is -1 until the first push, so an empty stack answers null.
    if (currentIndex_ < 0 || currentIndex_ >= static_cast<int>(pages_.size())) return nullptr;
    return pages_[static_cast<size_t>(currentIndex_)];
}

void CVNavigationController::addDelegate(CVNavigationControllerDelegate* delegate) {
    // The set ignores a delegate added twice, and calls follow pointer order, not the order of
    // adding.
    if (delegate) delegates_.insert(delegate);
}

void CVNavigationController::tell(CVViewController* page, const std::string& action) {
    // A delegate may push or add from inside its call: walk a copy.
    const std::set<CVNavigationControllerDelegate*> delegates = delegates_;
    for (CVNavigationControllerDelegate* delegate : delegates) delegate->onNavigationChanged(page, action);
}

void CVNavigationController::logPush(const char* prefix, const RECT& rect) {
    if (IniStore::getInfoString("debugLogState", "0") != "1") return;
    logString(prefix + std::to_string(rect.left) + "," + std::to_string(rect.top) + "," +
              std::to_string(rect.right) + "," + std::to_string(rect.bottom));
}
