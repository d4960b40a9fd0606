// A general drop-down list of texts that its owner fills, opens at a point with a width, and hears back
// from: the chosen row's text goes to the owner's choice handler, run later on the main thread while this
// window still exists. The window is hidden after each use and filled again for the next; its owner keeps
// the shared pointer.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "DuiLib.h"

class CommonPopWindow : public DuiLib::WindowImplBase {
public:
    using ChoiceHandler = std::function<void(const std::wstring& text)>;
    // A new window owned by ownerWindow, its skin built; null when the window cannot be made. Each chosen
    // row's text is handed to onChoice, posted to the main thread after the click.
    static std::shared_ptr<CommonPopWindow> create(HWND ownerWindow, ChoiceHandler onChoice);
    ~CommonPopWindow() override;

    // Rows of the texts; the row at selectedIndex (-1: none) or whose text is selectedText is marked.
    void setItems(const std::vector<std::wstring>& texts, int selectedIndex, const std::wstring& selectedText,
                  int width);
    // Rows of key + value (UTF-8 texts, in the map's byte order); the row whose value is selectedValue is
    // marked.
    void setItemsFromMap(const std::map<std::string, std::string>& items, const std::wstring& selectedValue);
    // Shows the list with its top-left corner at the screen point and gives it the focus. The window is at
    // most maxHeight pixels high (0: the list's own limit), its rows scrolling beyond.
    void popupAt(POINT point, HWND ownerWindow, int width, int maxHeight = 0);

    DuiLib::CListUI* list() const { return m_list; }
    const std::map<std::string, std::string>& items() const { return m_items; }

    void InitWindow() override;
    void Notify(DuiLib::TNotifyUI& msg) override;
    void OnClick(DuiLib::TNotifyUI& msg) override;
    void OnFinalMessage(HWND window) override;
    DuiLib::CControlUI* CreateControl(const wchar_t* className) override;
    LRESULT OnKillFocus(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) override;

protected:
    const wchar_t* GetWindowClassName() const override { return L"CommonPopWindow"; }
    DuiLib::CDuiString GetSkinFolder() override { return L""; }
    DuiLib::CDuiString GetSkinFile() override { return L"xml\\country_code_window.xml"; }

private:
    CommonPopWindow() = default;
    // Empties the list and returns whether there is one.
    bool clearRows();
    // A new row showing text, marked or not; null when the row skin gives none.
    DuiLib::CControlUI* makeRow(const std::wstring& text, bool marked);
    void onItemClick(DuiLib::TNotifyUI& msg);

    DuiLib::CListUI* m_list = nullptr;
    DuiLib::CWndShadow* m_shadow = nullptr;
    int m_width = 0;
    HWND m_ownerWindow = nullptr;
    std::map<std::string, std::string> m_items;
    ChoiceHandler m_onChoice;
    // Expires with this object, so that a choice still on its way is dropped with the window.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
