// The scrolling lyric list: rows built per line, the sung part, following the play position, dragging.
#include "LyricList.h"

#include <algorithm>
#include <cwchar>
#include <cwctype>

#include "LyricLabel.h"
#include "TextUtils.h"

using namespace DuiLib;

namespace {

// The loop stops at the end of the shorter text, so the last comparison is true only when both
// ended together: "LyricLab" against "LyricLabel" compares 0 with 'e' and fails.
bool isLyricClass(LPCTSTR a, LPCTSTR b) {
    for (; *a != 0 && *b != 0; ++a, ++b)
        if (std::towlower(*a) != std::towlower(*b)) return false;
    return *a == *b;
}

}  // namespace

LPVOID LyricVerticalLayout::GetInterface(LPCTSTR name) {
    if (std::wcscmp(name, L"LyricVerticalLayout") == 0) return this;
    return CContainerUI::GetInterface(name);
}

CControlUI* LyricList::RowFactory::CreateControl(LPCTSTR className) {
    if (isLyricClass(className, L"LyricLabel")) return new LyricLabel;
    return nullptr;
}

LyricList::LyricList() = default;
LyricList::~LyricList() = default;

// The pointer goes out as void*, so a caller that asks for "LyricList" must cast it back to
// LyricList itself and not to one of its bases.
LPVOID LyricList::GetInterface(LPCTSTR name) {
    if (std::wcscmp(name, L"LyricList") == 0) return this;
    return CListUI::GetInterface(name);
}

// Null when the row is not a container, the list has no paint manager yet, or the row holds no
// LyricLabel under that name, so callers test the answer.
LyricLabel* LyricList::lyricLabelAt(int row) const {
    auto* container = dynamic_cast<CContainerUI*>(GetItemAt(row));
    if (container == nullptr || m_pManager == nullptr) return nullptr;
    return dynamic_cast<LyricLabel*>(m_pManager->FindSubControlByName(container, L"lyric_label"));
}

CLabelUI* LyricList::translationLabelAt(int row) const {
    auto* container = dynamic_cast<CContainerUI*>(GetItemAt(row));
    if (container == nullptr || m_pManager == nullptr) return nullptr;
    return dynamic_cast<CLabelUI*>(m_pManager->FindSubControlByName(container, L"translated_label"));
}

// Rows are added in line order because onPlayPosition uses a line's index as its row's index.
void LyricList::setLyric(std::unique_ptr<Lyric> lyric) {
    if (lyric.get() != m_lyric.get()) m_lyric = std::move(lyric);
    RemoveAll();
    m_currentIndex = 0;
    SetScrollPos({0, 0});
    if (m_lyric == nullptr || m_lyric->lineCount() == 0) return;
    for (LyricLine* line : m_lyric->lines()) {
        if (CControlUI* row = createRow(line)) Add(row);
    }
    // The first row's height stands for every row when onPlayPosition works out where to scroll.
    if (CControlUI* first = GetItemAt(0)) m_rowHeight = first->GetFixedHeight();
    SetScrollPos({0, 0});
}

CControlUI* LyricList::createRow(LyricLine* line) {
    CDialogBuilder builder;
    // The factory is passed in so that the skin's LyricLabel element becomes our own control
    // class.
    CControlUI* row = builder.Create(kRowSkin, nullptr, &m_rowFactory, m_pManager, nullptr);
    if (row == nullptr || line == nullptr) {
        delete row;
        return nullptr;
    }
    auto* container = dynamic_cast<CContainerUI*>(row);
    auto find = [&](const wchar_t* name) -> CControlUI* {
        return container != nullptr && m_pManager != nullptr
                   ? m_pManager->FindSubControlByName(container, name)
                   : nullptr;
    };
    if (auto* label = dynamic_cast<LyricLabel*>(find(L"lyric_label"))) {
        label->setFontIndex(33);
        label->SetText(utf8ToWString(line->text).c_str());
        // The masks drop the alpha byte: 0xFFFF410F becomes 0xFF410F.
        label->setColors(kSungColor & 0xFFFFFF, kNormalColor & 0xFFFFFF);
        if (line->hasTranslation) label->SetFixedHeight(30);
    }
    // A translated line takes two labels of 30 each, hence the row height of 60; other rows keep
    // the skin's height.
    if (line->hasTranslation) {
        if (auto* translated = dynamic_cast<CLabelUI*>(find(L"translated_label"))) {
            translated->SetFont(3);
            translated->SetText(utf8ToWString(line->translation).c_str());
            translated->SetVisible(true);
            translated->SetFixedHeight(30);
        }
        row->SetFixedHeight(60);
    }
    return row;
}

