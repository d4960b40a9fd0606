// A quality row's label, member badge, check mark and hover look.
#include "QualityListItem.h"

#include <algorithm>
#include <cwchar>

using namespace DuiLib;

namespace {

// Fills a quality row and reverses its colours under the pointer. setInfo finds the parts and
// passes text, badge and mark to setContent, which can also be called by itself and then finds the
// parts on its own. DoEvent recolours the text, and the badge and check mark if they are visible,
// before the base gets the event.
constexpr DWORD kQualityAccent = 0xFFFF410F;
constexpr DWORD kQualityWhite = 0xFFFFFFFF;
constexpr DWORD kQualityNormalText = 0xFF4A4A4A;
constexpr const wchar_t* kCheckNormal = L"file='image\\chosen.png' source = '0,0,14,14'";
constexpr const wchar_t* kCheckHovered = L"file='image\\chosen.png' source = '14,0,28,14'";

CControlUI* qualityPartNamed(CControlUI* control, LPVOID name) {
    return control->GetName() == static_cast<const wchar_t*>(name) ? control : nullptr;
}

CControlUI* qualityPart(CControlUI* row, const wchar_t* name) {
    return row->FindControl(qualityPartNamed, const_cast<wchar_t*>(name), UIFIND_ALL);
}

}  // namespace

LPCTSTR QualityListItem::GetClass() const { return L"QualityListItem"; }

LPVOID QualityListItem::GetInterface(LPCTSTR name) {
    if (wcscmp(name, L"QualityListItem") == 0) return this;
    return AbsPopListItem::GetInterface(name);
}

void QualityListItem::findParts() {
    m_text = static_cast<CLabelUI*>(qualityPart(this, L"qualityText"));
    m_vip = static_cast<CLabelUI*>(qualityPart(this, L"qualityVip"));
    m_sel = qualityPart(this, L"qualitySel");
}

void QualityListItem::setInfo(const PopListItemInfo& info) {
    findParts();
    SetName(info.name.c_str());
    // A plain record is accepted too and shows no badge, as it has no such flag.
    if (const auto* quality = dynamic_cast<const QualityItemInfo*>(&info))
        setContent(quality->text, quality->memberBadge, quality->checked);
    else
        setContent(info.text, false, info.checked);
}

void QualityListItem::setContent(const std::wstring& text, bool memberBadge, bool selected) {
    // Searches again only while none of the three parts is known; one missing part alone does not
    // start a search.
    if (m_text == nullptr && m_vip == nullptr && m_sel == nullptr) findParts();
    if (m_text != nullptr) {
        m_text->SetText(text.c_str());
        m_text->SetFixedWidth(0);  // measured afresh
        // The width follows the text up to 100: an estimate of 64 stays 64, one of 130 becomes
        // 100.
        m_text->SetFixedWidth(std::min<int>(m_text->EstimateSize({100, 30}).cx, 100));
    }
    if (m_vip != nullptr) m_vip->SetVisible(memberBadge);
    if (m_sel != nullptr) m_sel->SetVisible(selected);
}

void QualityListItem::DoEvent(TEventUI& event) {
    // The two bounds are markers around the mouse events, hence the strict comparisons. This path
    // also skips AbsPopListItem's handling and the hover look below.
    if (!IsMouseEnabled() && event.Type > UIEVENT__MOUSEBEGIN && event.Type < UIEVENT__MOUSEEND) {
        // A row without mouse input leaves its events to the list.
        CListContainerElementUI::DoEvent(event);
        return;
    }
    const bool enter = event.Type == UIEVENT_MOUSEENTER;
    if (enter || event.Type == UIEVENT_MOUSELEAVE) {
        if (m_vip != nullptr && m_vip->IsVisible()) {
            // The badge swaps its two colours: white on accent at rest, accent on white under the
            // pointer.
            m_vip->SetBkColor(enter ? kQualityWhite : kQualityAccent);
            m_vip->SetTextColor(enter ? kQualityAccent : kQualityWhite);
        }
        if (m_sel != nullptr && m_sel->IsVisible()) m_sel->SetBkImage(enter ? kCheckHovered : kCheckNormal);
        if (m_text != nullptr) m_text->SetTextColor(enter ? kQualityWhite : kQualityNormalText);
    }
    AbsPopListItem::DoEvent(event);
}
