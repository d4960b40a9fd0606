// The browser client: browser list, navigation, focus, loading state, closing and the error page.
#include "browser/CorvoHandler.h"

#include "BrowserThreads.h"
#include "CVThreadPool.h"
#include "CefTask.h"
#include "FileLogger.h"
#include "MainWindowControl.h"
#include "PageNavigator.h"
#include "WinDebug.h"
#include "WinHotKeys.h"
#include "WinMessages.h"
#include "WinUtf.h"
#include "WinWindows.h"
#include "bridge/BridgeScripts.h"
#include "browser/CVResourceHandler.h"
#include "browser/CVWebControl.h"

namespace {

CorvoHandler* processInstance = nullptr;

}  // namespace

CorvoHandler::~CorvoHandler() {
    if (processInstance == this) processInstance = nullptr;
}

CefRefPtr<CorvoHandler> CorvoHandler::GetInstance() {
    static CefRefPtr<CorvoHandler> instance = [] {
        CefRefPtr<CorvoHandler> made = new CorvoHandler;
        processInstance = made.get();
        return made;
    }();
    return instance;
}

void CorvoHandler::setDelegate(cv_handler_callback* delegate) { delegate_ = delegate; }

void CorvoHandler::setCreatedListener(std::function<void(CefRefPtr<CefBrowser>)> listener) {
    createdListener_ = std::move(listener);
}

CefRefPtr<CefBrowser> CorvoHandler::GetBrowser() { return browsers_.empty() ? nullptr : browsers_.front(); }

void CorvoHandler::CloseAllBrowsers(bool force) {
    if (!CefCurrentlyOn(TID_UI)) {
        CefRefPtr<CorvoHandler> self = this;
        runOnThread(browserUiThreadId(), [self, force] { self->CloseAllBrowsers(force); });
        return;
    }
    closing_ = true;
    // Closing may take browsers out of the list: close from a copy.
    const std::vector<CefRefPtr<CefBrowser>> browsers = browsers_;
    for (const auto& browser : browsers) browser->GetHost()->CloseBrowser(force);
}

CefRefPtr<CefFocusHandler> CorvoHandler::GetFocusHandler() {
    // Asked whenever focus moves into a page: a click into a page closes the main window's pop-ups.
    runOnThread(mainThreadId(), [] { pageNavigator().hidePopupsOnOutsideClick(); });
    return nullptr;
}

void CorvoHandler::OnTitleChange(CefRefPtr<CefBrowser> browser, const CefString& title) {
    if (CefRefPtr<CefBrowserHost> host = browser->GetHost())
        SetWindowTextW(host->GetWindowHandle(), title.ToWString().c_str());
}

void CorvoHandler::setClosedListener(std::function<void()> listener) {
    closedListener_ = std::move(listener);
}

void CorvoHandler::OnAfterCreated(CefRefPtr<CefBrowser> browser) {
    browsers_.push_back(browser);
    if (closing_) {
        // Asked for before its control went: nobody will ever close it otherwise.
        browser->GetHost()->CloseBrowser(true);
        return;
    }
    if (browsers_.size() != 1 || !createdListener_) return;
    // The runtime starts the first load right after this call: the listener's own load must follow it.
    CefRefPtr<CorvoHandler> self = this;
    runOnThread(browserUiThreadId(), [self, browser] {
        if (self->createdListener_) self->createdListener_(browser);
    });
}

bool CorvoHandler::DoClose(CefRefPtr<CefBrowser>) { return false; }

void CorvoHandler::OnBeforeClose(CefRefPtr<CefBrowser> browser) {
    for (auto it = browsers_.begin(); it != browsers_.end(); ++it) {
        if ((*it)->IsSame(browser)) {
            browsers_.erase(it);
            break;
        }
    }
    if (browsers_.empty() && closing_ && closedListener_) {
        // Moved out first: the listener may hold the last reference to what it frees.
        std::function<void()> listener = std::move(closedListener_);
        closedListener_ = nullptr;
        listener();
    }
}

void CorvoHandler::OnLoadingStateChange(CefRefPtr<CefBrowser>, bool, bool, bool) {
    PostMessageW(mainWindowControl().GetHWND(), kLoadingStateMessage, 0, 0);
}

std::string loadErrorPage(const std::string& failedUrl, const std::string& errorText, int errorCode) {
    return "<html><body bgcolor=\"white\"><h2>Failed to load URL " + htmlEscape(failedUrl) + " with error " +
           htmlEscape(errorText) + " (" + std::to_string(errorCode) + ").</h2></body></html>";
}

void CorvoHandler::OnLoadError(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame> frame, ErrorCode errorCode,
                               const CefString& errorText, const CefString& failedUrl) {
    if (errorCode == ERR_ABORTED) return;
    // Every page that cannot be shown is in the log, with its address and why.
    logWString(plat::utf8ToWide("Page failed to load: " + failedUrl.ToString() + " (" + errorText.ToString() +
                                " " + std::to_string(errorCode) + ")"));
    if (!frame) return;
    frame->LoadString(loadErrorPage(failedUrl.ToString(), errorText.ToString(), errorCode), failedUrl);
}

