// The search drop-down: history, hot words and suggestions, and what a chosen row opens.
#include "SearchWindow.h"

#include <algorithm>
#include <fstream>
#include <iterator>

#include "PlaybackCommands.h"
#include "SearchData.h"
#include "SearchHost.h"
#include "WinUtf.h"

using namespace DuiLib;

namespace {

const wchar_t kRowSkin[] = L"xml\\search_res_list_item.xml";
const wchar_t kRowClass[] = L"ImageListConEle";
const wchar_t kHistoryHeader[] = L"搜索历史";
const wchar_t kHotHeader[] = L"热门搜索";
const wchar_t kTermsHeader[] = L"搜索";
const wchar_t kSongsHeader[] = L"歌曲";
const wchar_t kArtistsHeader[] = L"艺人";
const wchar_t kAlbumsHeader[] = L"专辑";

struct TailButton {
    const wchar_t* header;
    const wchar_t* name;
    const wchar_t* tooltip;
    // Normal, hot, pushed: the three 24-pixel cells of one sprite.
    const wchar_t* images[3];
};
// Ties a header's text to the button at its row's end. addRow finds the entry by that text, and
// the name set from it is what OnClick acts on, so a new button needs an entry here and a branch
// there.
const TailButton kTailButtons[] = {
    {kHistoryHeader,
     L"clearHistory",
     L"清空",
     {L"file='image\\search\\clear_all.png' source='0,0,24,24'",
      L"file='image\\search\\clear_all.png' source='24,0,48,24'",
      L"file='image\\search\\clear_all.png' source='48,0,72,24'"}},
    {kHotHeader,
     L"nextHotWords",
     L"刷新",
     {L"file='image\\search\\update.png' source='0,0,24,24'",
      L"file='image\\search\\update.png' source='24,0,48,24'",
      L"file='image\\search\\update.png' source='48,0,72,24'"}},
};

// Asks the control for its label interface instead of casting blindly; a missing control or one
// that is no label gives null, which callers skip.
CLabelUI* asLabel(CControlUI* control) {
    return control != nullptr ? static_cast<CLabelUI*>(control->GetInterface(L"Label")) : nullptr;
}

void setLabel(CControlUI* control, int font, DWORD color) {
    if (CLabelUI* label = asLabel(control)) {
        label->SetFont(font);
        label->SetTextColor(color);
    }
}

// The row skin's text, read once per window: every view builds its rows from it. Empty when it cannot be
// read (the builder then reports the file itself).
std::wstring readRowSkin() {
    std::wstring file = std::wstring(CPaintManagerUI::GetResourcePath().GetData()) + kRowSkin;
    std::replace(file.begin(), file.end(), L'\\', L'/');
    std::ifstream in(plat::wideToUtf8(file), std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Starts at the first "<", dropping a byte order mark or anything else before it. The builder
    // takes a string that begins with "<" as XML and any other as a file name, so this first
    // character decides how addRow's text is read.
    const size_t start = text.find('<');
    return start == std::string::npos ? std::wstring() : plat::utf8ToWide(text.substr(start));
}

}  // namespace

// Tags go before the escapes are decoded; in the other order a decoded "<" could be taken for the
// start of a tag.
std::wstring stripMarkup(const std::wstring& text) {
    std::wstring out = text;
    for (size_t open; (open = out.find(L'<')) != std::wstring::npos;) {
        const size_t close = out.find(L'>', open + 1);
        if (close == std::wstring::npos) break;
        out.erase(open, close - open + 1);
    }
    std::wstring decoded;
    decoded.reserve(out.size());
    // A single pass decodes one level only: "&amp;lt;" becomes "&lt;" and not "<", because reading
    // goes on after the ampersand it produced.
    for (size_t i = 0; i < out.size();) {
        if (out.compare(i, 4, L"&lt;") == 0) {
            decoded.push_back(L'<');
            i += 4;
        } else if (out.compare(i, 5, L"&amp;") == 0) {
            decoded.push_back(L'&');
            i += 5;
        } else {
            decoded.push_back(out[i++]);
        }
    }
    return decoded;
}

// Makes a SearchRow for the skin's row class, ignoring case. addRow and rowAt depend on this type,
// as they cast to it; null means the class is not handled here.
CControlUI* SearchWindow::RowBuilder::CreateControl(const wchar_t* className) {
    if (className != nullptr && CDuiString(className).CompareNoCase(kRowClass) == 0) return new SearchRow;
    return nullptr;
}

SearchWindow::SearchWindow() = default;

// OnFinalMessage leaves the pointer null, so this deletes a shadow only when that step has not
// run.
SearchWindow::~SearchWindow() { delete shadow_; }

CControlUI* SearchWindow::CreateControl(const wchar_t* className) {
    return rowBuilder_.CreateControl(className);
}

LRESULT SearchWindow::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
    if (uMsg == SearchData::kMsgShowHistory)
        showHistoryAndHotWords();
    else if (uMsg == SearchData::kMsgSuggestions)
        showSuggestions();
    return WindowImplBase::HandleMessage(uMsg, wParam, lParam);
}