// With a label 200 wide and a text of 300, 100 are hidden: a sung width of 150 shifts the text
// left by 50, and one of 250 by the full 100. A text of 120 in the same label is centred with 40
// free on its left, so a sung width of 60 gives a highlight of 100.
int fitLyricLabel(LyricLabel* label, float sungWidth, const wchar_t* text) {
    const RECT pos = label->GetPos();
    const int labelWidth = pos.right - pos.left;
    const int textWidth = static_cast<int>(label->measureTextWidth(text));
    float w = sungWidth;
    if (textWidth > labelWidth) {
        label->SetTextStyle(label->GetTextStyle() & ~(DT_CENTER | DT_RIGHT));
        const int hidden = textWidth - labelWidth;
        if (w > static_cast<float>(hidden)) {
            const int shift = std::min(hidden, static_cast<int>(w - static_cast<float>(hidden)));
            label->SetTextPadding({-shift, 0, 0, 0});
        }
    } else {
        label->SetTextStyle((label->GetTextStyle() & ~DT_RIGHT) | DT_CENTER);
        label->SetTextPadding({0, 0, 0, 0});
        w += static_cast<float>((labelWidth - textWidth) / 2);
    }
    return static_cast<int>(w);
}

// Runs for each reported position: the highlight is set every time, but the scrolling happens only
// when the line changes. lineIndexAt must answer an index within lines(), since it is used
// unchecked.
void LyricList::onPlayPosition(int timeMs) {
    if (m_lyric == nullptr || m_lyric->lineCount() == 0 || m_lyric->kind == LyricKind::Txt) return;
    const int i = m_lyric->lineIndexAt(timeMs);
    LyricLine* line = m_lyric->lines()[static_cast<size_t>(i)];
    LyricLabel* label = lyricLabelAt(i);
    if (i != m_currentIndex) {
        if (LyricLabel* previous = lyricLabelAt(m_currentIndex)) previous->setHighlightWidth(0);
        if (line->hasTranslation) {
            if (CLabelUI* previous = translationLabelAt(m_currentIndex)) {
                previous->SetTextColor(kNormalColor);
                previous->SetFont(3);
            }
            if (CLabelUI* current = translationLabelAt(i)) {
                current->SetTextColor(kCurrentTranslationColor);
                current->SetFont(3);
            }
        }
        m_currentIndex = i;
        const RECT pos = GetPos();
        const int y = m_rowHeight * i - (pos.bottom - pos.top) / 2;
        SetScrollPos({0, y > 0 ? y : 0});
    }
    if (label == nullptr) return;
    label->setHighlightWidth(fitLyricLabel(label, line->highlightWidth(timeMs, label)));
}

void LyricList::DoEvent(TEventUI& event) {
    // The range test relies on DuiLib numbering its mouse events in one run from MOUSEMOVE to
    // SCROLLWHEEL.
    const bool mouseEvent = event.Type >= UIEVENT_MOUSEMOVE && event.Type <= UIEVENT_SCROLLWHEEL;
    if (mouseEvent && !IsMouseEnabled()) {
        if (CControlUI* parent = GetParent())
            parent->DoEvent(event);
        else
            CVerticalLayoutUI::DoEvent(event);
        return;
    }
    if (event.Type == UIEVENT_BUTTONDOWN) {
        m_captured = true;
        CListUI::DoEvent(event);
        return;
    }
    if (event.Type == UIEVENT_BUTTONUP && m_captured) {
        m_captured = false;
        if (m_pManager != nullptr && !IsFloat()) m_pManager->RemovePostPaint(this);
        NeedParentUpdate();
        return;
    }
    if (event.Type == UIEVENT_MOUSEMOVE && m_captured) {
        const int delta = event.ptMouse.y - m_lastDragY;
        m_lastDragY = event.ptMouse.y;
        SIZE scroll = GetScrollPos();
        // Only the direction of the move counts, not its length: moving down by 3 or by 30 both
        // take a scroll position of 100 to 92.
        scroll.cy += delta > 0 ? -kDragStep : kDragStep;
        SetScrollPos(scroll);
    }
    CListUI::DoEvent(event);
}