void CorvoHandler::OnBeforeDownload(CefRefPtr<CefBrowser>, CefRefPtr<CefDownloadItem> download_item,
                                    const CefString& suggested_name,
                                    CefRefPtr<CefBeforeDownloadCallback> callback) {
    // Too large to take: not continued, so it ends without asking where to save it.
    if (!downloads_.admit(*download_item)) return;
    // The suggested name, not the item's address: the runtime keeps it inside the download folder.
    callback->Continue(suggested_name, true);
}

void CorvoHandler::OnDownloadUpdated(CefRefPtr<CefBrowser> browser, CefRefPtr<CefDownloadItem> download_item,
                                     CefRefPtr<CefDownloadItemCallback> callback) {
    downloads_.follow(*download_item, *callback);
    // A window opened only for a download goes once the download has ended, with its file or told.
    if (!download_item->IsInProgress() && browser->IsPopup() && !browser->HasDocument())
        if (CefRefPtr<CefBrowserHost> host = browser->GetHost()) host->CloseBrowser(true);
}

void CorvoHandler::OnBeforeContextMenu(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>,
                                       CefRefPtr<CefContextMenuParams>, CefRefPtr<CefMenuModel> model) {
    model->AddItem(kDevToolsCommand, "DevTools");
}

bool CorvoHandler::OnContextMenuCommand(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame>,
                                        CefRefPtr<CefContextMenuParams>, int command_id, int) {
    if (command_id != kDevToolsCommand) return false;
    showDevTools(browser);
    return true;
}

void CorvoHandler::showDevTools(CefRefPtr<CefBrowser> browser) {
    CefRefPtr<CefBrowserHost> host = browser->GetHost();
    if (!host) return;
    CefWindowInfo info;
    info.SetAsPopup(host->GetWindowHandle(), "DevTools");
    info.style = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN | WS_CLIPSIBLINGS | WS_VISIBLE;
    CefBrowserSettings settings;
    host->ShowDevTools(info, this, settings, CefPoint());
}

bool CorvoHandler::OnBeforeBrowse(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame>,
                                  CefRefPtr<CefRequest> request, bool) {
    const std::string url = request->GetURL().ToString();
    OutputDebugStringA(("cv OnBeforeBrowse:" + url).c_str());
    return delegate_ ? delegate_->onBeforeBrowse(browser, plat::utf8ToWide(url)) : false;
}

CefRefPtr<CefResourceHandler> CorvoHandler::GetResourceHandler(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>,
                                                               CefRefPtr<CefRequest> request) {
    return createLocalResourceHandler(request->GetURL().ToString());
}

bool CorvoHandler::OnPreKeyEvent(CefRefPtr<CefBrowser> browser, const CefKeyEvent& event, CefEventHandle,
                                 bool*) {
    struct Modifier {
        int key;
        uint32_t flag;
    };
    static constexpr Modifier kModifiers[] = {{VK_SHIFT, EVENTFLAG_SHIFT_DOWN},
                                              {VK_CONTROL, EVENTFLAG_CONTROL_DOWN},
                                              {VK_MENU, EVENTFLAG_ALT_DOWN}};
    constexpr uint32_t kHeldFlags = EVENTFLAG_SHIFT_DOWN | EVENTFLAG_CONTROL_DOWN | EVENTFLAG_ALT_DOWN;
    // A page passes a key on when it is let go, and a quick hand lets go of Ctrl before the key as often
    // as after it: the chord is the modifiers held when the key went down, as for a key of the native
    // part of the window. A modifier let go before the key went down is no part of it.
    if (event.type == KEYEVENT_RAWKEYDOWN) {
        pressedModifiers_[event.windows_key_code] = event.modifiers & kHeldFlags;
        return false;
    }
    if (event.type != KEYEVENT_KEYUP) return false;
    uint32_t held = event.modifiers & kHeldFlags;
    if (const auto pressed = pressedModifiers_.find(event.windows_key_code);
        pressed != pressedModifiers_.end()) {
        held = pressed->second;
        pressedModifiers_.erase(pressed);
    }
    if (event.windows_key_code == VK_F12) {
        showDevTools(browser);
        return true;
    }
    // The main window reads Shift, Control and Alt from the keyboard state its key messages leave, and
    // a page's keys never reached it as presses: the modifiers of the chord are held around the key and
    // let go after it, so the first Ctrl+key from a page counts as one and a modifier's own release
    // (not passed on as a key) leaves nothing held for the plain keys that follow.
    for (const Modifier& m : kModifiers)
        if (event.windows_key_code == m.key) return false;
    const HWND window = mainWindowControl().GetHWND();
    for (const Modifier& m : kModifiers)
        if (held & m.flag) PostMessageW(window, WM_KEYDOWN, static_cast<WPARAM>(m.key), kPageKeyMark);
    PostMessageW(window, WM_KEYDOWN, static_cast<WPARAM>(event.windows_key_code), kPageKeyMark);
    PostMessageW(window, WM_KEYUP, static_cast<WPARAM>(event.windows_key_code), kPageKeyMark);
    for (const Modifier& m : kModifiers)
        if (held & m.flag) PostMessageW(window, WM_KEYUP, static_cast<WPARAM>(m.key), kPageKeyMark);
    return false;
}

bool CorvoHandler::OnDragEnter(CefRefPtr<CefBrowser>, CefRefPtr<CefDragData>, DragOperationsMask) {
    return true;
}
