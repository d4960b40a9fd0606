// The shell's small dialog with three faces: confirming the removal of all downloads (type 0, which
// tells its owner with message 1151), a download tip (1) and the progress of a local-music import (2).
// Closing destroys the window, not the object, which belongs to whoever made it.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "DuiLib.h"
#include "WindowMessages.h"
#include "import/CVImportProgressView.h"

class ConfirmFrame : public DuiLib::WindowImplBase, public CVImportProgressView {
public:
    static constexpr UINT kConfirmedMessage = kMsgRemoveAllDownloads;

    ConfirmFrame() = default;
    ~ConfirmFrame() override;

    // The import's progress window (type 2 over the parent, titled "CVImport_Confirm", centred, shown with
    // the focus). closedByUser runs on the main thread when the user closes it; the importer's own close()
    // does not call it. Letting the last reference go destroys a window still open. Main thread.
    static std::shared_ptr<CVImportProgressView> makeImportProgress(HWND parent,
                                                                    std::function<void()> closedByUser);

    void setType(HWND owner, int type);
    void setProgress(int total, int done, const std::wstring& path) override;
    // The importer is done with the window.
    void close() override;
    void confirm();
    int type() const { return m_type; }

    void Notify(DuiLib::TNotifyUI& msg) override;
    void InitWindow() override;
    void OnFinalMessage(HWND window) override;
    LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override;
    LRESULT OnMouseMove(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) override;
    UINT GetClassStyle() const override;

protected:
    const wchar_t* GetWindowClassName() const override;
    DuiLib::CDuiString GetSkinFolder() override;
    DuiLib::CDuiString GetSkinFile() override;

private:
    int m_type = 0;
    HWND m_owner = nullptr;
    DuiLib::CLabelUI* m_num = nullptr;
    DuiLib::CLabelUI* m_path = nullptr;
    DuiLib::CWndShadow* m_shadow = nullptr;
    bool m_confirmed = false;
    std::function<void()> m_closedByUser;
    bool m_closedByOwner = false;
};
