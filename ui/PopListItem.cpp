// The plain pop-list row: icon, text and tail logo, hover, and the user's lists as its sub-menu.
#include "PopListItem.h"

#include <cwchar>

#include "AbstractPopListWindow.h"
#include "CVImage.h"
#include "CVThreadPool.h"
#include "TextUtils.h"
#include "UserSession.h"

using namespace DuiLib;

namespace {

// Fills a pop-list row from its record, changes its colours and icon as the pointer comes and
// goes, and opens the user's lists beside it. setInfo looks up the skin's parts, and the other
// methods work on those pointers, which are null where the skin lacks a part. A downloaded icon
// takes a longer path: the loader reports to onImageLoaded, which posts showIcon to the main
// thread through a weak handle on m_self. The shown text picks the hover picture, while the
// control's name decides whether a sub-menu opens.
constexpr DWORD kNormalText = 0xFF4A4A4A;
constexpr DWORD kHoveredText = 0xFFFFFFFF;
constexpr const wchar_t* kAddToList = L"添加到歌单";
constexpr const wchar_t* kDownload = L"image\\popwindow\\popwindow_download_normal.png";
constexpr const wchar_t* kDownloadNormal =
    L"file='image\\popwindow\\popwindow_download_normal.png' source='0,0,24,24'";
constexpr const wchar_t* kDownloadHovered =
    L"file='image\\popwindow\\popwindow_download_normal.png' source='24,0,48,24'";
constexpr const wchar_t* kDownloadedNormal =
    L"file='image\\popwindow\\popwindow_download_ok_normal.png' source = '0,0,24,24'";
constexpr const wchar_t* kDownloadedHovered =
    L"file='image\\popwindow\\popwindow_download_ok_normal.png' source = '24,0,48,24'";
constexpr const wchar_t* kMoreNormal = L"file='image\\popwindow\\popwindow_more.png' source='0,0,16,16'";
constexpr const wchar_t* kMoreHovered = L"file='image\\popwindow\\popwindow_more.png' source='16,0,32,16'";
constexpr RECT kTailPadding{-3, 7, 5, 0};

struct IconByText {
    const wchar_t* text;
    const wchar_t* file;
};

// Looked up by the exact shown text, so a label changed in a record but not here loses its hover
// picture. Both download labels carry kDownload itself, because updateIcon recognises them by that
// pointer.
const IconByText kIcons[] = {
    {L"播放", L"image\\popwindow\\popwindow_play_normal.png"},
    {L"漫游相似歌曲", L"image\\popwindow\\popwindow_roam_normal.png"},
    {L"下载", kDownload},
    {L"下载全部", kDownload},
    {L"从列表中删除", L"image\\popwindow\\popwindow_remove_normal.png"},
    {kAddToList, L"image\\popwindow\\popwindow_addto_collect_normal.png"},
    {L"评论", L"image\\popwindow\\popwindow_comment_normal.png"},
    {L"清空列表", L"image\\popwindow\\popwindow_clear_all.png"},
    {L"显示主窗口", L"image\\desktoplyric\\showMainWindow.png"},
    {L"退出鸣鹊", L"image\\desktoplyric\\showExit.png"},
};

// Callback for FindControl: null means "not this one" and lets the search go on.
CControlUI* byName(CControlUI* control, LPVOID name) {
    return control->GetName() == static_cast<const wchar_t*>(name) ? control : nullptr;
}

CControlUI* findPart(CControlUI* row, const wchar_t* name) {
    return row->FindControl(byName, const_cast<wchar_t*>(name), UIFIND_ALL);
}

// A picture holds two 24 x 24 cells side by side, normal then hovered. cell(kDownload, true) ends
// in source='24,0,48,24' and must stay letter for letter equal to kDownloadHovered, since
// updateIcon compares the two.
std::wstring cell(const wchar_t* file, bool hovered) {
    return std::wstring(L"file='") + file + (hovered ? L"' source='24,0,48,24'" : L"' source='0,0,24,24'");
}

}  // namespace

// The shared cell holds the row's address. Posted steps refer weakly to the cell, not to the row,
// and so can tell that the row has gone.
PopListItem::PopListItem() : m_self(std::make_shared<PopListItem*>(this)) {}

PopListItem::~PopListItem() {
    *m_self = nullptr;
    // Destroying the loader cancels its fetch: nothing reaches this row any more.
    m_loader.reset();
}

LPCTSTR PopListItem::GetClass() const { return L"PopListItem"; }

LPVOID PopListItem::GetInterface(LPCTSTR name) {
    if (wcscmp(name, L"PopListItem") == 0) return this;
    return AbsPopListItem::GetInterface(name);
}

