// The sign-in window's country list shown as a common pop window, and its installation.
#include "ShellCommonPopList.h"

#include "CommonPopWindow.h"
#include "TextUtils.h"

// Keeps the owner and the choice handler beside the held window, so that a window which has ended
// can be made again with both. Filling and showing the list go through ensureWindow and may make a
// window, while popping up, hiding and asking for visibility only use the one at hand. The rows
// are not stored here, so a window remade by show has to be filled again with setItemsFromMap.
void ShellCommonPopList::create(HWND owner, ChoiceHandler onChoice) {
    m_owner = owner;
    m_onChoice = std::move(onChoice);
    // Hands over the member, because onChoice has already been moved from.
    m_window.hold(CommonPopWindow::create(m_owner, m_onChoice));
}

bool ShellCommonPopList::ensureWindow() {
    // The owner is checked again because it may have been destroyed since create; without a living
    // owner no window is made.
    if (!m_window && m_owner != nullptr && ::IsWindow(m_owner))
        m_window.hold(CommonPopWindow::create(m_owner, m_onChoice));
    return static_cast<bool>(m_window);
}

void ShellCommonPopList::setItemsFromMap(const std::vector<std::pair<std::string, std::string>>& items,
                                         const std::wstring& selectedValue) {
    if (!ensureWindow()) return;
    std::vector<std::wstring> texts;
    texts.reserve(items.size());
    int selected = -1;
    for (const auto& [name, value] : items) {
        const std::wstring wideValue = utf8ToWString(value);
        // The first match wins, and the size before the push is this row's index: values "+86",
        // "+1", "+1" with "+1" selected give 1. No match leaves -1.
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

bool ShellCommonPopList::isVisible() { return m_window.shown(); }

void ShellCommonPopList::show() {
    if (ensureWindow()) m_window->ShowWindow(true, true);
}

void ShellCommonPopList::hide() {
    if (m_window) m_window->ShowWindow(false, false);
}

void installShellCommonPopList() {
    setCommonPopListFactory([] { return std::make_shared<ShellCommonPopList>(); });
}
