// Building the side menu's rows from the fixed pages and the user's collects, and rebuilding them.
#include "MenuListItemAdapter.h"

#include <cwchar>

#include "FileLogger.h"
#include "MenuListItemLCE.h"
#include "MenuListSelection.h"
#include "MyEdit.h"
#include "TextUtils.h"
#include "UrlManager.h"

using namespace DuiLib;

namespace {

// A null icon leaves the entry without pictures, and a null key leaves it without addresses.
struct FixedEntry {
    int type;
    const wchar_t* id;
    const wchar_t* text;
    const wchar_t* icon;  // under image\menu\, without _normal.png / _pushed.png
    const char* key;
};

// The order here is the order of the rows. Index 1 must stay a page, because it is the row
// selected by default, and the ids are the names that CorvoHome knows the rows by.
const FixedEntry kFixed[] = {
    {MenuItemData::kSectionTitle, L"", L"音乐库", nullptr, nullptr},
    {MenuItemData::kPage, L"DiscoverMusic", L"发现音乐", L"ic_menu_find_music", "DISCOVER_MUSIC"},
    {MenuItemData::kPage, L"SongList", L"歌单", L"ic_menu_collect", "SONG_LIST"},
    {MenuItemData::kPage, L"Rank", L"排行榜", L"ic_menu_ranking", "RANK"},
    {MenuItemData::kDivider, L"", L"", nullptr, nullptr},
    {MenuItemData::kSectionTitle, L"", L"我的音乐", nullptr, nullptr},
    {MenuItemData::kLocalMusic, L"LocalSong", L"本地歌曲", L"ic_menu_local_music", "LOCAL_SONG"},
    {MenuItemData::kPage, L"RecentPlay", L"最近播放", L"ic_menu_recent_play", "RECENT_SONG"},
    {MenuItemData::kPage, L"MyCollect", L"我的收藏", L"ic_menu_my_favorite", "MY_COLLECT"},
    {MenuItemData::kPage, L"BuyMusic", L"已购音乐", L"ic_menu_purchased", "BUY_MUSIC"},
    {MenuItemData::kDivider, L"", L"", nullptr, nullptr},
};

// Widens byte by byte, which is right only for ASCII. It is used for collect ids; names go through
// utf8ToWString.
std::wstring widen(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }

}  // namespace

MenuListItemAdapter::MenuListItemAdapter(CPaintManagerUI* manager, CListUI* list, Sources sources)
    : m_manager(manager), m_list(list), m_sources(std::move(sources)) {}

// The dialog builder calls this for class names that the toolkit doesn't know itself; null means
// that this program doesn't know them either.
CControlUI* MenuListItemAdapter::CreateControl(LPCTSTR className) {
    if (wcscasecmp(className, L"MyEdit") == 0) return new MyEdit;
    if (wcscasecmp(className, L"MenuListItemLCE") == 0) return new MenuListItemLCE;
    return nullptr;
}

std::string MenuListItemAdapter::url(const std::string& key, bool remote) const {
    // A url source, when given, replaces the UrlManager entirely.
    if (m_sources.url) return m_sources.url(key, remote);
    return UrlManager::GetInstance()->getUrl(key, remote);
}

// An index outside the list gives null, so -1, which stands for no selection, can be passed in
// directly.
MenuListItemLCE* MenuListItemAdapter::rowAt(int index) const {
    if (m_list == nullptr || index < 0 || index >= m_list->GetCount()) return nullptr;
    return static_cast<MenuListItemLCE*>(m_list->GetItemAt(index)->GetInterface(L"MenuListItemLCE"));
}

int MenuListItemAdapter::rowCount() const { return m_list != nullptr ? m_list->GetCount() : 0; }

void MenuListItemAdapter::addRows(std::vector<MenuItemData>& entries, bool expanded) {
    if (m_list == nullptr) return;
    for (MenuItemData& entry : entries) {
        entry.expanded = expanded;
        CDialogBuilder builder;
        CControlUI* built = builder.Create(L"xml\\default_list_item.xml", nullptr, this, m_manager);
        auto* row = built != nullptr ? static_cast<MenuListItemLCE*>(built->GetInterface(L"MenuListItemLCE"))
                                     : nullptr;
        if (row == nullptr) {
            // The control may have been built but be of another class. It isn't in the list yet,
            // so nothing else would free it.
            delete built;
            continue;
        }
        m_list->Add(row);
        row->setData(entry);
        // Rows of a collapsed section are added hidden, not left out, so the positions that
        // setSection works out stay valid and expanding only has to show them.
        if (!expanded &&
            (row->type() == MenuItemData::kCreatedCollect || row->type() == MenuItemData::kFavoriteCollect))
            row->SetVisible(false);
    }
}

