// The reference side of the start-up benchmark: the toolkit started, main.xml built in a plain window
// and shown, the line written, then the loop until SIGTERM.
#include <glib-unix.h>

#include <csignal>

#include "DuiLib.h"
#include "WinDebug.h"

namespace {

class PlainWindow : public DuiLib::WindowImplBase {
protected:
    const wchar_t* GetWindowClassName() const override { return L"PlainMain"; }
    DuiLib::CDuiString GetSkinFolder() override { return L""; }
    DuiLib::CDuiString GetSkinFile() override { return L"xml\\main.xml"; }
    void OnFinalMessage(HWND) override { PostQuitMessage(0); }
};

gboolean quit(gpointer window) {
    ::DestroyWindow(static_cast<PlainWindow*>(window)->GetHWND());
    return G_SOURCE_REMOVE;
}

}  // namespace

// argv[1]: the resource folder.
int main(int argc, char** argv) {
    if (argc != 2) return 2;
    DuiLib::CPaintManagerUI::SetInstance(nullptr);
    const std::string folder = argv[1];
    DuiLib::CPaintManagerUI::SetResourcePath(std::wstring(folder.begin(), folder.end()).c_str());
    PlainWindow window;
    window.Create(nullptr, L"鸣鹊音乐", 0x10CF0000, 0x100);
    window.CenterWindow();
    window.ShowWindow(true, true);
    g_unix_signal_add(SIGTERM, &quit, &window);
    OutputDebugStringW(L"process entry message loop");
    DuiLib::CPaintManagerUI::MessageLoop();
    return 0;
}
