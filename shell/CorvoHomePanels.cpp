// The main window's title bar, side menu and page area: making them, laying them out, opening pages
// by name, keeping the side menu in step with the page shown, and the search suggestions.
#include <cwchar>

#include "AccountWindows.h"
#include "CMyPlaySliderUI.h"
#include "CVMusicManager.h"
#include "CVThreadPool.h"
#include "CVTracker.h"
#include "CorvoHome.h"
#include "FileLogger.h"
#include "LoginManager.h"
#include "MenuItemData.h"
#include "MenuListItemAdapter.h"
#include "MenuListItemLCE.h"
#include "MenuListSelection.h"
#include "ScaledSizes.h"
#include "ShellScale.h"
#include "SliderWindow.h"
#include "TextUtils.h"
#include "TitlePanelHelper.h"
#include "UrlCodec.h"
#include "UrlManager.h"
#include "UserSession.h"
#include "WinInternet.h"
#include "browser/CVWebControl.h"
#include "download/CVMusicDownloadManager.h"
#include "playlist/CVMusicPlaylistManager.h"
#include "views/WebViewController.h"

using namespace DuiLib;

namespace {

// One page name shared by the album, artist, list edit and search jumps. They reuse a single
// controller, so a new jump replaces the address of the one before.
constexpr const wchar_t* kCommonJump = L"CommonJump";
constexpr const wchar_t* kSetting = L"setting";
// Timer ids of the delayed suggestion checks (one per edit of the search text).
constexpr UINT_PTR kSuggestionTimerFirst = 0x5000;
// Ids run from 0x5000 to 0x5FFF; after 4096 edits the counter wraps back to 0x5000, long after
// that id's 500 ms check has fired.
constexpr UINT_PTR kSuggestionTimerCount = 0x1000;
constexpr UINT kSuggestionDelayMs = 500;

// The result is a bare pointer that openWebPage hands to m_pageMap, so a factory must give up
// ownership of what it returns.
CorvoHome::PageFactory defaultPageFactory() {
    return [](const std::wstring& name) -> CVViewController* {
        if (name == kSetting) return accountWindows().newSettingViewController();
        return new WebViewController;
    };
}

// One factory for the whole process, built on first use; setPageFactory assigns through this
// reference.
CorvoHome::PageFactory& pageFactory() {
    static CorvoHome::PageFactory factory = defaultPageFactory();
    return factory;
}

// Rows that need a logged-in user. The names must equal the ids in the side menu's table of fixed
// entries, or the row opens without asking for a login.
bool isLoginRow(const CDuiString& name) {
    return name == L"RecentPlay" || name == L"MyCollect" || name == L"BuyMusic";
}

// The task may run after finishPanels, so tasks that touch the window capture a weak pointer to
// m_alive and test it first.
void postToMain(std::function<void()> task) { runOnThread(mainThreadId(), std::move(task)); }

// A row that stands for a page (not a section's title, header or divider). Its page opens even when the
// service URL file gave it no address: the page area then shows the error page of a page that cannot be
// loaded, not a blank.
bool namesPage(const MenuListItemLCE& row) {
    switch (row.type()) {
        case MenuItemData::kPage:
        case MenuItemData::kLocalMusic:
        case MenuItemData::kCreatedCollect:
        case MenuItemData::kFavoriteCollect:
            return true;
        default:
            return false;
    }
}

}  // namespace

void CorvoHome::setPageFactory(PageFactory factory) {
    // An empty function brings the default back. Pages already in m_pageMap keep their
    // controllers; only names opened for the first time go through the new factory.
    pageFactory() = factory ? std::move(factory) : defaultPageFactory();
}

// ---- making ----