// Adds to the list without emptying it, so it is meant for an empty one. Later changes go through
// rebuild, which reuses m_fixed.
void MenuListItemAdapter::buildMenu() {
    m_fixed.clear();
    for (const FixedEntry& f : kFixed) {
        MenuItemData entry;
        entry.type = f.type;
        entry.id = f.id;
        entry.text = f.text;
        if (f.icon != nullptr) {
            entry.normalIcon = std::wstring(L"image\\menu\\") + f.icon + L"_normal.png";
            entry.selectedIcon = std::wstring(L"image\\menu\\") + f.icon + L"_pushed.png";
        }
        if (f.key != nullptr) {
            entry.url = url(f.key, true);
            entry.localUrl = url(f.key, false);
        }
        m_fixed.push_back(std::move(entry));
    }
    addRows(m_fixed, true);
    // Row 0 is a section title; row 1 is the first page.
    if (m_selection != nullptr) m_selection->select(1, false);
}

void MenuListItemAdapter::addCollectRows(std::vector<MenuItemData>& section,
                                         const std::vector<CreatedCollect>& collects, int32_t type) const {
    if (collects.empty()) return;
    const std::string detail = url("LISTDETAIL", true);
    for (const CreatedCollect& c : collects) {
        MenuItemData entry;
        entry.type = type;
        // The prefix keeps collect names apart from the fixed ids. With id 42 the row is named
        // COLLECT_ITEM_42 and its address is the detail address followed by 42.
        entry.id = L"COLLECT_ITEM_" + widen(c.id);
        entry.text = utf8ToWString(c.name);
        entry.url = detail + c.id;
        entry.iconUrl = m_sources.logo ? m_sources.logo(c.id) : std::string();
        entry.collectId = c.id;
        section.push_back(std::move(entry));
    }
}

// The section is read afresh each time, so the change code and the id aren't needed.
void MenuListItemAdapter::initCreateCollectDatas(bool expanded, int, const std::string&) {
    m_createdExpanded = expanded;
    m_created.clear();
    const std::vector<CreatedCollect> collects =
        m_sources.createdCollects ? m_sources.createdCollects() : std::vector<CreatedCollect>{};
    MenuItemData header;
    header.type = MenuItemData::kCreatedHeader;
    header.id = L"myCreatedSongList";
    header.text = L"我的歌单(" + std::to_wstring(collects.size()) + L")";
    header.tail1Image = L"image\\menu\\ic_menu_create.png";
    header.tail2Image = menu_arrows::normal(expanded);
    // The header is the first entry, so m_created holds one more than the number of collects:
    // three collects make four entries. setSection counts on this.
    m_created.push_back(header);
    addCollectRows(m_created, collects, MenuItemData::kCreatedCollect);
    logA("initCreateCollectDatas");
    rebuild(1);
}

void MenuListItemAdapter::initCreateFavCollectDatas(bool expanded, int change, const std::string&) {
    m_favoriteExpanded = expanded;
    m_favorite.clear();
    const std::vector<CreatedCollect> collects =
        m_sources.favoriteCollects ? m_sources.favoriteCollects() : std::vector<CreatedCollect>{};
    MenuItemData header;
    header.type = MenuItemData::kFavoriteHeader;
    header.id = L"myCollectedSongList";
    header.text = L"收藏的歌单(" + std::to_wstring(collects.size()) + L")";
    // This header has no create button, so its arrow takes the first tail image; in the created
    // section it is the second.
    header.tail1Image = menu_arrows::normal(expanded);
    m_favorite.push_back(header);
    addCollectRows(m_favorite, collects, MenuItemData::kFavoriteCollect);
    logA("initCreateFavCollectDatas");
    // Dropping the index before the rebuild leaves no name to remember, so restoreSelection
    // selects nothing afterwards.
    if (change == 2 && m_selection != nullptr) m_selection->setIndex(-1);
    rebuild(2);
}

void MenuListItemAdapter::onLogout() {
    m_created.clear();
    m_favorite.clear();
    logA("OnUserLogout");
    // Clearing both marks makes the next login wait for both lists again, while rebuild(0) shows
    // the fixed rows at once.
    m_createdLoaded = false;
    m_favoriteLoaded = false;
    rebuild(0);
}

