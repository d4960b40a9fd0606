// What the search drop-down asks of the main window and its title bar, which live above this folder:
// the pages a choice opens, the search box's text, the suggestion step, and the keyboard focus. The shell
// registers its implementation at start-up; until then a headless default only keeps the keyword.
// Main thread only.
#pragma once

#include <string>

class SearchHost {
public:
    virtual ~SearchHost() = default;
    virtual void openArtistPage(const std::string& artistId) { (void)artistId; }
    virtual void openAlbumPage(const std::string& albumId) { (void)albumId; }
    virtual void openSearchPage(const std::wstring& keyword) { (void)keyword; }
    // The main window's step after the box's text changed (suggestions or history).
    virtual void onSearchTextChanged() {}
    // Puts the text into the title bar's search box, from outside the box.
    virtual void setSearchText(const std::wstring& text);
    // Moves the keyboard focus to the main window's "titlePanel".
    virtual void focusTitlePanel() {}
};

SearchHost& searchHost();
// Null puts the headless default back. The caller keeps ownership.
void setSearchHost(SearchHost* host);