void CorvoHome::initPanels() {
    m_titlePanel = m_PaintManager.FindControl(L"titlePanel");
    m_titlePanelHelper = std::make_unique<TitlePanelHelper>(m_hWnd, m_titlePanel);

    // Without a menu control the list stays null. The adapter accepts that: it reports zero rows
    // and adds none.
    auto* list = static_cast<CListUI*>(m_menuList != nullptr ? m_menuList->GetInterface(L"List") : nullptr);
    if (list != nullptr) {
        // Removed rows are then deleted at once instead of being queued for a later cleanup by the
        // toolkit.
        list->SetDelayedDestroy(false);
        list->SetSelectedItemBkColor(0xFFFFFFFF);
        list->SetHotItemBkColor(0xFFE6E6E6);
        // The toolkit scales fixed sizes itself: the design width.
        list->SetFixedWidth(static_cast<int>(scaledSideMenuWidth() / g_scaleX));
    }
    MenuListItemAdapter::Sources sources;
    sources.createdCollects = [] { return userSession().getCreatedCollects(); };
    sources.favoriteCollects = [] { return userSession().getCollectedCollects(); };
    sources.logo = [](const std::string& id) { return userSession().getCollectLogo(id); };
    // A rebuild of the menu makes a new local music row, which has to be given its download count
    // again.
    sources.refreshBadge = [this] { onDownloadingListChanged(); };
    m_menuAdapter = std::make_unique<MenuListItemAdapter>(&m_PaintManager, list, std::move(sources));
    m_menuSelection =
        std::make_unique<MenuListSelection>(list, [this](MenuListItemLCE* row) { onMenuRowClick(row); });
    // The adapter keeps this as a bare pointer, so the selection has to outlive it; finishPanels
    // resets the adapter first.
    m_menuAdapter->setSelection(m_menuSelection.get());
}

// Null when the skin has no such control or the control isn't a play slider. Because of the
// interface check, callers can cast the result to CMyPlaySliderUI.
CControlUI* CorvoHome::findPlaySlider() {
    CControlUI* slider = m_PaintManager.FindControl(L"myslider11");
    return slider != nullptr ? static_cast<CControlUI*>(slider->GetInterface(L"MyPlaySlider")) : nullptr;
}

void CorvoHome::createSliderTip() {
    // The tip deletes itself when its window ends.
    auto* tip = new SliderWindow;
    // Made hidden: it shows only while the pointer is over the slider or the thumb is held.
    if (tip->Create(m_hWnd, L"Corvo播放进度条窗口", 0x10CF0000 & ~WS_VISIBLE, WS_EX_TOOLWINDOW) == nullptr) {
        // No window was made, so none will end and delete the object; it has to be freed here.
        delete tip;
        return;
    }
    m_sliderTip.watch(tip);
    // The query is shared by the class and captures this window, so finishPanels must clear it. It
    // answers true while the full play window or the play list is visible.
    SliderWindow::setRaisedQuery([this] {
        if (!m_playBar) return false;
        HWND full = m_playBar->getFullPlayWindowHandle();
        HWND list = m_playBar->playListWindow();
        return (full != nullptr && ::IsWindowVisible(full)) || (list != nullptr && ::IsWindowVisible(list));
    });
    if (auto* slider = static_cast<CMyPlaySliderUI*>(findPlaySlider())) slider->setTipWindow(tip);
}

void CorvoHome::finishPanels() {
    // The order matters: the adapter points to the selection, and the navigation controller was
    // given bare pointers to pages that m_pageMap owns. Each user goes before what it uses.
    m_menuAdapter.reset();
    m_menuSelection.reset();
    m_titlePanelHelper.reset();
    m_navigationController.reset();
    m_pageMap.clear();
    // Stops the checks still waiting, so that none fires for a window whose panels are gone.
    for (const auto& check : m_suggestionChecks) ::KillTimer(m_hWnd, check.first);
    m_suggestionChecks.clear();
    *m_alive = false;
    // The stored query holds a pointer to this window and would otherwise be called after the
    // window's end.
    SliderWindow::setRaisedQuery(nullptr);
}

