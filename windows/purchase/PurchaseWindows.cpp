// The purchase prompts: the song's buy-page QR code and the member prompt, each run modally.
#include "PurchaseWindows.h"

#include <atomic>

#include "CVImage.h"
#include "CVThreadPool.h"
#include "LoginPages.h"
#include "MainWindowControl.h"
#include "UrlCodec.h"
#include "WinShellExecute.h"
#include "WinUtf.h"
#include "WindowMessages.h"

using namespace DuiLib;

namespace {

constexpr DWORD kPromptStyle = 0x96C80000;
constexpr DWORD kPromptExStyle = 0x100;

// Counted across the song prompts of the process: the first load takes 1, the next 2. Starting at
// 1 keeps a load's token apart from the 0 that loadToken_ holds before InitWindow.
std::atomic<WPARAM> nextLoadToken{1};

struct VipKind {
    const wchar_t* tip;
    int tipWidth;
    const wchar_t* button;
};
// Indexed directly by kind, so the order of the rows must follow the prompt kinds: 0 is the
// member-only text, 1 the text for a download that is not offered.
const VipKind kVipKinds[] = {
    {L"该资源仅限会员下载，点击开通", 230, L"开通会员"},
    {L"应版权方要求，暂不提供下载服务", 250, L"我知道了"},
};

// Owned by the main window, at the default place; centred on the owner, run modally, and destroyed when
// the loop returns (a quit message ends the loop with the window still there).
template <typename Window, typename Prepare>
void runPrompt(Window& window, const wchar_t* title, Prepare prepare) {
    // DuiLib builds the skin and calls InitWindow inside Create. When creation fails, prepare is
    // not run and the caller gets no sign of it.
    if (window.Create(mainWindowControl().GetHWND(), title, kPromptStyle, kPromptExStyle, CW_USEDEFAULT,
                      CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT) == nullptr)
        return;
    // Has to sit between the two calls: controls can be found only once Create has built them, and
    // ShowModal blocks until the prompt closes.
    prepare();
    window.CenterWindow();
    window.ShowModal();
    if (::IsWindow(window.GetHWND())) ::DestroyWindow(window.GetHWND());
}

}  // namespace

namespace purchasepages {

std::string qrCodeAddress(const std::string& songId) {
    const std::string base = loginpages::accountHost();
    const std::string songPage = base + "/song/" + songId + "?ref=promotion";
    // Encoding keeps the song page's own "?" and "=" inside the value of u. For song 42, u carries
    // base + "/song/42?ref=promotion" and "&w=150" stays a parameter of the QR request itself.
    return base + "/qrcode?u=" + urlEncode(songPage) + "&w=150";
}

std::wstring membershipAddress() { return plat::utf8ToWide(loginpages::accountHost() + "/vip"); }

}  // namespace purchasepages

// ---- the song's QR code ----

PurchaseSongWindow::PurchaseSongWindow(std::string songId) : songId_(std::move(songId)) {}

PurchaseSongWindow::~PurchaseSongWindow() {
    delete shadow_;
    // Cancels a picture still loading: nothing reaches this object afterwards.
    if (loader_) loader_->cancel();
    loader_.reset();
}

void PurchaseSongWindow::show(const std::string& songId) {
    runOnThread(mainThreadId(), [id = songId] { runModal(id); });
}

void PurchaseSongWindow::runModal(const std::string& songId) {
    // A stack object is enough because runPrompt returns only after the modal loop. InitWindow
    // does all the setup here, hence the empty prepare step.
    PurchaseSongWindow window(songId);
    runPrompt(window, L"PurchaseSongWindow", [] {});
}

void PurchaseSongWindow::InitWindow() {
    qrLabel_ = m_PaintManager.FindControl(L"qrcode_show_label");
    closeButton_ = m_PaintManager.FindControl(L"closeWindow");
    qrAddress_ = purchasepages::qrCodeAddress(songId_);
    // Taken before the load starts, so that even an immediate report posts this window's token.
    loadToken_ = nextLoadToken++;
    loader_ = std::make_unique<CVImage>();
    loader_->load(this, qrAddress_, 0, 0);
    shadow_ = new CWndShadow;
    shadow_->Create(m_hWnd);
    shadow_->SetImage(L"image\\confirm_shadow.png");
    shadow_->SetShadowCorner({19, 13, 19, 26});
    shadow_->SetHoleOffset({0, 0, 0, 0});
}

void PurchaseSongWindow::OnFinalMessage(HWND window) {
    if (loader_) loader_->cancel();
    // The filter goes before the delete, or the paint manager would be left with a pointer to a
    // freed shadow. Clearing shadow_ afterwards turns the destructor's delete into a no-op.
    if (shadow_ != nullptr) m_PaintManager.RemoveMessageFilter(shadow_);
    delete shadow_;
    shadow_ = nullptr;
    qrLabel_ = closeButton_ = nullptr;
    WindowImplBase::OnFinalMessage(window);
}