// Parts are switched on here but not off, so the skin's own visibility stands for whatever the
// record leaves out. With both an image and a logoUrl, the image shows until the download replaces
// it.
void PopListItem::setInfo(const PopListItemInfo& info) {
    m_itemText = static_cast<CLabelUI*>(findPart(this, L"itemText"));
    m_logo = findPart(this, L"logo");
    m_tailLogo = findPart(this, L"tailLogo");
    if (info.checked && m_tailLogo != nullptr) m_tailLogo->SetVisible(true);
    if (m_itemText != nullptr) m_itemText->SetText(info.text.c_str());
    // Comes after the check mark step on purpose: on this row the tail logo becomes the 16 x 16
    // arrow, marked or not.
    if (info.text == kAddToList && m_tailLogo != nullptr) {
        m_tailLogo->SetFixedWidth(16);
        m_tailLogo->SetFixedHeight(16);
        m_tailLogo->SetPadding(kTailPadding);
        m_tailLogo->SetBkImage(kMoreNormal);
        m_tailLogo->SetVisible(true);
    }
    if (!info.image.empty() && m_logo != nullptr) {
        m_logo->SetBkImage(info.image.c_str());
        m_logo->SetVisible(true);
    }
    if (!info.logoUrl.empty() && m_logo != nullptr) {
        m_logo->SetVisible(true);
        // Ends an earlier fetch for this row before the next one starts.
        m_loader.reset();
        m_loader = std::make_unique<CVImage>();
        m_loader->load(this, info.logoUrl, 24, 24);
    }
    SetName(info.name.c_str());
    // The pointer is kept, not the text, so the class name must outlive the row.
    m_subMenuClass = info.subMenuClass;
    hasSubMenu = m_subMenuClass != nullptr && *m_subMenuClass != L'\0';
}

void PopListItem::onImageLoaded(const std::wstring& path, int32_t) {
    // The loader reports while the row lives (destroying the row cancels it); the row itself is touched
    // only by the posted step, which may run after the list has gone: it holds a weak reference.
    std::weak_ptr<PopListItem*> self = m_self;
    // The picture may be reported from the image cache's worker; the row is touched on the main thread.
    runOnThread(mainThreadId(), [self, path] {
        // The lock fails once the cell is released; the null test covers a cell that something
        // still holds after the destructor has emptied it.
        std::shared_ptr<PopListItem*> alive = self.lock();
        if (!alive || *alive == nullptr) return;
        (*alive)->showIcon(path);
    });
}

// An empty path leaves the current picture in place. The loader goes either way, as its one fetch
// is over.
void PopListItem::showIcon(const std::wstring& path) {
    m_iconPath = path;
    if (!path.empty() && m_logo != nullptr) m_logo->SetBkImage(path.c_str());
    m_loader.reset();
}

// Rows whose text is not in kIcons, such as the user's own lists, keep their picture in both
// states.
void PopListItem::updateIcon(bool hovered) {
    if (m_logo == nullptr || !m_logo->IsVisible() || m_itemText == nullptr) return;
    const CDuiString text = m_itemText->GetText();
    for (const IconByText& icon : kIcons) {
        if (text != icon.text) continue;
        if (icon.file == kDownload) {
            const std::wstring shown = m_logo->GetBkImage();
            // Only the two exact descriptors count as "not downloaded", so such a row must start
            // with kDownloadNormal as written. On entering, cell() sets the text of
            // kDownloadHovered, which the next leave recognises again; any other picture is taken
            // for the downloaded one.
            if (shown != kDownloadNormal && shown != kDownloadHovered) {
                // A song already on the computer keeps the downloaded picture.
                m_logo->SetBkImage(hovered ? kDownloadedHovered : kDownloadedNormal);
                return;
            }
        }
        m_logo->SetBkImage(cell(icon.file, hovered).c_str());
        if (icon.text == kAddToList && m_tailLogo != nullptr && m_tailLogo->IsVisible()) {
            m_tailLogo->SetPadding(kTailPadding);
            m_tailLogo->SetBkImage(hovered ? kMoreHovered : kMoreNormal);
        }
        return;
    }
}

void PopListItem::DoEvent(TEventUI& event) {
    if (event.Type == UIEVENT_MOUSELEAVE) {
        if (m_itemText != nullptr) m_itemText->SetTextColor(kNormalText);
        updateIcon(false);
    } else if (event.Type == UIEVENT_MOUSEENTER) {
        if (m_itemText != nullptr) m_itemText->SetTextColor(kHoveredText);
        updateIcon(true);
    }
    AbsPopListItem::DoEvent(event);
}

AbstractPopListWindow* PopListItem::openSubMenu(HWND parentWindow) {
    if (GetName() != L"AddSongToUserCollect") return nullptr;
    std::vector<PopListItemInfo> records;
    for (const CreatedCollect& collect : userSession().getCreatedCollects())
        records.emplace_back(L"COLLECT_" + utf8ToWString(collect.id), utf8ToWString(collect.name), L"",
                             collect.logoUrl, nullptr);
    // Pointers are taken after records is complete, because growing the vector would move its
    // elements.
    std::vector<PopListItemInfo*> items;
    for (PopListItemInfo& record : records) items.push_back(&record);
    // In the parent window's client coordinates, 3 pixels to the right of the row and level with
    // its top: a row ending at x = 200 gives 203, which is then turned into screen coordinates.
    POINT point{GetPos().right + 3, GetPos().top};
    ::ClientToScreen(parentWindow, &point);
    AbstractPopListWindow* sub =
        showPopList(m_subMenuClass, items, point.x, point.y, 3, parentWindow, true, -1);
    if (sub == nullptr) return nullptr;
    sub->setOptions(nullptr, false, true);
    ::SetWindowPos(sub->GetHWND(), HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    return sub;
}