// The skin text and the list have to be in place before the first view is built, and the model has
// to know the window before suggestions are requested, or their answer would have no window to
// post to.
void SearchWindow::InitWindow() {
    rowSkin_ = readRowSkin();
    list_ = static_cast<CListUI*>(m_PaintManager.FindControl(L"search_list"));
    if (list_ != nullptr) list_->SetHotItemBkColor(kHotRowColor);
    SearchData& model = SearchData::sharedInstance();
    model.setWindow(m_hWnd);
    shadow_ = new CWndShadow;
    shadow_->Create(m_hWnd);
    shadow_->SetImage(L"image\\search_shadow.png");
    shadow_->SetShadowCorner({7, 7, 7, 7});
    shadow_->SetHoleOffset({0, 0, 0, 0});
    const std::wstring keyword = model.keyword();
    if (keyword.empty())
        showHistoryAndHotWords();
    else
        GatuSearchServiceHandler::requestSuggestions(plat::wideToUtf8(keyword));
    // Made visible, it opens at once, but shows no empty window while the suggestions are on their way:
    // the creation then leaves it hidden and their rows show it.
    const LONG style = ::GetWindowLongW(m_hWnd, GWL_STYLE);
    open_ = (style & WS_VISIBLE) != 0;
    if (open_ && rowCount() == 0) ::SetWindowLongW(m_hWnd, GWL_STYLE, style & ~static_cast<LONG>(WS_VISIBLE));
}

void SearchWindow::OnFinalMessage(HWND window) {
    // The window is gone, so the shadow cannot unhook itself.
    if (shadow_ != nullptr) m_PaintManager.RemoveMessageFilter(shadow_);
    delete shadow_;
    shadow_ = nullptr;
    list_ = nullptr;
    // Unregisters only itself: if another drop-down has registered in the meantime, its handle
    // stays and it goes on getting the model's messages.
    if (SearchData::sharedInstance().window() == window) SearchData::sharedInstance().setWindow(nullptr);
    WindowImplBase::OnFinalMessage(window);
}

// A sender that is not a SearchRow casts to null, which onItemClick ignores.
void SearchWindow::Notify(TNotifyUI& msg) {
    if (msg.sType == L"click")
        OnClick(msg);
    else if (msg.sType == L"itemclick")
        onItemClick(dynamic_cast<SearchRow*>(msg.pSender));
}

// Works by control name, as set in addRow. The delete button's tag is the index of its history
// entry. A click on any other name returns early and leaves the rows alone.
void SearchWindow::OnClick(TNotifyUI& msg) {
    if (msg.pSender == nullptr) return;
    const CDuiString name = msg.pSender->GetName();
    SearchData& model = SearchData::sharedInstance();
    if (name == L"clearHistory")
        model.clearHistory();
    else if (name == L"nextHotWords")
        model.rotateHotWords();
    else if (name == L"historyItem")
        model.removeHistoryAt(static_cast<int>(msg.pSender->GetTag()));
    else
        return;
    // The rebuild reads the history from the settings again, so it shows the change only because
    // clearHistory and removeHistoryAt have saved it.
    showHistoryAndHotWords();
}

void SearchWindow::setOpen(bool open) {
    open_ = open;
    showWhenOpen();
}

