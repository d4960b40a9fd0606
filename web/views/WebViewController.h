// A web page of the page area: owns its music web control and the CVWebView its browser lives in. The
// browser is made on the first show; a new address or a reset tears control, browser and window down,
// and the next create and show make new ones.
#pragma once

#include <memory>
#include <string>

#include "views/CVViewController.h"

class CVWebControl;
class CVWebView;

// Main thread.
class WebViewController : public CVViewController {
public:
    WebViewController() = default;
    ~WebViewController() override;

    void create(HWND parent, int left, int top, int right, int bottom) override;
    // Shows the window, then loads the address (the offline one while the machine has no connection).
    void show() override;
    void move(int left, int top, int right, int bottom) override;
    // Keys "url", "reset" and "local_url".
    void setParams(Params params) override;
    bool canGoBack() override;
    bool canGoForward() override;
    void goBack() override;
    void goForward() override;
    void reload() override;
    std::wstring getUrl() override;

    void setSinglePage(bool single) { singlePage_ = single ? 1 : 0; }
    CVWebControl* getWebControl() const { return webControl_.get(); }
    CVWebView* getHostWindow() const { return hostWindow_.get(); }
    std::wstring getOfflineUrl() const { return offlineUrl_; }

private:
    // Hides and unparents the host window, detaches and closes the control's browser, deletes the
    // control; the window is destroyed once its browser has closed (at once when there is none).
    void tearDown();

    std::unique_ptr<CVWebControl> webControl_;
    std::shared_ptr<CVWebView> hostWindow_;
    std::wstring url_;
    std::wstring offlineUrl_;
    int singlePage_ = 0;
};
