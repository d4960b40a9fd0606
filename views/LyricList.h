// The full-screen player's scrolling lyric: one row a line, the current line's sung part in the
// highlight colour and scrolled to the middle, its translation darker than the others; the user may
// drag the list. Also the desktop lyric's vertical layout, which only carries a class name of its own.
#pragma once

#include <memory>

#include "DuiLib.h"
#include "lyric/Lyric.h"

class LyricLabel;

class LyricVerticalLayout : public DuiLib::CVerticalLayoutUI {
public:
    DuiLib::LPCTSTR GetClass() const override { return L"LyricVerticalLayout"; }
    DuiLib::LPVOID GetInterface(DuiLib::LPCTSTR name) override;
};

class LyricList : public DuiLib::CListUI {
public:
    static constexpr const wchar_t* kRowSkin = L"xml\\full_play_window_lyric_list_item.xml";
    static constexpr DWORD kSungColor = 0xFFFF410F;
    static constexpr DWORD kNormalColor = 0xFF999999;
    static constexpr DWORD kCurrentTranslationColor = 0xFF4A4A4A;
    static constexpr int kDragStep = 8;

    LyricList();
    ~LyricList() override;
    DuiLib::LPCTSTR GetClass() const override { return L"LyricList"; }
    DuiLib::LPVOID GetInterface(DuiLib::LPCTSTR name) override;
    void DoEvent(DuiLib::TEventUI& event) override;

    // Shows the lyric (owned from now on; null empties the list).
    void setLyric(std::unique_ptr<Lyric> lyric);
    // Follows the play position.
    void onPlayPosition(int timeMs);
    // The row of a line; null when the row skin cannot be built.
    DuiLib::CControlUI* createRow(LyricLine* line);

    const Lyric* lyric() const { return m_lyric.get(); }
    int currentIndex() const { return m_currentIndex; }
    int rowHeight() const { return m_rowHeight; }
    LyricLabel* lyricLabelAt(int row) const;
    DuiLib::CLabelUI* translationLabelAt(int row) const;

private:
    class RowFactory : public DuiLib::IDialogBuilderCallback {
    public:
        DuiLib::CControlUI* CreateControl(DuiLib::LPCTSTR className) override;
    };

    std::unique_ptr<Lyric> m_lyric;
    int m_currentIndex = 0;
    int m_rowHeight = 40;
    int m_lastDragY = 0;
    bool m_captured = false;
    RowFactory m_rowFactory;
};

// How a lyric label shows the sung width w of a text (its own for null): a text wider than the label is
// left-aligned and slides left once w passes the hidden part (at most by the hidden part); a text that
// fits is centred and w grows by half the free width. Answers the highlight width to set.
int fitLyricLabel(LyricLabel* label, float sungWidth, const wchar_t* text = nullptr);