// Brings the window in line with two conditions, open and at least one row, and calls ShowWindow
// only on a difference. Showing without activation leaves the keyboard focus where the user is
// typing.
void SearchWindow::showWhenOpen() {
    if (m_hWnd == nullptr) return;
    const bool show = open_ && rowCount() > 0;
    if (show != (::IsWindowVisible(m_hWnd) != FALSE))
        ::ShowWindow(m_hWnd, show ? SW_SHOWNOACTIVATE : SW_HIDE);
}

void SearchWindow::showHistoryOrSuggestions(bool history) {
    // Drops the old selection first, since its index would mean nothing in the new rows.
    if (list_ != nullptr) list_->SelectItem(-1, false, true);
    if (history)
        showHistoryAndHotWords();
    else
        showSuggestions();
}

// Reloads the history on each call but takes the hot words as the model holds them. Without
// history, the view starts directly with the hot word header.
void SearchWindow::showHistoryAndHotWords() {
    if (list_ == nullptr) return;
    list_->RemoveAll();
    SearchData& model = SearchData::sharedInstance();
    model.loadHistory();
    const SearchItems& history = model.historyItems();
    if (!history.empty()) {
        addRow(kHistoryHeader, kHeader, {}, {}, {}, {}, {});
        // These rows must directly follow the header at index 0, because addRow works out the
        // delete index from the list's count. The text goes in unescaped, as history labels show
        // no markup.
        for (size_t i = 0; i < history.size() && i < SearchData::kHistoryLimit; ++i)
            addRow(history[i]->text, kHistory, {}, {}, {}, {}, {});
        addRow(L"", kSeparator, {}, {}, {}, {}, {});
    }
    // Added even with no hot words, so this view has a row to show while they are still on their
    // way.
    addRow(kHotHeader, kHeader, {}, {}, {}, {}, {});
    const SearchItems& words = model.hotWords();
    // Shows the first three words; rotateHotWords brings the next three to the front. The display
    // text is escaped because these rows do render markup.
    for (size_t i = 0; i < words.size() && i < 3; ++i)
        addRow(escapeMarkup(words[i]->text), kWord, {}, {}, {}, {}, words[i]->text);
    fitHeight();
}

void SearchWindow::showSuggestions() {
    if (list_ == nullptr) return;
    list_->RemoveAll();
    SearchData& model = SearchData::sharedInstance();
    struct Section {
        const wchar_t* header;
        const SearchItems& items;
        int kind;
    } sections[] = {{kTermsHeader, model.searchTerms(), kWord},
                    {kSongsHeader, model.songs(), kWord},
                    {kArtistsHeader, model.artists(), kArtist},
                    {kAlbumsHeader, model.albums(), kAlbum}};
    // A section with fewer than two rows leaves one spare place, which the next section can use if
    // it has more than two. Counts of 1, 5, 5 and 5 show 1, 3, 2 and 2 rows. The place is not
    // carried past a section of exactly two: 1, 2, 5 and 0 show 1, 2, 2 and none.
    bool spare = false;
    bool first = true;
    for (const Section& section : sections) {
        const size_t count = section.items.size();
        size_t shown;
        if (section.header == kTermsHeader) {
            shown = std::min<size_t>(count, 2);
            spare = count < 2;
        } else if (count > 2) {
            shown = spare ? 3 : 2;
            spare = false;
        } else {
            shown = count;
            spare = count < 2;
        }
        if (shown == 0) continue;
        // The flag changes only once a section is shown, so empty sections at the start leave no
        // separator at the top.
        if (!first) addRow(L"", kSeparator, {}, {}, {}, {}, {});
        first = false;
        addRow(section.header, kHeader, {}, {}, {}, {}, {});
        for (size_t i = 0; i < shown; ++i) {
            const SearchItem& item = *section.items[i];
            addRow(item.text, section.kind, item.logo, item.songId, item.artistId, item.albumId,
                   item.plainText);
        }
    }
    fitHeight();
}

CControlUI* SearchWindow::rowChild(SearchRow* row, const wchar_t* name) {
    return m_PaintManager.FindSubControlByName(row, name);
}

