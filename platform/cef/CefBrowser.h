// Browsers, their hosts and frames. A browser is a WebKit view inside a toolkit window; everything here
// is called on the main thread (the runtime's UI thread), and calls from other threads are carried there.
#pragma once

#include <cstdint>

#include "CefBase.h"
#include "CefString.h"
#include "WinWindows.h"

class CefClient;
class CefRequestContext;
class CefBrowserHost;

using CefWindowHandle = HWND;

struct CefPoint {
    CefPoint() = default;
    CefPoint(int xIn, int yIn) : x(xIn), y(yIn) {}
    int x = 0;
    int y = 0;
};

// Where a browser's window goes: a child of a window at a rectangle, or a top-level pop-up.
class CefWindowInfo {
public:
    void SetAsChild(CefWindowHandle parent, RECT windowRect);
    // A top-level window at the default place and size, owned by the parent, titled windowName.
    void SetAsPopup(CefWindowHandle parent, const CefString& windowName);

    CefString window_name;
    DWORD style = 0;
    DWORD ex_style = 0;
    int x = CW_USEDEFAULT;
    int y = CW_USEDEFAULT;
    int width = CW_USEDEFAULT;
    int height = CW_USEDEFAULT;
    CefWindowHandle parent_window = nullptr;
};

// Per-browser settings; all defaults here.
struct CefBrowserSettings {
    size_t size = sizeof(CefBrowserSettings);
};

class CefFrame : public virtual CefBaseRefCounted {
public:
    // False for the frame that stands for one WebKit does not name (a page-started navigation's).
    virtual bool IsValid() = 0;
    virtual bool IsMain() = 0;
    virtual bool IsFocused() = 0;
    virtual CefString GetName() = 0;
    // 0 for the main frame, -1 for an unknown one.
    virtual int64_t GetIdentifier() = 0;
    virtual CefRefPtr<CefFrame> GetParent() = 0;
    // The main frame: the committed URL of the page (empty before the first commit). Unknown frames: empty.
    virtual CefString GetURL() = 0;
    virtual CefRefPtr<CefBrowser> GetBrowser() = 0;
    virtual void LoadURL(const CefString& url) = 0;
    // Shows the HTML under the URL as its address, without a history entry (WebKit's alternate content).
    virtual void LoadString(const CefString& stringVal, const CefString& url) = 0;
    // Runs the script in the page's main world with the URL as its source; the start line is not passed
    // on. Does nothing on an unknown frame.
    virtual void ExecuteJavaScript(const CefString& code, const CefString& scriptUrl, int startLine) = 0;
};

class CefBrowser : public virtual CefBaseRefCounted {
public:
    virtual CefRefPtr<CefBrowserHost> GetHost() = 0;
    virtual bool CanGoBack() = 0;
    virtual void GoBack() = 0;
    virtual bool CanGoForward() = 0;
    virtual void GoForward() = 0;
    virtual bool IsLoading() = 0;
    virtual void Reload() = 0;
    virtual void ReloadIgnoreCache() = 0;
    virtual void StopLoad() = 0;
    // Unique in the process, from 1.
    virtual int GetIdentifier() = 0;
    virtual bool IsSame(CefRefPtr<CefBrowser> that) = 0;
    // A window a page opened, or a developer-tools window.
    virtual bool IsPopup() = 0;
    // True once its main frame committed a document.
    virtual bool HasDocument() = 0;
    virtual CefRefPtr<CefFrame> GetMainFrame() = 0;
};

class CefBrowserHost : public virtual CefBaseRefCounted {
public:
    // Makes the view and its window, posts OnAfterCreated to the UI thread and starts the first load
    // (none for an empty URL). False without an initialised runtime or a client, or with a child window
    // whose parent is not a window.
    static bool CreateBrowser(const CefWindowInfo& windowInfo, CefRefPtr<CefClient> client,
                              const CefString& url, const CefBrowserSettings& settings,
                              CefRefPtr<CefRequestContext> request_context);

    virtual CefRefPtr<CefBrowser> GetBrowser() = 0;
    // Unless forced, the page's beforeunload first, which may keep it open (nothing else happens then);
    // then DoClose, the view and its window go, and OnBeforeClose is posted.
    virtual void CloseBrowser(bool force_close) = 0;
    virtual void SetFocus(bool focus) = 0;
    // The window that holds the view: moving, re-parenting, showing or titling it acts on the view.
    // Null once the browser is closed.
    virtual CefWindowHandle GetWindowHandle() = 0;
    virtual CefWindowHandle GetOpenerWindowHandle() = 0;
    virtual CefRefPtr<CefClient> GetClient() = 0;
    virtual CefRefPtr<CefRequestContext> GetRequestContext() = 0;
    // Opens WebKit's inspector for this page in a window of its own, a pop-up browser of the given client
    // titled by windowInfo; a second call shows the open one again.
    virtual void ShowDevTools(const CefWindowInfo& windowInfo, CefRefPtr<CefClient> client,
                              const CefBrowserSettings& settings, const CefPoint& inspect_element_at) = 0;
    virtual void CloseDevTools() = 0;
};