void MenuListItemAdapter::rebuild(int which) {
    if (which == 1) m_createdLoaded = true;
    if (which == 2) m_favoriteLoaded = true;
    // After a login the menu is rebuilt only when both sections have arrived: if the created
    // collects come first, rebuild(1) just sets its mark and rebuild(2) then adds everything. From
    // then on a change to either one rebuilds the menu.
    if (which != 0 && !(m_createdLoaded && m_favoriteLoaded)) return;
    if (m_list == nullptr) return;
    // Must come before RemoveAll, while the selected row still exists. The name is kept rather
    // than the index, because added or removed collects shift the rows.
    rememberSelection(m_selection != nullptr ? m_selection->index() : -1);
    m_list->SetDelayedDestroy(false);
    m_list->RemoveAll();
    // The old index would now point into an empty list, or later to a different row.
    if (m_selection != nullptr) m_selection->setIndex(-1);
    // Fixed, created, favorite: setSection works out row numbers from this order.
    addRows(m_fixed, true);
    addRows(m_created, m_createdExpanded);
    addRows(m_favorite, m_favoriteExpanded);
    if (m_sources.refreshBadge) m_sources.refreshBadge();
    restoreSelection();
}

void MenuListItemAdapter::rememberSelection(int index) {
    MenuListItemLCE* row = rowAt(index);
    m_rememberedName = row != nullptr ? std::wstring(row->GetName().GetData()) : std::wstring();
}

void MenuListItemAdapter::restoreSelection() {
    // Nothing was selected before the rebuild, so nothing is selected after it.
    if (m_rememberedName.empty() || m_selection == nullptr) return;
    for (int i = 0; i < rowCount(); ++i) {
        if (MenuListItemLCE* row = rowAt(i); row != nullptr && row->GetName() == m_rememberedName.c_str()) {
            m_selection->select(i, true);
            return;
        }
    }
    // The remembered row is gone, for example a collect after logout, so the first page is
    // selected instead.
    m_selection->select(1, false);
}

void MenuListItemAdapter::showSection(int first, int count, bool visible) {
    for (int i = first; i < first + count; ++i)
        if (MenuListItemLCE* row = rowAt(i)) row->SetVisible(visible);
}

void MenuListItemAdapter::setSection(TNotifyUI& msg, bool created, bool expanded) {
    // The sender must be the arrow button, as the cast doesn't check its class. Its new name
    // states what the next click will do: an expanded section's button is named for hiding.
    if (auto* button = static_cast<CButtonUI*>(msg.pSender)) {
        if (created)
            button->SetName(expanded ? L"createdCollectHide" : L"createdCollectShow");
        else
            button->SetName(expanded ? L"favCollectHide" : L"favCollectShow");
        button->SetNormalImage(menu_arrows::normal(expanded));
        button->SetHotImage(menu_arrows::hot(expanded));
        button->SetPushedImage(menu_arrows::pushed(expanded));
        button->SetToolTip(expanded ? L"收起" : L"展开");
    }
    const int fixed = static_cast<int>(m_fixed.size());
    const int createdRows = static_cast<int>(m_created.size());
    if (created) {
        // The collects follow the fixed entries and the header.
        if (createdRows > 1) showSection(fixed + 1, createdRows - 1, expanded);
    } else if (m_favorite.size() > 1) {
        // With 11 fixed entries and three created collects, the created header is row 11 and its
        // collects are rows 12 to 14. The favorite header is row 15, so its collects start at 11 +
        // 4 + 1 = 16.
        showSection(fixed + createdRows + 1, static_cast<int>(m_favorite.size()) - 1, expanded);
    }
}

void MenuListItemAdapter::collapseCreatedCollects(TNotifyUI& msg) { setSection(msg, true, false); }
void MenuListItemAdapter::expandCreatedCollects(TNotifyUI& msg) { setSection(msg, true, true); }
void MenuListItemAdapter::collapseFavoriteCollects(TNotifyUI& msg) { setSection(msg, false, false); }
void MenuListItemAdapter::expandFavoriteCollects(TNotifyUI& msg) { setSection(msg, false, true); }

int MenuListItemAdapter::findRowByUrl(const std::string& address) const {
    // Titles, headers and dividers have empty addresses, so an empty search text would match the
    // first of them.
    if (m_list == nullptr || address.empty()) return -1;
    for (int i = 0; i < rowCount(); ++i)
        if (MenuListItemLCE* row = rowAt(i);
            row != nullptr && (row->url() == address || row->localUrl() == address))
            return i;
    return -1;
}

// Searches the stored entries, not the row controls, and compares only remote addresses, whereas
// findRowByUrl accepts local ones too.
bool MenuListItemAdapter::hasPageUrl(const std::string& address) const {
    for (const auto* entries : {&m_fixed, &m_created, &m_favorite})
        for (const MenuItemData& entry : *entries)
            if (entry.url == address) return true;
    return false;
}

void MenuListItemAdapter::onEditKillFocus() { logA("beginJudgeTheEditFocus\n"); }