RECT CorvoHome::pageRect(const RECT& client) const {
    // For example, a client area of 1000 x 700 at the origin with a menu of 200, a title bar of 60
    // and a play panel of 80 gives {200, 60, 999, 620}: edges, not a width and height.
    return {client.left + scaledSideMenuWidth(), client.top + scaledTitleBarHeight(), client.right - 1,
            client.bottom - scaledPlayPanelHeight()};
}

void CorvoHome::layoutPanels(const RECT& client) {
    const int width = client.right - client.left;
    const int height = client.bottom - client.top;
    // The slider keeps the width its column in the play bar gives it: wider, it would be drawn clipped,
    // with its fill and its clicks off the song's position.
    if (auto* slider = static_cast<CMyPlaySliderUI*>(findPlaySlider())) slider->updateThumbTip();
    // The toolkit takes design units and scales them itself, so pixels are divided by the scale
    // while 80 is already a design value. At scale 1.5, a height of 1200 and a panel of 120 pixels
    // give 800 - 80 - 80 = 640.
    if (m_menuList != nullptr)
        m_menuList->SetFixedHeight(
            static_cast<int>(height / g_scaleY - 80 - scaledPlayPanelHeight() / g_scaleY));
    if (HWND full = m_playBar ? m_playBar->getFullPlayWindowHandle() : nullptr) {
        // The full play window is sized to the whole client area, and this region cuts off its
        // lower strip so that the play panel stays visible. Once set, the region belongs to the
        // system and must not be deleted here.
        HRGN region = ::CreateRoundRectRgn(0, 0, width, height - scaledPlayPanelHeight(), 0, 0);
        ::InvalidateRect(full, nullptr, FALSE);
        ::SetWindowRgn(full, region, TRUE);
        // The window is placed by screen coordinates, so the client area's corner is converted
        // first.
        POINT origin{0, 0};
        ::ClientToScreen(m_hWnd, &origin);
        ::MoveWindow(full, origin.x, origin.y, width, height, TRUE);
    }
    if (m_navigationController) {
        if (m_debugLogEnabled)
            logA(("CorvoHome::OnSize:" + std::to_string(client.left) + "," + std::to_string(client.top) +
                  "," + std::to_string(client.right) + "," + std::to_string(client.bottom))
                     .c_str());
        // The same four edges as pageRect gives for a client area that starts at 0,0; a change to
        // one must be made in the other.
        m_navigationController->move(scaledSideMenuWidth(), scaledTitleBarHeight(), width - 1,
                                     height - scaledPlayPanelHeight());
    }
}

void CorvoHome::checkConnection() {
    DWORD connection = 0;
    // This tells only whether the system has a network connection, not whether the service
    // answers. The flags written to the first argument aren't used.
    m_online = InternetGetConnectedState(&connection, 0) != 0;
    if (m_online)
        accountWindows().requestHotWords();
    else if (m_titlePanelHelper)
        m_titlePanelHelper->showHotSearchHint(false);
}

