// A row of the quality list: the quality's label, a member badge for qualities that need a membership,
// and a check mark on the quality that plays now. Hovering inverts the badge and whitens the label.
#pragma once

#include <string>

#include "AbsPopListItem.h"

class QualityListItem : public AbsPopListItem {
public:
    const wchar_t* GetClass() const override;
    void* GetInterface(const wchar_t* name) override;
    void DoEvent(DuiLib::TEventUI& event) override;

    // A QualityItemInfo gives the id, label, badge and check mark; another record only its name, text
    // and checked flag.
    void setInfo(const PopListItemInfo& info) override;
    void setContent(const std::wstring& text, bool memberBadge, bool selected);

    DuiLib::CLabelUI* qualityText() const { return m_text; }
    DuiLib::CLabelUI* qualityVip() const { return m_vip; }
    DuiLib::CControlUI* qualitySel() const { return m_sel; }

private:
    void findParts();

    DuiLib::CLabelUI* m_text = nullptr;
    DuiLib::CLabelUI* m_vip = nullptr;
    DuiLib::CControlUI* m_sel = nullptr;
};