// Measured on one line in the font the row labels use, so the result can be compared with the
// name's fixed width.
int SearchWindow::textWidth(const std::wstring& text) {
    return CRenderEngine::GetTextSize(nullptr, &m_PaintManager, text.c_str(), kLabelFont, DT_SINGLELINE).cx;
}

// Builds a row from the skin, adds it to the list, then adapts the skin's named children to the
// kind. Children are null-checked, so a skin without one of them only loses that part. An empty
// plain text is replaced by the display text.
void SearchWindow::addRow(const std::wstring& text, int kind, const std::string& logo,
                          const std::string& songId, const std::string& artistId, const std::string& albumId,
                          std::wstring plainText) {
    CDialogBuilder builder;
    CControlUI* built = builder.Create(rowSkin_.empty() ? kRowSkin : rowSkin_.c_str(), nullptr, &rowBuilder_,
                                       &m_PaintManager);
    auto* row = dynamic_cast<SearchRow*>(built);
    // A skin whose root is not a SearchRow, or that fails to build, adds no row; what was built is
    // deleted here because the list never received it.
    if (row == nullptr) {
        delete built;
        return;
    }
    if (plainText.empty()) plainText = text;
    row->kind = kind;
    row->plainText = plainText;
    row->initItem(kind, text, plainText);
    list_->Add(row);
    row->songId = songId;
    row->artistId = artistId;
    row->albumId = albumId;

    CControlUI* name = rowChild(row, L"itemName");
    CControlUI* history = rowChild(row, L"itemNameHistory");
    CControlUI* tail = rowChild(row, L"tailLogo");
    CControlUI* picture = rowChild(row, L"logo");
    switch (kind) {
        case kHeader:
            setLabel(name, kLabelFont, kHeaderColor);
            // A header cannot be chosen. Its button is enabled separately below, so it still takes
            // clicks.
            row->SetEnabled(false);
            row->SetFixedHeight(kHeaderHeight);
            for (const TailButton& button : kTailButtons) {
                if (text != button.header || tail == nullptr) continue;
                tail->SetVisible(true);
                tail->SetFixedWidth(24);
                tail->SetFixedHeight(24);
                if (auto* b = static_cast<CButtonUI*>(tail->GetInterface(L"Button"))) {
                    b->SetNormalImage(button.images[0]);
                    b->SetHotImage(button.images[1]);
                    b->SetPushedImage(button.images[2]);
                }
                tail->SetName(button.name);
                tail->SetPadding({-4, 5, 0, 0});
                tail->SetToolTip(button.tooltip);
                tail->SetEnabled(true);
            }
            break;
        case kSeparator:
            row->SetEnabled(false);
            row->SetFixedHeight(kSeparatorHeight);
            if (CControlUI* area = rowChild(row, L"labelArea")) area->SetVisible(false);
            for (const wchar_t* line : {L"line_padding", L"line", L"line_verti"})
                if (CControlUI* c = rowChild(row, line)) c->SetVisible(true);
            break;
        case kAlbum:
        case kArtist:
            // Without a logo the row keeps the skin's height and its picture is not turned on, so
            // the name gets the wider width further down.
            if (!logo.empty()) {
                row->SetFixedHeight(kLogoRowHeight);
                if (picture != nullptr) picture->SetVisible(true);
                row->loadImage(logo);
            }
            break;
        case kHistory:
            if (tail != nullptr) {
                tail->SetBkImage(L"image\\search\\search_delete.png");
                tail->SetName(L"historyItem");
                tail->SetToolTip(L"删除");
                // The row is already in the list, so the count includes it and the header. The
                // first entry makes the count 2 and gets tag 0; the third makes it 4 and gets tag
                // 2, matching the index removeHistoryAt expects.
                tail->SetTag(static_cast<UINT_PTR>(list_->GetCount() - 2));
                tail->SetEnabled(true);
                tail->SetFixedWidth(16);
                tail->SetFixedHeight(16);
                tail->SetPadding({0, 10, 5, 0});
            }
            break;
        default:
            break;
    }

    // History uses its own label with markup turned off, so a typed "<" appears as typed. The
    // usual name label is hidden but still gets the text, and the return skips the width and
    // markup steps.
    if (kind == kHistory) {
        if (name != nullptr) {
            name->SetVisible(false);
            name->SetText(text.c_str());
        }
        setLabel(name, kLabelFont, kTextColor);
        setLabel(history, kLabelFont, kTextColor);
        if (history != nullptr) {
            history->SetVisible(true);
            history->SetText(text.c_str());
            if (CLabelUI* label = asLabel(history)) label->SetShowHtml(false);
        }
        return;
    }
    setLabel(name, kLabelFont, kind == kHeader ? kHeaderColor : kTextColor);
    setLabel(history, kLabelFont, kTextColor);
    if (history != nullptr) history->SetVisible(false);
    if (name == nullptr) return;
    name->SetVisible(true);
    // The visible picture takes room from the name: 140 instead of 180.
    const int width = picture != nullptr && picture->IsVisible() ? kNameWidthWithLogo : kNameWidth;
    name->SetFixedWidth(width);
    name->SetText(plainText.c_str());
    // The plain text is measured, since tags and escapes in the display text would count as width.
    // A text 200 wide in a 180 name turns on the extra end label; one exactly 180 wide does not.
    if (textWidth(plainText) > width)
        if (CControlUI* end = rowChild(row, L"itemNameEnd")) {
            setLabel(end, kLabelFont, kTextColor);
            end->SetVisible(true);
        }
    name->SetText(text.c_str());
    if (history != nullptr) history->SetText(text.c_str());
    if (CLabelUI* label = asLabel(name)) label->SetShowHtml(true);
}

