#include "CorvoHomeDelegate.h"

#include <atomic>
#include <filesystem>

#include "FileLogger.h"
#include "WinModule.h"
#include "WinUtf.h"

namespace {

class HeadlessHome : public CorvoHomeDelegate {
public:
    HWND GetHWND() override { return nullptr; }
    std::wstring getModuleFileName() override { return modulePath(); }
    std::string getResourcePath() override {
        const std::filesystem::path folder = std::filesystem::path(modulePath()).parent_path() / "res";
        return plat::wideToUtf8(folder.wstring()) + "/";
    }
    void toggleFavorite() override {}
    bool showDesktopLyric(bool) override { return false; }
    void toggleMainWindow() override {}

private:
    static std::wstring modulePath() {
        wchar_t buffer[260] = {};
        const DWORD n = GetModuleFileNameW(nullptr, buffer, 260);
        return std::wstring(buffer, n);
    }
};

std::atomic<CorvoHomeDelegate*> registered{nullptr};

}  // namespace

void CorvoHomeDelegate::postToast(const std::wstring& text) { logWString(L"Toast: " + text); }
void CorvoHomeDelegate::openWebPage(const std::string&, const std::string&, const std::string&) {}
bool CorvoHomeDelegate::onPageUrlChanged(const std::string&) { return false; }
void CorvoHomeDelegate::goBack() {}
void CorvoHomeDelegate::refreshCurrentPage(bool) {}
void CorvoHomeDelegate::hidePopupsOnOutsideClick() {}
void CorvoHomeDelegate::updateThumbBarButtons(bool) {}
void CorvoHomeDelegate::updateTrayTip(const std::wstring&) {}
void CorvoHomeDelegate::openCommonJump(const std::string&) {}

void CorvoHomeDelegate::showToast(const std::wstring& text) { logWString(L"Toast: " + text); }

CorvoHomeDelegate& corvoHome() {
    static HeadlessHome headless;
    CorvoHomeDelegate* home = registered.load();
    return home ? *home : headless;
}

void setCorvoHome(CorvoHomeDelegate* home) { registered.store(home); }
