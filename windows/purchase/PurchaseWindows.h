// The two purchase prompts: the QR code of a song's buy page on the service's account web pages, to be
// scanned with a phone (PurchaseSongWindow), and the member prompt (PurchaseVIPWindow) in its two kinds:
// a member-only download that offers the membership page (0), a download the rights holder does not
// allow (1). Each runs modally over the main window and is destroyed when its loop returns. Main thread
// only, apart from the picture loader's report.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "DuiLib.h"
#include "ImageLoadHandler.h"
#include "PurchasePrompts.h"

class CVImage;

// The addresses on the account web pages (the sign-in window's account host, HTTPS).
namespace purchasepages {
// base + "/qrcode?u=" + the encoded song page + "&w=150"; the song page is
// base + "/song/" + id + "?ref=promotion".
std::string qrCodeAddress(const std::string& songId);
std::wstring membershipAddress();  // base + "/vip"
}  // namespace purchasepages

class PurchaseSongWindow : public DuiLib::WindowImplBase, public ImageLoadHandler {
public:
    explicit PurchaseSongWindow(std::string songId);
    ~PurchaseSongWindow() override;

    // Copies the id and, on the main thread, shows the prompt for it modally.
    static void show(const std::string& songId);
    // Creates, shows modally over the main window and destroys the prompt; returns when it closed.
    static void runModal(const std::string& songId);

    const wchar_t* GetWindowClassName() const override { return L"PurchaseSongWindow"; }
    DuiLib::CDuiString GetSkinFolder() override { return L""; }
    DuiLib::CDuiString GetSkinFile() override { return L"xml\\purchase_window.xml"; }
    void InitWindow() override;
    void OnFinalMessage(HWND window) override;
    void OnClick(DuiLib::TNotifyUI& msg) override;
    void Notify(DuiLib::TNotifyUI& msg) override;
    LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override;

    // The picture is on disk: applied on the main thread, when this window still shows.
    void onImageLoaded(const std::wstring& path, int32_t tag) override;

    const std::string& qrAddress() const { return qrAddress_; }

private:
    void applyPicture(WPARAM token);

    DuiLib::CWndShadow* shadow_ = nullptr;
    std::wstring picturePath_;
    std::string qrAddress_;
    std::string songId_;
    DuiLib::CControlUI* qrLabel_ = nullptr;
    DuiLib::CControlUI* closeButton_ = nullptr;
    std::unique_ptr<CVImage> loader_;
    // Names this window's load; a posted picture with another token is not ours.
    WPARAM loadToken_ = 0;
};

class PurchaseVIPWindow : public DuiLib::WindowImplBase {
public:
    PurchaseVIPWindow();
    ~PurchaseVIPWindow() override;

    // On the main thread, shows a member prompt of kind 0 modally.
    static void show();
    static void runModal(int kind);

    // Binds the four controls and applies the kind's texts; another kind only binds them.
    void setType(int kind);
    int type() const { return kind_; }

    const wchar_t* GetWindowClassName() const override { return L"PurchaseVipWindow"; }
    DuiLib::CDuiString GetSkinFolder() override { return L""; }
    DuiLib::CDuiString GetSkinFile() override { return L"xml\\needvip_window.xml"; }
    void InitWindow() override;
    void OnFinalMessage(HWND window) override;
    void OnClick(DuiLib::TNotifyUI& msg) override;
    void Notify(DuiLib::TNotifyUI& msg) override;

private:
    DuiLib::CWndShadow* shadow_ = nullptr;
    int kind_ = 0;
    DuiLib::CControlUI* closeButton_ = nullptr;
    DuiLib::CControlUI* buyButton_ = nullptr;
    DuiLib::CControlUI* cancelButton_ = nullptr;
    DuiLib::CControlUI* tipLabel_ = nullptr;
};

// The prompts the song operations open (registered at start-up).
class PurchasePromptWindows : public PurchasePrompts {
public:
    void showPurchaseVip(int type) override { PurchaseVIPWindow::runModal(type); }
    void showPurchaseSong(const std::string& songId) override { PurchaseSongWindow::runModal(songId); }
};
