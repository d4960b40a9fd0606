// The gallery window the toolkit tests open: the gallery skin with every notification recorded.
#pragma once

#include <string>
#include <vector>

#include "DuiLib.h"

namespace dui::test {

struct Seen {
    std::wstring type;
    std::wstring sender;
    WPARAM wParam;
    LPARAM lParam;
};

class GalleryWindow : public DuiLib::WindowImplBase {
public:
    // The resource folder of the gallery; call before the first window.
    static void UseGalleryResources();
    std::vector<Seen> seen;
    bool finalMessage = false;
    // Deletes itself when its window goes (as many windows of the program do).
    bool deleteOnFinal = false;
    bool* deletedFlag = nullptr;
    std::wstring skinFile = L"xml\\gallery.xml";
    int paints = 0;
    std::vector<UINT> customMessages;
    std::vector<HWND> killFocusTo;

    void Notify(DuiLib::TNotifyUI& msg) override;
    void OnFinalMessage(HWND window) override;
    std::vector<std::wstring> types() const;
    size_t count(const std::wstring& type, const std::wstring& sender = L"") const;
    HWND open(HWND owner = nullptr, DWORD style = WS_POPUP | WS_VISIBLE, DWORD exStyle = 0);
    DuiLib::CControlUI* control(const wchar_t* name);
    LRESULT HandleCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) override;
    LRESULT OnKillFocus(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) override;

protected:
    DuiLib::CDuiString GetSkinFolder() override { return L""; }
    DuiLib::CDuiString GetSkinFile() override { return skinFile.c_str(); }
    DuiLib::LPCTSTR GetWindowClassName() const override { return L"GalleryWindow"; }
};

}  // namespace dui::test
