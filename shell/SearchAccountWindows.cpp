// The search drop-down and the search model's requests, with every other ask passed to the next
// implementation.
#include "SearchAccountWindows.h"

#include "CorvoHome.h"
#include "SearchData.h"
#include "SearchWindow.h"
#include "TitlePanelHelper.h"

namespace {

// What answers when no next implementation was given: the base class's headless behaviour.
AccountWindows& headlessWindows() {
    // Built on first use and shared by every instance that has no next implementation.
    static AccountWindows windows;
    return windows;
}

}  // namespace

SearchAccountWindows::SearchAccountWindows(AccountWindows* next) : next_(next) {}

// Closes the drop-down explicitly while the members are still alive. Within a destructor the call
// resolves to this class's own version.
SearchAccountWindows::~SearchAccountWindows() { closeSearchWindow(); }

// Callers get a usable reference without testing for null, as long as the given implementation
// outlives this object.
AccountWindows& SearchAccountWindows::next() { return next_ != nullptr ? *next_ : headlessWindows(); }

bool SearchAccountWindows::hasSearchWindow() { return static_cast<bool>(window_); }

void SearchAccountWindows::createSearchWindow(HWND owner, const std::wstring& title, DWORD style,
                                              DWORD exStyle) {
    // A second call keeps the existing window and ignores the new owner, title and styles.
    if (window_) return;
    auto window = std::make_shared<SearchWindow>();
    // The window is held only once it has been created. On failure the local pointer drops it and
    // hasSearchWindow() stays false, so a later call can try again. The default position is
    // provisional, as placeSearchWindow sets the real one.
    if (window->Create(owner, title.c_str(), style, exStyle, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                       CW_USEDEFAULT) == nullptr)
        return;
    window_.hold(std::move(window));
}

// The focus argument is ignored, and without a window the call does nothing.
void SearchAccountWindows::showSearchWindow(bool show, bool) {
    // The drop-down never takes the focus from the box; it shows once it has rows to show.
    if (window_) window_->setOpen(show);
}

bool SearchAccountWindows::isSearchWindowVisible() { return window_.shown(); }

void SearchAccountWindows::showHistoryOrSuggestions(bool history) {
    if (window_) window_->showHistoryOrSuggestions(history);
}

void SearchAccountWindows::placeSearchWindow(int x, int y) {
    // SWP_NOSIZE makes the two zeros meaningless, so only the position changes. SWP_NOACTIVATE
    // leaves the activation where it is while the user types.
    if (window_)
        ::SetWindowPos(window_.window(), nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// Afterwards hasSearchWindow() is false and createSearchWindow can make a new one.
void SearchAccountWindows::closeSearchWindow() { window_.reset(); }

void SearchAccountWindows::openUserInfoWindow(HWND owner, const std::wstring& title, DWORD style,
                                              DWORD exStyle, int x, int y) {
    // Passed on unchanged, as is the settings page below.
    next().openUserInfoWindow(owner, title, style, exStyle, x, y);
}

CVViewController* SearchAccountWindows::newSettingViewController() {
    return next().newSettingViewController();
}

void SearchAccountWindows::setKeyword(const std::wstring& keyword) {
    // The keyword lives in the shared model and not in this object, so it can be set and read
    // without a drop-down and outlasts closing it.
    SearchData::sharedInstance().setKeyword(keyword);
}

std::wstring SearchAccountWindows::keyword() { return SearchData::sharedInstance().keyword(); }

void SearchAccountWindows::addHistory(const std::wstring& keyword) {
    SearchData::sharedInstance().addHistory(keyword);
}

std::wstring SearchAccountWindows::firstHotWord() {
    const SearchItems& words = SearchData::sharedInstance().hotWords();
    // The list may be empty, for instance before any hot words have arrived, and front() on an
    // empty list is undefined. An empty string stands for no word.
    return words.empty() ? std::wstring() : words.front()->text;
}

void SearchAccountWindows::notifyWindow() { SearchData::sharedInstance().notifyWindow(); }

void SearchAccountWindows::requestHotWords() { GatuSearchServiceHandler::requestHotWords(); }

void SearchAccountWindows::requestSuggestions(const std::string& text) {
    GatuSearchServiceHandler::requestSuggestions(text);
}

// ---- the drop-down's host ----

void ShellSearchHost::openArtistPage(const std::string& artistId) {
    // Asks for the main window anew on each call and keeps no pointer, so a window that has gone
    // is not touched. The request is then dropped.
    if (CorvoHome* home = CorvoHome::existing()) home->openArtistPage(artistId);
}

void ShellSearchHost::openAlbumPage(const std::string& albumId) {
    if (CorvoHome* home = CorvoHome::existing()) home->openAlbumPage(albumId);
}

void ShellSearchHost::openSearchPage(const std::wstring& keyword) {
    if (CorvoHome* home = CorvoHome::existing()) home->openSearchPage(keyword);
}

void ShellSearchHost::onSearchTextChanged() {
    if (CorvoHome* home = CorvoHome::existing()) home->onSearchTextChanged();
}

void ShellSearchHost::setSearchText(const std::wstring& text) {
    // Both the main window and its title panel must exist for the box to take the text, otherwise
    // the base class handles it.
    CorvoHome* home = CorvoHome::existing();
    // Source 0: from outside the box, which takes the text.
    if (home != nullptr && home->titlePanel() != nullptr)
        home->titlePanel()->setSearchText(text, 0);
    else
        SearchHost::setSearchText(text);
}

void ShellSearchHost::focusTitlePanel() {
    CorvoHome* home = CorvoHome::existing();
    // The main window object can exist without a window handle, and then there is nothing that
    // could take the focus.
    if (home == nullptr || home->GetHWND() == nullptr) return;
    if (DuiLib::CControlUI* panel = home->GetPaintManager().FindControl(L"titlePanel")) panel->SetFocus();
}