void CorvoHome::onAnimationEnd(int kind) {
    // The busy mark is cleared for every kind, also one that neither branch below handles.
    if (m_playBar) m_playBar->setFullPlayBusy(false);
    if (kind == 2) {
        if (m_playBar) m_playBar->setBackgroundColor(0xFFF2F2F2);
        if (m_mainBody != nullptr) m_mainBody->SetBkImage(L"image\\pureTrans.png");
    } else if (kind == 1) {
        auto* slider = static_cast<CMyPlaySliderUI*>(findPlaySlider());
        // The tip can be missing when createSliderTip failed. Otherwise it is brought to the top
        // of the window order without being moved, resized or activated.
        if (slider != nullptr && slider->tipWindow() != nullptr) {
            slider->updateThumbTip();
            ::SetWindowPos(slider->tipWindowHandle(), HWND_TOP, 0, 0, 0, 0,
                           SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
        }
    }
}

// ---- pages ----

void CorvoHome::initViewController() {
    // A second call keeps the existing controller and its history.
    if (m_navigationController) return;
    m_navigationController = std::make_unique<CVNavigationController>();
    m_navigationController->addDelegate(this);
    RECT client{};
    ::GetClientRect(m_hWnd, &client);
    const RECT r = pageRect(client);
    if (m_debugLogEnabled)
        logA(("CorvoHome::initViewController:" + std::to_string(r.left) + "," + std::to_string(r.top) + "," +
              std::to_string(r.right) + "," + std::to_string(r.bottom))
                 .c_str());
    m_navigationController->create(m_hWnd, r.left, r.top, r.right, r.bottom);
}

// Only looks up and never creates: null means that the name hasn't been opened yet.
CVViewController* CorvoHome::page(const std::wstring& name) const {
    const auto it = m_pageMap.find(name);
    return it != m_pageMap.end() ? it->second.get() : nullptr;
}

void CorvoHome::openWebPage(const std::wstring& name, const std::string& url, const std::string& localUrl) {
    CVViewController* controller = page(name);
    if (controller == nullptr) {
        // The first opening of a name makes its controller; later ones reuse it with new
        // parameters. A factory that returns null leaves the shown page as it is.
        controller = pageFactory()(name);
        if (controller == nullptr) return;
        // The map owns the page until finishPanels. Posted tasks and the navigation controller
        // rely on that when they keep bare pointers.
        m_pageMap[name].reset(controller);
        if (name != kCommonJump)
            if (auto* web = dynamic_cast<WebViewController*>(controller)) web->setSinglePage(true);
    }
    CVViewController::Params params;
    // The shared jump page moves between unrelated addresses, so each opening carries this mark;
    // pages with a name of their own go without it.
    if (name == kCommonJump) params[L"reset"] = L"1";
    if (!localUrl.empty()) params[L"local_url"] = utf8ToWString(localUrl);
    // Set even when the address is empty, whereas local_url is left out in that case.
    params[L"url"] = utf8ToWString(url);
    // The parameters go in before the push, so the page already has its address when the
    // navigation controller receives it.
    controller->setParams(std::move(params));
    if (m_navigationController) m_navigationController->pushViewController(controller);
}

void CorvoHome::openWebPage(const std::string& name, const std::string& url, const std::string& localUrl) {
    openWebPage(utf8ToWString(name), url, localUrl);
}

void CorvoHome::openAlbumPage(const std::string& albumId) {
    openCommonJump(UrlManager::GetInstance()->getUrl("ALBUM", true) + albumId);
}

void CorvoHome::openArtistPage(const std::string& artistId) {
    openCommonJump(UrlManager::GetInstance()->getUrl("ARTIST", true) + artistId);
}

void CorvoHome::openListEditPage(const std::string& collectId) {
    openCommonJump(UrlManager::GetInstance()->getUrl("LISTEDIT", true) + collectId);
}

void CorvoHome::openSearchPage(const std::wstring& keyword) {
    // Encoded, so that "R&B" or "#1" stay one keyword.
    openCommonJump(UrlManager::GetInstance()->getUrl("SEARCH", true) + urlEncode(wstringToUtf8(keyword)));
}

void CorvoHome::openCommonJump(const std::string& url) { openWebPage(kCommonJump, url, std::string()); }

void CorvoHome::goBack() {
    if (m_navigationController) m_navigationController->goBack();
}

void CorvoHome::goForward() {
    if (m_navigationController) m_navigationController->goForward();
}

// The click is tracked only when the caller asks for it, so a refresh that didn't come from the
// button can pass false.
void CorvoHome::refreshCurrentPage(bool report) {
    CVViewController* current =
        m_navigationController ? m_navigationController->currentViewController() : nullptr;
    if (current == nullptr) return;
    current->reload();
    if (report)
        CVTracker::getInstance()->trackButtonClick("titlePanel", "refreshBtn",
                                                   {{"url", wstringToUtf8(current->getUrl())}});
}

// Null until the settings page has been opened once, so callers must check before comparing or
// using it.
CVViewController* CorvoHome::getSettingViewController() { return page(kSetting); }

void CorvoHome::onMenuRowClick(MenuListItemLCE* row) {
    if (row == nullptr) return;
    const CDuiString name = row->GetName();
    if (isLoginRow(name)) {
        LoginManager* login = LoginManager::getInstance();
        // The login state is read again after this call, because it can return with the user still
        // logged out. The page opens within the same click only if the login is complete by then.
        if (!login->isLogin()) login->showLogin(nullptr, false);
        if (!login->isLogin() || (row->url().empty() && !namesPage(*row))) return;
    } else if (row->url().empty() && !namesPage(*row)) {
        // Titles, headers and dividers have no address and name no page, so a click on them does
        // nothing.
        return;
    }
    // The row's name becomes the page's name, so each collect gets its own controller: the row
    // COLLECT_ITEM_42 opens the page COLLECT_ITEM_42.
    openWebPage(name.GetData(), row->url(), row->localUrl());
}

void CorvoHome::onMenuRowRightClick(TNotifyUI& msg) {
    auto* row = msg.pSender != nullptr
                    ? static_cast<MenuListItemLCE*>(msg.pSender->GetInterface(L"MenuListItemLCE"))
                    : nullptr;
    // A click on another control leaves the remembered id and type as they were.
    if (row == nullptr) return;
    m_rightClickedRowId = row->collectId();
    m_rightClickedRowType = row->type();
    // The collect rows (types 4 and 6) open their menu; its choice comes back to the side menu's menus.
    onSideMenuRightClick(m_rightClickedRowId, m_rightClickedRowType);
}

// True means that the address belongs to a menu entry and its row will be selected; false means
// that the change was only tracked.
bool CorvoHome::onPageUrlChanged(const std::string& url) {
    if (!m_menuAdapter) return false;
    if (m_menuAdapter->hasPageUrl(url)) {
        // The flag covers two cases: it no longer exists, or it still exists but finishPanels has
        // set it to false.
        std::weak_ptr<bool> alive = m_alive;
        postToMain([this, alive, url] {
            if (alive.lock() && *alive.lock() && m_menuSelection) m_menuSelection->selectByUrl(url);
        });
        return true;
    }
    CVTracker::getInstance()->trackPageAppear(url, "h5.href", "", "", "");
    return false;
}

void CorvoHome::syncMenuWith(CVViewController* shown) {
    if (!m_menuAdapter || !m_menuSelection) return;
    // A jump page stands for no menu row, so the old highlight is removed first. The search below
    // can still select a row if the jump's address equals that row's.
    if (CVViewController* jump = page(kCommonJump); jump != nullptr && jump == shown)
        m_menuSelection->clear();
    // With no page shown the address is empty, which findRowByUrl answers with -1.
    const int index =
        m_menuAdapter->findRowByUrl(shown != nullptr ? wstringToUtf8(shown->getUrl()) : std::string());
    if (index == -1) return;
    m_menuSelection->select(index, true);
    if (m_titlePanelHelper && m_navigationController)
        m_titlePanelHelper->setNavigationEnabled(m_navigationController->canGoBack(),
                                                 m_navigationController->canGoForward());
}

void CorvoHome::onNavigationChanged(CVViewController* shown, std::string action) {
    std::weak_ptr<bool> alive = m_alive;
    postToMain([this, alive, shown] {
        // Pages live as long as the window, so the page is still there while the window is.
        if (auto flag = alive.lock(); flag && *flag) syncMenuWith(shown);
    });
    const bool history = action == "go_back" || action == "go_forward";
    const bool settings = shown != nullptr && shown == getSettingViewController();
    // History wins over settings: going back to the settings page is tracked as nav.history,
    // though its last argument is still "setting".
    const std::string item = history ? "nav.history" : settings ? "nav.settings" : "tab.item";
    CVTracker::getInstance()->trackPageAppear(m_menuSelection ? m_menuSelection->currentUrl() : std::string(),
                                              item, "homerecommend", "homerecommend",
                                              settings ? "setting" : "");
}

// ---- search suggestions ----

void CorvoHome::onSearchTextChanged() {
    if (!m_titlePanelHelper) return;
    const std::wstring text = m_titlePanelHelper->getSearchText();
    // Stored before the empty check, so a cleared field also clears the keyword kept by the
    // account windows.
    accountWindows().setKeyword(text);
    // No check is started for empty text. Those still waiting from earlier edits find a different
    // text when they fire and ask nothing.
    if (text.empty()) {
        m_titlePanelHelper->setClearButtonVisible(false);
        accountWindows().notifyWindow();
        return;
    }
    m_titlePanelHelper->setClearButtonVisible(true);
    // A delayed check of its own per edit: only the one whose text is still current asks.
    const UINT_PTR id = kSuggestionTimerFirst + (m_nextSuggestionTimer++ % kSuggestionTimerCount);
    m_suggestionChecks[id] = text;
    ::SetTimer(m_hWnd, id, kSuggestionDelayMs, nullptr);
}

bool CorvoHome::handleSuggestionTimer(UINT_PTR id) {
    const auto it = m_suggestionChecks.find(id);
    // False tells the caller that the timer isn't one of these checks and is still to be handled.
    if (it == m_suggestionChecks.end()) return false;
    ::KillTimer(m_hWnd, id);
    // Copied because the erase below destroys the stored text. The timer has to be killed as well,
    // since a window timer repeats until then.
    const std::wstring text = it->second;
    m_suggestionChecks.erase(it);
    // Typing "a" and then "ab" within 500 ms starts two checks: the first finds "ab" in the field
    // and does nothing, the second asks for "ab".
    if (m_titlePanelHelper && m_titlePanelHelper->getSearchText() == text)
        accountWindows().requestSuggestions(wstringToUtf8(text));
    return true;
}

// ---- user centre and downloads ----

void CorvoHome::onCreatedCollectsChanged(int, std::string) {
    if (m_menuAdapter) m_menuAdapter->initCreateCollectDatas(m_createdCollectsExpanded, -1, std::string());
}

void CorvoHome::onCollectFavoriteChanged(int change, std::string) {
    // The change code is passed on because the adapter drops the current selection when it is 2.
    if (m_menuAdapter)
        m_menuAdapter->initCreateFavCollectDatas(m_favoriteCollectsExpanded, change, std::string());
}

void CorvoHome::onUserIdChanged(int, std::string) {
    if (CVMusicPlaylistManager* playlists = CVMusicPlaylistManager::shared()) playlists->refreshAllLists();
}

// Searches by type, not by position; null before the menu has been built.
MenuListItemLCE* CorvoHome::findLocalMusicRow() {
    if (!m_menuAdapter) return nullptr;
    for (int i = 0; i < m_menuAdapter->rowCount(); ++i)
        if (MenuListItemLCE* row = m_menuAdapter->rowAt(i);
            row != nullptr && row->type() == MenuItemData::kLocalMusic)
            return row;
    return nullptr;
}

void CorvoHome::onDownloadingListChanged() {
    std::weak_ptr<bool> alive = m_alive;
    postToMain([this, alive] {
        if (auto flag = alive.lock(); !flag || !*flag) return;
        // Looked up inside the task, because a rebuild may have replaced the rows since it was
        // posted and a pointer taken earlier would be dead.
        MenuListItemLCE* row = findLocalMusicRow();
        if (row == nullptr) return;
        row->setCount(static_cast<int>(CVMusicManager::sharedDownloadManager()->getDownloadTasks().size()));
    });
}
