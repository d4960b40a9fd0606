// A sound-effect row's icon, name, check mark and hover look.
#include "EffectPopListItem.h"

#include <cwchar>

#include "ControlLookup.h"
#include "effect/ReverbPreset.h"

using namespace DuiLib;

namespace {

// Both marks share one picture: x 0 to 16 holds the normal mark, x 16 to 32 the one shown on the
// accent background.
const wchar_t* const kChecked = L"file='image\\effect\\selected.png' source='0,0,16,16'";
const wchar_t* const kCheckedHot = L"file='image\\effect\\selected.png' source='16,0,32,16'";

}  // namespace

LPCTSTR EffectPopListItem::GetClass() const { return L"EffectItem"; }

// The row answers to its own class name first; other names go to the base, so lookups of the row
// as a list element keep working.
LPVOID EffectPopListItem::GetInterface(LPCTSTR name) {
    if (std::wcscmp(name, L"EffectItem") == 0) return this;
    return CListContainerElementUI::GetInterface(name);
}

// The range is checked before the cast, as -1, the value of m_preset before setPreset, would turn
// into a huge index.
std::wstring EffectPopListItem::presetIcon(int index, bool highlighted) {
    if (index < 0 || index >= static_cast<int>(kReverbPresetCount)) return std::wstring();
    return reverbPresets()[static_cast<size_t>(index)].iconAttribute(highlighted);
}

void EffectPopListItem::bind() {
    m_text = dynamic_cast<CLabelUI*>(findSubControl(this, L"itemText"));
    m_logo = findSubControl(this, L"logo");
    m_tailLogo = findSubControl(this, L"tailLogo");
}

// The preset number is read from the row's tag, so the tag must be set before this call. The child
// controls are looked up here as well; until then the other methods find null pointers and skip
// them.
void EffectPopListItem::setPreset(int, int current) {
    m_preset = static_cast<int>(GetTag());
    bind();
    if (m_text != nullptr && m_preset >= 0 && m_preset < static_cast<int>(kReverbPresetCount))
        m_text->SetText(reverbPresets()[static_cast<size_t>(m_preset)].displayName);
    // This only turns the mark on. Taking it off the row that was chosen before is the work of
    // showUnselected.
    if (m_preset == current && m_tailLogo != nullptr) {
        m_tailLogo->SetBkImage(kChecked);
        m_tailLogo->SetVisible(true);
    }
    if (m_logo != nullptr) m_logo->SetBkImage(presetIcon(m_preset, false).c_str());
}

void EffectPopListItem::showUnselected() {
    if (m_tailLogo != nullptr) m_tailLogo->SetVisible(false);
    if (m_text != nullptr) m_text->SetTextColor(kGrey);
    if (m_logo != nullptr) m_logo->SetBkImage(presetIcon(m_preset, false).c_str());
}

void EffectPopListItem::DoEvent(TEventUI& event) {
    if (event.Type == UIEVENT_MOUSELEAVE) {
        if (m_text != nullptr) m_text->SetTextColor(kGrey);
        if (IsSelected() && m_tailLogo != nullptr) {
            m_tailLogo->SetBkImage(kChecked);
            m_tailLogo->SetVisible(true);
        }
        // White is a colour of its own, not "none" (0), so PaintBkColor still draws it over the
        // list's selected colour once the pointer has left.
        SetBkColor(kWhite);
        if (m_logo != nullptr) m_logo->SetBkImage(presetIcon(m_preset, false).c_str());
    } else if (event.Type == UIEVENT_MOUSEENTER) {
        if (IsSelected() && m_tailLogo != nullptr) {
            m_tailLogo->SetBkImage(kCheckedHot);
            m_tailLogo->SetVisible(true);
        }
        SetBkColor(kAccent);
        if (m_logo != nullptr) m_logo->SetBkImage(presetIcon(m_preset, true).c_str());
        if (m_text != nullptr) m_text->SetTextColor(kWhite);
    }
    CListContainerElementUI::DoEvent(event);
}

// A background of 0 means the row has no colour of its own yet; then, or when it is disabled, the
// list's colours apply.
void EffectPopListItem::PaintBkColor(HDC dc) {
    if (IsEnabled() && GetBkColor() != 0)
        CRenderEngine::DrawColor(dc, m_rcItem, GetBkColor());
    else
        CListContainerElementUI::PaintBkColor(dc);
}
