#include "ShellCommonPopList.h"

#include "CommonPopList.h"
#include "CommonPopWindow.h"
#include "TextUtils.h"

namespace {

class ShellCommonPopList : public CommonPopList {
public:
    void create(HWND owner) override { m_window = CommonPopWindow::create(owner); }

    void setItemsFromMap(const std::vector<std::pair<std::string, std::string>>& items,
                         const std::wstring& selectedValue) override {
        if (!m_window) return;
        // The rows keep the order they come in (the caller sorts them), so they go in as plain texts.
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

    void popupAt(POINT point, HWND owner, int width) override {
        if (m_window) m_window->popupAt(point, owner, width);
    }
    bool isVisible() override { return m_window && ::IsWindowVisible(m_window->GetHWND()); }
    void show() override {
        if (m_window) m_window->ShowWindow(true, true);
    }
    void hide() override {
        if (m_window) m_window->ShowWindow(false, false);
    }

private:
    std::shared_ptr<CommonPopWindow> m_window;
};

}  // namespace

void installShellCommonPopList() {
    setCommonPopListFactory([] { return std::make_shared<ShellCommonPopList>(); });
}
