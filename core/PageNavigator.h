// Page navigation the web views and the player's windows ask of the main window, which owns the pages.
// Called on the main thread. Without a registered main window nothing opens and every answer is false.
#pragma once

#include <string>

class PageNavigator {
public:
    virtual ~PageNavigator() = default;
    // Opens (or shows again) the named page with the remote URL and its local stand-in (may be empty).
    virtual void openWebPage(const std::string& name, const std::string& url, const std::string& localUrl);
    // A page tried to leave for another address; true when the main window takes it over (the view's own
    // navigation is then cancelled).
    virtual bool onPageUrlChanged(const std::string& url);
    virtual void goBack();
    // Reloads the page shown; with report the user sees that it happened.
    virtual void refreshCurrentPage(bool report);
    // A click went into a page: the main window's open pop-ups close.
    virtual void hidePopupsOnOutsideClick();
    // Opens an address of the service's pages in the main window's common page.
    virtual void openCommonJump(const std::string& url);
};

// The registered navigator, or the stand-in that opens nothing.
PageNavigator& pageNavigator();
// Registers the navigator (null restores the stand-in). The caller keeps ownership.
void setPageNavigator(PageNavigator* navigator);
