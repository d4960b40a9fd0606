// The drop-down under the title bar's search box. With an empty box it shows the search history (with a
// clear button and a delete button per entry) and three hot search words (with a button that pages to the
// next three); while the user types it shows the suggestions for the keyword in up to four sections, the
// keyword highlighted. Choosing a row plays a song, opens an artist or album page, or runs a search. The
// rows come from SearchData; the title panel creates, places, opens and closes the window, and losing the
// focus never closes it. Open, it shows only while it holds rows. Main thread only.
#pragma once

#include <string>

#include "DuiLib.h"
#include "ImageListConEle.h"

// The text with the toolkit's tags removed (each run from a "<" to the next ">") and its two escapes
// decoded; a "<" with no ">" after it ends the removal and stays, with the rest.
std::wstring stripMarkup(const std::wstring& text);

// One row: the list element of the row skin, with its kind and the text a choice of it stands for.
class SearchRow : public ImageListConEle {
public:
    int kind = 1;
    std::wstring plainText;
};

class SearchWindow : public DuiLib::WindowImplBase {
public:
    enum RowKind { kHeader = 0, kWord = 1, kAlbum = 2, kArtist = 3, kSeparator = 4, kHistory = 5 };

    static constexpr DWORD kHotRowColor = 0xFFFF410F;
    static constexpr DWORD kTextColor = 0xFF4A4A4A;
    static constexpr DWORD kHeaderColor = 0xFF999999;
    static constexpr int kLabelFont = 111;
    static constexpr int kHeaderHeight = 30;
    static constexpr int kSeparatorHeight = 6;
    static constexpr int kLogoRowHeight = 46;
    static constexpr int kNameWidth = 180;
    static constexpr int kNameWidthWithLogo = 140;

    SearchWindow();
    ~SearchWindow() override;

    const wchar_t* GetWindowClassName() const override { return L"SearchWindow"; }
    DuiLib::CDuiString GetSkinFolder() override { return L""; }
    DuiLib::CDuiString GetSkinFile() override { return L"xml\\search_window.xml"; }
    LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override;
    void InitWindow() override;
    void OnFinalMessage(HWND window) override;
    void OnClick(DuiLib::TNotifyUI& msg) override;
    void Notify(DuiLib::TNotifyUI& msg) override;
    LRESULT OnKillFocus(UINT, WPARAM, LPARAM, BOOL& bHandled) override {
        bHandled = FALSE;
        return 0;
    }
    DuiLib::CControlUI* CreateControl(const wchar_t* className) override;

    // The title panel, when it shows the window again: history (true) or suggestions (false).
    void showHistoryOrSuggestions(bool history);
    // Opened (true) or closed by the title panel; a window made visible is open from the start. Open, it
    // shows while it holds rows: a view with none (the suggestions not come yet, or none for the text)
    // shows nothing rather than an empty strip, and the rows that come later bring it up.
    void setOpen(bool open);
    bool isOpen() const { return open_; }
    void showHistoryAndHotWords();
    void showSuggestions();
    void onItemClick(SearchRow* row);
    // Height: the rows' fixed heights + 10; place and width stay.
    void fitHeight();

    DuiLib::CListUI* list() const { return list_; }
    // Read by tests and the benchmark.
    SearchRow* rowAt(int index) const;
    int rowCount() const;

private:
    // Builds the rows of the row skin.
    class RowBuilder : public DuiLib::IDialogBuilderCallback {
    public:
        DuiLib::CControlUI* CreateControl(const wchar_t* className) override;
    };

    void addRow(const std::wstring& text, int kind, const std::string& logo, const std::string& songId,
                const std::string& artistId, const std::string& albumId, std::wstring plainText);
    DuiLib::CControlUI* rowChild(SearchRow* row, const wchar_t* name);
    int textWidth(const std::wstring& text);
    // Shown while open and holding rows, hidden otherwise; never activated.
    void showWhenOpen();

    RowBuilder rowBuilder_;
    std::wstring rowSkin_;
    DuiLib::CWndShadow* shadow_ = nullptr;
    DuiLib::CListUI* list_ = nullptr;
    bool open_ = false;
};