void SearchWindow::fitHeight() {
    if (list_ == nullptr || m_hWnd == nullptr) return;
    int height = 10;
    // Adds unscaled heights and scales the sum once. A header and two logo rows give 10 + 30 + 46
    // + 46 = 132 before scaling.
    for (int i = 0; i < list_->GetCount(); ++i) height += list_->GetItemAt(i)->GetFixedHeight();
    RECT r{};
    ::GetWindowRect(m_hWnd, &r);
    const int scaled = CControlUI::Scale(height);
    // The same height again (the same sections) needs no new window surface, only the repaint.
    if (r.bottom - r.top != scaled) ::MoveWindow(m_hWnd, r.left, r.top, r.right - r.left, scaled, TRUE);
    ::InvalidateRect(m_hWnd, nullptr, FALSE);
    // Last, so a window that was hidden for lack of rows appears at its new size.
    showWhenOpen();
}

SearchRow* SearchWindow::rowAt(int index) const {
    if (list_ == nullptr || index < 0 || index >= list_->GetCount()) return nullptr;
    return dynamic_cast<SearchRow*>(list_->GetItemAt(index));
}

int SearchWindow::rowCount() const { return list_ != nullptr ? list_->GetCount() : 0; }

// The ids decide what a row opens, not its kind: songs and search terms share kWord and differ
// only by the song id. Only a row without ids counts as a search and enters the history.
void SearchWindow::onItemClick(SearchRow* row) {
    if (row == nullptr) return;
    // The row's own plain text: equal to its display text without markup, and never cut short.
    const std::wstring chosen = row->plainText;
    SearchData& model = SearchData::sharedInstance();
    SearchHost& host = searchHost();
    auto keywordStep = [&] {
        // The box is set and its change step run only when the text is new, so choosing the word
        // already typed starts no further suggestion step.
        if (model.keywordDiffers(chosen)) {
            host.setSearchText(chosen);
            host.onSearchTextChanged();
        }
    };
    // Copies: the host may rebuild the rows.
    const std::string songId = row->songId, artistId = row->artistId, albumId = row->albumId;
    if (!songId.empty()) {
        host.setSearchText(chosen);
        playbackCommands().playSongs({songId}, 0, nullptr, nullptr, nullptr);
    } else if (!artistId.empty()) {
        host.openArtistPage(artistId);
        keywordStep();
    } else if (!albumId.empty()) {
        host.openAlbumPage(albumId);
        keywordStep();
    } else {
        host.openSearchPage(chosen);
        keywordStep();
        model.addHistory(chosen);
    }
    // Has to follow keywordStep: set earlier, the keyword would equal the chosen text and the
    // search box would not be updated.
    model.setKeyword(chosen);
    host.focusTitlePanel();
}