// May be called off the main thread, so it touches no control: it stores the path first, then
// posts the token, and applyPicture does the rest on the window's thread.
void PurchaseSongWindow::onImageLoaded(const std::wstring& path, int32_t) {
    picturePath_ = path;
    if (m_hWnd != nullptr) ::PostMessageW(m_hWnd, kMsgApplyPicture, loadToken_, 0);
}

LRESULT PurchaseSongWindow::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
    if (uMsg == kMsgApplyPicture) {
        applyPicture(wParam);
        return 0;
    }
    return WindowImplBase::HandleMessage(uMsg, wParam, lParam);
}

// Drops a message from another load: with loadToken_ at 7, a posted 6 changes nothing. On a match
// the loader has done its work and is released; an empty path leaves the label as the skin drew
// it.
void PurchaseSongWindow::applyPicture(WPARAM token) {
    if (token != loadToken_) return;
    loader_.reset();
    if (!picturePath_.empty() && qrLabel_ != nullptr) qrLabel_->SetBkImage(picturePath_.c_str());
}

void PurchaseSongWindow::Notify(TNotifyUI& msg) {
    if (msg.sType == L"click") OnClick(msg);
}

void PurchaseSongWindow::OnClick(TNotifyUI& msg) {
    if (msg.pSender != nullptr && closeButton_ != nullptr &&
        msg.pSender->GetName() == closeButton_->GetName())
        Close(1);
}

// ---- the member prompt ----

PurchaseVIPWindow::PurchaseVIPWindow() = default;

PurchaseVIPWindow::~PurchaseVIPWindow() { delete shadow_; }

void PurchaseVIPWindow::show() {
    runOnThread(mainThreadId(), [] { runModal(PurchasePrompts::kMembersOnly); });
}

void PurchaseVIPWindow::runModal(int kind) {
    PurchaseVIPWindow window;
    // setType looks up controls, so it is handed over as the prepare step rather than called
    // before the window exists.
    runPrompt(window, L"PurchaseVIPWindow", [&] { window.setType(kind); });
}

void PurchaseVIPWindow::InitWindow() {
    shadow_ = new CWndShadow;
    shadow_->Create(m_hWnd);
    shadow_->SetImage(L"image\\confirm_shadow.png");
    shadow_->SetShadowCorner({19, 13, 19, 26});
    shadow_->SetHoleOffset({0, 0, 0, 0});
}

void PurchaseVIPWindow::OnFinalMessage(HWND window) {
    if (shadow_ != nullptr) m_PaintManager.RemoveMessageFilter(shadow_);
    delete shadow_;
    shadow_ = nullptr;
    closeButton_ = buyButton_ = cancelButton_ = tipLabel_ = nullptr;
    WindowImplBase::OnFinalMessage(window);
}

void PurchaseVIPWindow::setType(int kind) {
    kind_ = kind;
    closeButton_ = m_PaintManager.FindControl(L"closeWindow");
    buyButton_ = m_PaintManager.FindControl(L"bugVip");
    cancelButton_ = m_PaintManager.FindControl(L"cancle");
    tipLabel_ = m_PaintManager.FindControl(L"vipneed_pic_tip");
    // Guards the table index below. kind_ is already stored by then, so with another kind the
    // skin's own texts stay and the buy button just closes the prompt.
    if (kind != PurchasePrompts::kMembersOnly && kind != PurchasePrompts::kNotOffered) return;
    const VipKind& texts = kVipKinds[kind];
    if (tipLabel_ != nullptr) {
        tipLabel_->SetText(texts.tip);
        tipLabel_->SetFixedWidth(texts.tipWidth);
    }
    if (buyButton_ != nullptr) buyButton_->SetText(texts.button);
}

void PurchaseVIPWindow::Notify(TNotifyUI& msg) {
    if (msg.sType == L"click") OnClick(msg);
}

void PurchaseVIPWindow::OnClick(TNotifyUI& msg) {
    // Clicks are ignored until setType has bound the close and buy buttons, and again after the
    // final message clears them.
    if (msg.pSender == nullptr || closeButton_ == nullptr || buyButton_ == nullptr) return;
    const CDuiString name = msg.pSender->GetName();
    if (name == closeButton_->GetName() || name == L"cancle") {
        Close(1);
    } else if (name == buyButton_->GetName()) {
        // Kind 0 opens the membership page through the shell and leaves the prompt open; in the
        // other case the same button only dismisses it.
        if (kind_ == PurchasePrompts::kMembersOnly)
            ShellExecuteW(m_hWnd, L"open", purchasepages::membershipAddress().c_str(), nullptr, nullptr,
                          SW_SHOWNORMAL);
        else
            Close(1);
    }
}
