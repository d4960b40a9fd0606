// The settings page of the main window's content area: a borderless child window (skin
// "xml\setting.xml") whose logic lives in SettingHelper, and the page's view controller. It also records
// new hot keys: a hot-key field reports every key press, which becomes the field's new combination when
// it is valid, unused and (for a global key) registered. Main thread only.
#pragma once

#include <memory>
#include <string>

#include "DuiLib.h"
#include "views/CVViewController.h"

class SettingHelper;

class SettingWindow : public DuiLib::WindowImplBase {
public:
    const wchar_t* GetWindowClassName() const override { return L"SettingWindow"; }
    DuiLib::CDuiString GetSkinFolder() override { return L""; }
    DuiLib::CDuiString GetSkinFile() override { return L"xml\\setting.xml"; }
    UINT GetClassStyle() const override;
    LRESULT OnNcHitTest(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) override;
    LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override;
    LRESULT OnSize(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) override;
    void InitWindow() override;
    LRESULT OnMouseMove(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) override;
    void Notify(DuiLib::TNotifyUI& msg) override;
    void OnFinalMessage(HWND window) override;

    // Checks the option of the play quality ("l", "h", "s"); nothing is stored.
    void selectPlayQuality(const std::string& code);
    // A key pressed in a hot-key field.
    void onHotKeyInput(bool isGlobal, int virtualKey);
    // Stores the combination under the field being edited.
    void saveHotKey(bool shift, bool ctrl, bool alt, int key);

    SettingHelper* helper() const { return helper_.get(); }
    const std::wstring& lastHotKeyText() const { return hotKeyText_; }

private:
    void onHotKeyInputDone(bool stored);
    // The hot-key column beside the other settings while the page is wide enough for both, else under
    // them: the page then scrolls down to it.
    void placeHotKeyColumn(int width);
    // A hot-key field has the focus: the keys pressed are what it records.
    bool takingHotKey() const;

    std::string hotKeyName_;
    std::wstring hotKeyText_;
    DuiLib::CEditUI* hotKeyField_ = nullptr;
    std::shared_ptr<SettingHelper> helper_;
    // The skin's place of the hot-key column and height of the page.
    SIZE hotKeyColumnAt_{};
    int pageHeight_ = 0;
};

class SettingViewController : public CVViewController {
public:
    ~SettingViewController() override;
    // Makes the page's window once, as a visible child of the parent at the rectangle.
    void create(HWND parent, int left, int top, int right, int bottom) override;
    // The play quality chosen elsewhere: the page shows it.
    void runScript(const std::string& text);

    SettingWindow* window() const { return window_; }

private:
    SettingWindow* window_ = nullptr;
};
