// A side-menu row's parts, selected and normal looks, count badge and right click.
#include "MenuListItemLCE.h"

#include <cwchar>

#include "TextUtils.h"

using namespace DuiLib;

namespace {

// Searches depth first and tests the root before its children, so the first match in tree order
// wins and a row whose own name equals a part's name would return itself. Null when nothing
// matches.
CControlUI* findIn(CControlUI* root, const wchar_t* name) {
    if (root == nullptr) return nullptr;
    if (root->GetName() == name) return root;
    // GetInterface hands back an untyped pointer, so the cast must name exactly the interface
    // asked for. A control that is no container answers null and ends this branch of the search.
    auto* container = static_cast<IContainerUI*>(root->GetInterface(L"IContainer"));
    if (container == nullptr) return nullptr;
    for (int i = 0; i < container->GetCount(); ++i)
        if (CControlUI* found = findIn(container->GetItemAt(i), name)) return found;
    return nullptr;
}

// "#AARRGGBB" read as ARGB after its first character.
DWORD colourOf(const std::wstring& text) {
    // The first character is skipped whatever it is, so "#FF999999" gives 0xFF999999. An empty
    // text or a lone "#" gives 0.
    return text.size() > 1 ? static_cast<DWORD>(std::wcstoul(text.c_str() + 1, nullptr, 16)) : 0;
}

// Three 24-pixel frames side by side in one picture, in the order setData uses them: normal, hot,
// pushed.
const wchar_t* kCreate[] = {L"file='image\\menu\\ic_menu_create.png' source='0,0,24,24'",
                            L"file='image\\menu\\ic_menu_create.png' source='24,0,48,24'",
                            L"file='image\\menu\\ic_menu_create.png' source='48,0,72,24'"};

}  // namespace

namespace menu_arrows {
// setArrow passes the section's expanded state as up, so an open section shows the up arrow and a
// closed one the down arrow.
const wchar_t* normal(bool up) {
    return up ? L"file='image\\menu\\ic_menu_up_arrow.png' source='0,0,24,24'"
              : L"file='image\\menu\\ic_menu_down_arrow.png' source='0,0,24,24'";
}
const wchar_t* hot(bool up) {
    return up ? L"file='image\\menu\\ic_menu_up_arrow.png' source='24,0,48,24'"
              : L"file='image\\menu\\ic_menu_down_arrow.png' source='24,0,48,24'";
}
const wchar_t* pushed(bool up) {
    return up ? L"file='image\\menu\\ic_menu_up_arrow.png' source='48,0,72,24'"
              : L"file='image\\menu\\ic_menu_down_arrow.png' source='48,0,72,24'";
}
}  // namespace menu_arrows

LPVOID MenuListItemLCE::GetInterface(LPCTSTR name) {
    // The pointer travels as void*, and MenuListSelection::row casts it back to MenuListItemLCE*.
    // The class has two bases, so exactly this type must be returned here for that cast to hold.
    if (std::wcscmp(name, L"MenuListItemLCE") == 0) return this;
    return CListContainerElementUI::GetInterface(name);
}

CControlUI* MenuListItemLCE::part(const wchar_t* name) const {
    return findIn(const_cast<MenuListItemLCE*>(this), name);
}

// Looks up each part by name and keeps the pointer, null where the layout lacks it, which is why
// later uses test for null. Until setData has run this, setCount does nothing.
void MenuListItemLCE::findParts() {
    m_itemText = static_cast<CLabelUI*>(part(L"itemText"));
    m_itemIcon = part(L"itemIcon");
    m_badge = static_cast<CLabelUI*>(part(L"local_music_num"));
    m_badgeContainer = part(L"local_music_num_control");
    m_tail1 = static_cast<CButtonUI*>(part(L"itemTail1"));
    m_tail2 = static_cast<CButtonUI*>(part(L"itemTail2"));
    m_gif = part(L"gifStatus");
}

void MenuListItemLCE::setArrow(CControlUI* control, bool expanded, const wchar_t* hideName,
                               const wchar_t* showName) {
    auto* button = static_cast<CButtonUI*>(control);
    if (button == nullptr) return;
    // The button's name states what the next click does: an expanded section gets the hide name, a
    // collapsed one the show name. A click handler can therefore tell the two apart by the
    // sender's name.
    button->SetName(expanded ? hideName : showName);
    button->SetNormalImage(menu_arrows::normal(expanded));
    button->SetHotImage(menu_arrows::hot(expanded));
    button->SetPushedImage(menu_arrows::pushed(expanded));
    button->SetToolTip(expanded ? L"收起" : L"展开");
    button->SetVisible(true);
}

