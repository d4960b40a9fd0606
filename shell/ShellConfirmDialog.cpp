// Installs the confirm frame as the page modules' confirm dialog.
#include "ShellConfirmDialog.h"

#include "ConfirmFrame.h"
#include "modules/ConfirmDialog.h"

namespace {

// Closing the frame destroys its window only; the object goes with this adapter.
class ShellConfirmDialog : public ConfirmDialog {
public:
    bool createWindow(HWND parent, const std::wstring& title, DWORD style, DWORD exStyle) override {
        return frame_.Create(parent, title.c_str(), style, exStyle) != nullptr;
    }
    void setType(HWND owner, int type) override { frame_.setType(owner, type); }
    void centerWindow() override { frame_.CenterWindow(); }
    void showModal() override { frame_.ShowModal(); }

private:
    ConfirmFrame frame_;
};

}  // namespace

void installShellConfirmDialog() {
    setConfirmDialogFactory([] { return std::make_unique<ShellConfirmDialog>(); });
}
