// The search model behind the title bar's search box: the keyword being typed, the latest suggestions for
// it in four lists, the service's hot search words and the user's search history (at most five entries,
// kept in the user settings). GatuSearchServiceHandler fills it from the two search calls and tells the
// drop-down (1124, 1125) and the main window (1147).
//
// One instance for the process. The keyword may be read off the main thread (the suggestion step), so it
// is under a lock; the lists are main-thread only.
#pragma once

#include <rapidjson/document.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "CVGatuCallBack.h"
#include "WinMessages.h"
#include "WindowMessages.h"

// One row of any list of the model.
struct SearchItem {
    std::wstring text;  // as shown; suggestions carry the highlight markup
    std::string logo;   // artist and album suggestions
    std::string songId;
    std::string artistId;
    std::string albumId;
    std::wstring plainText;  // the suggestion without markup; empty for hot words and history entries
};

using SearchItems = std::vector<std::unique_ptr<SearchItem>>;

class SearchData {
public:
    static constexpr UINT kMsgShowHistory = ::kMsgShowHistory;  // to the drop-down
    static constexpr UINT kMsgSuggestions = ::kMsgSuggestions;  // to the drop-down
    static constexpr UINT kMsgHotWords = kMsgHotSearchWords;    // to the main window
    static constexpr size_t kHistoryLimit = 5;
    static constexpr const char* kHistoryKey = "USER_SEARCH_HISTORY";
    static constexpr const char* kSong = "song";
    static constexpr const char* kSearch = "search";
    static constexpr const char* kAlbum = "album";
    static constexpr const char* kArtist = "artist";
    static constexpr const wchar_t* kHighlightColor = L"0xFF410F";

    static SearchData& sharedInstance();

    std::wstring keyword() const;
    void setKeyword(const std::wstring& keyword);
    // True when the keyword is not exactly the text.
    bool keywordDiffers(const std::wstring& text) const;

    void setWindow(HWND window) { window_ = window; }
    HWND window() const { return window_; }
    // 1124 to the drop-down when there is one.
    void notifyWindow();

    // Refills the four suggestion lists from "objectList"; true when it held at least one element.
    bool parseSuggestions(const rapidjson::Value& data);
    // Refills the hot words from "hotWords" and then tells the main window (1147).
    void parseHotWords(const rapidjson::Value& data);
    // The tip with every occurrence of the keyword in the accent colour; "<" and "&" of the tip and the
    // keyword written as "&lt;" and "&amp;", so both show as typed. Empty for an empty keyword.
    std::wstring highlightKeyword(const std::string& tip) const;

    void loadHistory();
    void saveHistory();
    void addHistory(const std::wstring& text);
    void removeHistoryAt(int index);
    void clearHistory();
    // The first three words go behind the others (by three modulo the count).
    void rotateHotWords();

    const SearchItems& searchTerms() const { return searchTerms_; }
    const SearchItems& songs() const { return songs_; }
    const SearchItems& artists() const { return artists_; }
    const SearchItems& albums() const { return albums_; }
    const SearchItems& hotWords() const { return hotWords_; }
    const SearchItems& historyItems() const { return historyItems_; }
    const std::vector<std::wstring>& historyTexts() const { return historyTexts_; }

    // Back to the empty model of a new process.
    void resetForTests();

private:
    SearchData() = default;

    mutable std::mutex keywordLock_;
    std::wstring keyword_;  // guarded by keywordLock_
    SearchItems searchTerms_;
    SearchItems songs_;
    SearchItems artists_;
    SearchItems albums_;
    SearchItems hotWords_;
    SearchItems historyItems_;
    std::vector<std::wstring> historyTexts_;
    HWND window_ = nullptr;
};

// "&lt;" for "<" and "&amp;" for "&": a text shown through the toolkit's markup exactly as it is.
std::wstring escapeMarkup(const std::wstring& text);

// The gateway callback of one search request; it deletes itself after its one answer.
class GatuSearchServiceHandler : public CVGatuCallBack {
public:
    GatuSearchServiceHandler() = default;
    void onGatuSuccess(int32_t cellId, CVGatuCell* cell, const rapidjson::Value* data) override;
    void onGatuFailure(int32_t cellId, CVGatuCell* cell, std::string code, std::string message) override;

    // Sends the calls, each with a new handler.
    static void requestSuggestions(const std::string& keyword);
    static void requestHotWords();
};