void MenuListItemLCE::setData(const MenuItemData& data) {
    m_expanded = data.expanded;
    m_localUrl = data.localUrl;
    // This must come before the header cases below, which rename the tail buttons, because the
    // lookup goes by the layout's names.
    findParts();
    m_normalIcon = data.normalIcon;
    m_selectedIcon = data.selectedIcon;
    // An empty id leaves the name the row already has.
    if (!data.id.empty()) SetName(data.id.c_str());
    m_url = data.url;
    m_type = data.type;

    // From here on an empty field leaves its part untouched, in text, picture and visibility, so
    // setData only fills in what the entry provides.
    if (!data.text.empty() && m_itemText != nullptr) {
        m_itemText->SetText(data.text.c_str());
        m_itemText->SetVisible(true);
    }
    if (!data.normalIcon.empty() && m_itemIcon != nullptr) {
        m_itemIcon->SetBkImage(data.normalIcon.c_str());
        m_itemIcon->SetVisible(true);
    }
    if (!data.tail1Image.empty() && m_tail1 != nullptr) {
        m_tail1->SetNormalImage(data.tail1Image.c_str());
        m_tail1->SetVisible(true);
    }
    if (!data.tail2Image.empty() && m_tail2 != nullptr) {
        m_tail2->SetNormalImage(data.tail2Image.c_str());
        m_tail2->SetVisible(true);
    }
    if (!data.gifImage.empty() && m_gif != nullptr) {
        m_gif->SetBkImage(data.gifImage.c_str());
        m_gif->SetVisible(true);
    }
    if (!data.iconUrl.empty()) {
        // The picture arrives later through onImageLoaded. The icon control is made visible now,
        // so nothing has to reveal it then.
        m_image.load(this, data.iconUrl, 24, 24);
        if (m_itemIcon != nullptr) m_itemIcon->SetVisible(true);
    }

    auto asTitle = [this] {
        if (m_itemText != nullptr) {
            m_itemText->SetTextPadding({16, 0, 0, 0});
            m_itemText->SetTextColor(colourOf(m_titleColor));
        }
        // With the mouse disabled, DoEvent passes the row's mouse events to the owner, so a title
        // gets no hot look and sends no "rightclick".
        SetMouseEnabled(false);
    };
    // A header's title takes the room its buttons leave (cut short with an ellipsis when it needs more),
    // so that the buttons stay inside the menu.
    auto besideButtons = [this] {
        if (m_itemText != nullptr) m_itemText->SetAutoCalcWidth(false);
    };
    // Runs after the general fields, so for the two header types the buttons' names, pictures and
    // tooltips set here replace what the entry gave.
    switch (m_type) {
        case MenuItemData::kSectionTitle:
            asTitle();
            break;
        case MenuItemData::kCreatedHeader:
            asTitle();
            besideButtons();
            if (m_tail1 != nullptr) {
                m_tail1->SetName(L"addSongList");
                m_tail1->SetToolTip(L"新建歌单");
                m_tail1->SetNormalImage(kCreate[0]);
                m_tail1->SetHotImage(kCreate[1]);
                m_tail1->SetPushedImage(kCreate[2]);
                m_tail1->SetVisible(true);
            }
            // For the created section the first tail button adds a list and the second folds. With
            // expanded false the second is named createdCollectShow and gets the down arrow. The
            // favourites header has no add button, so its first tail folds.
            setArrow(m_tail2, m_expanded, L"createdCollectHide", L"createdCollectShow");
            break;
        case MenuItemData::kFavoriteHeader:
            asTitle();
            besideButtons();
            setArrow(m_tail1, m_expanded, L"favCollectHide", L"favCollectShow");
            break;
        case MenuItemData::kDivider:
            SetFixedHeight(12);
            SetMouseEnabled(false);
            break;
        default:
            break;
    }
    m_collectId = data.collectId;
}

void MenuListItemLCE::showSelected(bool selected) {
    // Rows without a page address, such as titles and dividers that carry none, keep their look
    // even when the selection's index lands on them.
    if (m_url.empty()) return;
    if (m_itemText != nullptr) m_itemText->SetTextColor(selected ? 0xFFFFFFFF : 0xFF4A4A4A);
    SetBkColor(selected ? kSelectedBackground : kNormalBackground);
    const std::wstring& icon = selected ? m_selectedIcon : m_normalIcon;
    // An empty icon leaves the current picture in place, so a row without icons of its own keeps
    // the logo that onImageLoaded set.
    if (m_itemIcon != nullptr && !icon.empty()) m_itemIcon->SetBkImage(icon.c_str());
    Select(selected, true);
    if (m_type == MenuItemData::kLocalMusic) setCountSelected(selected);
}

