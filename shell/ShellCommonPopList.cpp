// The sign-in window's country list shown as a common pop window, and its installation.
#include "ShellCommonPopList.h"

#include "CommonPopWindow.h"
#include "TextUtils.h"

void ShellCommonPopList::create(HWND owner, ChoiceHandler onChoice) {
    m_window = CommonPopWindow::create(owner, std::move(onChoice));
}

void ShellCommonPopList::setItemsFromMap(const std::vector<std::pair<std::string, std::string>>& items,
                                         const std::wstring& selectedValue) {
    if (!m_window) return;
    std::vector<std::wstring> texts;
    texts.reserve(items.size());
    int selected = -1;
    for (const auto& [name, value] : items) {
        const std::wstring wideValue = utf8ToWString(value);
        if (selected < 0 && wideValue == selectedValue) selected = static_cast<int>(texts.size());
        texts.push_back(utf8ToWString(name) + wideValue);
    }
    m_window->setItems(texts, selected, std::wstring(), 0);
}

void ShellCommonPopList::popupAt(POINT point, HWND owner, int width) {
    if (m_window) m_window->popupAt(point, owner, width);
}

void ShellCommonPopList::popupAtMost(POINT point, HWND owner, int width, int maxHeight) {
    if (m_window) m_window->popupAt(point, owner, width, maxHeight);
}

bool ShellCommonPopList::isVisible() { return m_window && ::IsWindowVisible(m_window->GetHWND()); }

void ShellCommonPopList::show() {
    if (m_window) m_window->ShowWindow(true, true);
}

void ShellCommonPopList::hide() {
    if (m_window) m_window->ShowWindow(false, false);
}

void installShellCommonPopList() {
    setCommonPopListFactory([] { return std::make_shared<ShellCommonPopList>(); });
}
