// One row of the sound-effect window: a preset's icon, its name and, on the chosen preset, a check mark.
// Hovering paints it in the accent colour with white text and the highlighted icon.
#pragma once

#include <string>

#include "DuiLib.h"

class EffectPopListItem : public DuiLib::CListContainerElementUI {
public:
    static constexpr DWORD kGrey = 0xFF4A4A4A;
    static constexpr DWORD kWhite = 0xFFFFFFFF;
    static constexpr DWORD kAccent = 0xFFFF410F;

    DuiLib::LPCTSTR GetClass() const override;
    DuiLib::LPVOID GetInterface(DuiLib::LPCTSTR name) override;
    void DoEvent(DuiLib::TEventUI& event) override;
    // The colour the row took from the pointer (DoEvent) wins over the list's selected colour, so that
    // the row clicked keeps its hover look, white text on the highlight, until the pointer leaves.
    void PaintBkColor(HDC dc) override;

    // Fills the row for the preset of its tag; current: the stored preset, which gets the check mark.
    void setPreset(int preset, int current);
    int preset() const { return m_preset; }
    // The row's look when it stops being the chosen one.
    void showUnselected();

    // The icon attribute of a preset, normal or highlighted; empty outside 0..11.
    static std::wstring presetIcon(int index, bool highlighted);

    DuiLib::CLabelUI* text() const { return m_text; }
    DuiLib::CControlUI* logo() const { return m_logo; }
    DuiLib::CControlUI* tailLogo() const { return m_tailLogo; }

private:
    void bind();

    int m_preset = -1;
    DuiLib::CLabelUI* m_text = nullptr;
    DuiLib::CControlUI* m_logo = nullptr;
    DuiLib::CControlUI* m_tailLogo = nullptr;
};