void MenuListItemLCE::setCount(int count) {
    // Leaves before the count is stored, so count() keeps its old value when a part is absent.
    if (m_badge == nullptr || m_badgeContainer == nullptr || m_itemText == nullptr) return;
    // Stored before setCountSelected is called below, which reads it to choose the badge picture.
    m_count = count;
    if (count == 0) {
        m_badge->SetVisible(false);
        m_badgeContainer->SetVisible(false);
        return;
    }
    // The badge follows the text.
    m_itemText->SetFixedWidth(0);
    // The fixed width is cleared first because EstimateSize would otherwise answer with the old
    // fixed width and not the text's own. The large bounds keep the text from being limited.
    m_itemText->SetFixedWidth(m_itemText->EstimateSize({9999, 9999}).cx);
    std::wstring text = std::to_wstring(count);
    int width = 16;
    // The badge widens with its digits: 7 gives 16, 42 gives 20, 250 gives 27, and 1000 or more
    // shows "999+" at 33.
    if (count >= 1000) {
        text = L"999+";
        width = 33;
    } else if (count >= 100) {
        width = 27;
    } else if (count >= 10) {
        width = 20;
    }
    m_badge->SetText(text.c_str());
    m_badge->SetFixedWidth(width);
    // Applies the remembered state again, since going from 9 to 10 also changes which picture is
    // needed.
    setCountSelected(m_countSelected);
    m_badge->SetVisible(true);
    m_badgeContainer->SetVisible(true);
}

void MenuListItemLCE::setCountSelected(bool selected) {
    // Remembered even when no badge is showing, so a count that arrives later gets the right
    // colours from setCount.
    m_countSelected = selected;
    if (m_count == 0 || m_badge == nullptr) return;
    const bool single = m_count < 10;
    // The selected row takes the no_select pictures with red digits, the normal row the select
    // pictures with white ones. The corner values keep the edges unstretched when the badge is
    // wider than one digit.
    if (selected) {
        m_badge->SetBkImage(single
                                ? L"file='image\\menu\\no_select_download_backcolor_single.png'"
                                : L"file='image\\menu\\no_select_download_backcolor.png' corner='5,5,10,15'");
        m_badge->SetTextColor(0xFFEE0000);
    } else {
        m_badge->SetBkImage(single ? L"file='image\\menu\\select_download_backcolor_single.png'"
                                   : L"file='image\\menu\\select_download_backcolor.png' corner='5,5,10,15'");
        m_badge->SetTextColor(0xFFFFFFFF);
    }
}

void MenuListItemLCE::onImageLoaded(const std::wstring& path, int32_t) {
    m_iconPath = path;
    // An empty path leaves the present icon, though iconPath() then reports empty.
    if (!path.empty() && m_itemIcon != nullptr) m_itemIcon->SetBkImage(path.c_str());
}

void MenuListItemLCE::PaintBkColor(HDC dc) {
    // Zero means no colour of the row's own, so the list's item colours apply.
    if (GetBkColor() == 0) {
        CListContainerElementUI::PaintBkColor(dc);
        return;
    }
    CRenderEngine::DrawColor(dc, m_rcItem, GetBkColor());
}

void MenuListItemLCE::DoEvent(TEventUI& event) {
    const bool mouseEvent = event.Type > UIEVENT__MOUSEBEGIN && event.Type < UIEVENT__MOUSEEND;
    if (!IsMouseEnabled() && mouseEvent) {
        // Forwarding keeps the list responsive over titles and dividers, for instance to the
        // scroll wheel.
        if (m_pOwner != nullptr) m_pOwner->DoEvent(event);
        return;
    }
    if (event.Type == UIEVENT_RBUTTONDOWN) {
        if (IsEnabled()) {
            if (m_pManager != nullptr) m_pManager->SendNotify(this, L"rightclick");
            Invalidate();
        }
        // The base class never sees a right press, so its own handling of it does not run. A
        // disabled row swallows the press without a notification.
        return;
    }
    // A selected row is left out of both colour changes, or passing the mouse over it would wipe
    // its accent colour.
    if (event.Type == UIEVENT_MOUSEENTER && !IsSelected()) SetBkColor(kHotBackground);
    if (event.Type == UIEVENT_MOUSELEAVE && !IsSelected()) SetBkColor(kNormalBackground);
    CListContainerElementUI::DoEvent(event);
}
