// The usual window's message routing and defaults.
#include "core/WindowImplBase.h"

#include "WinDebug.h"
#include "core/CaptionHitTest.h"

namespace DuiLib {

// Routes a skinned window's messages and notifications and supplies default behaviour.
// HandleMessage offers each message to its own handler, then HandleCustomMessage, then the paint
// manager and finally CWindowWnd, stopping at the first that claims it. OnCreate connects the
// window to its paint manager and loads the skin, and OnFinalMessage undoes these links. Clicks on
// the caption buttons become close or system commands, and hit testing lets the skin stand in for
// the system frame. CNotifyPump forwards notifications to registered virtual windows first.
bool CNotifyPump::AddVirtualWnd(CDuiString name, CNotifyPump* object) {
    // A name already in use keeps its first object and the call answers false. Only the pointer is
    // stored, so the object must stay alive until its name is removed.
    return m_virtualWnds.emplace(std::move(name), object).second;
}
bool CNotifyPump::RemoveVirtualWnd(CDuiString name) { return m_virtualWnds.erase(name) > 0; }
void CNotifyPump::NotifyPump(TNotifyUI& msg) {
    if (!msg.sVirtualWnd.IsEmpty()) {
        auto it = m_virtualWnds.find(msg.sVirtualWnd);
        if (it != m_virtualWnds.end() && it->second->LoopDispatch(msg)) return;
    }
    // Reached when no virtual window is named, the name is unknown, or the named object declined
    // the notification.
    LoopDispatch(msg);
}
bool CNotifyPump::LoopDispatch(TNotifyUI&) { return false; }

// Takes back the filter and notifier that OnCreate registered, so the paint manager keeps no
// pointer to this window, and then hands over the control tree for reaping.
void WindowImplBase::OnFinalMessage(HWND) {
    m_PaintManager.RemovePreMessageFilter(this);
    m_PaintManager.RemoveNotifier(this);
    m_PaintManager.ReapObjects(m_PaintManager.GetRoot());
}

UINT WindowImplBase::GetClassStyle() const { return CS_DBLCLKS; }
CControlUI* WindowImplBase::CreateControl(LPCTSTR) { return nullptr; }

// TRUE means the key was used up. Escape closes with IDCANCEL, while Return is passed on so that
// the controls can still react to it.
LRESULT WindowImplBase::ResponseDefaultKeyEvent(WPARAM wParam) {
    if (wParam == VK_RETURN) return FALSE;
    if (wParam == VK_ESCAPE) {
        Close(IDCANCEL);
        return TRUE;
    }
    return FALSE;
}

LRESULT WindowImplBase::MessageHandler(UINT uMsg, WPARAM wParam, LPARAM, bool& bHandled) {
    if (uMsg == WM_KEYDOWN && (wParam == VK_RETURN || wParam == VK_ESCAPE)) {
        const LRESULT r = ResponseDefaultKeyEvent(wParam);
        // The filter claims the key only if the default action used it, so a Return answered with
        // FALSE travels on.
        bHandled = r != FALSE;
        return r;
    }
    return FALSE;
}

void WindowImplBase::Notify(TNotifyUI& msg) {
    if (msg.sType == DUI_MSGTYPE_CLICK) OnClick(msg);
}

void WindowImplBase::OnClick(TNotifyUI& msg) {
    // A notification without a sender has no name to compare.
    if (!msg.pSender) return;
    const CDuiString name = msg.pSender->GetName();
    if (name == L"closebtn")
        Close(IDOK);
    else if (name == L"minbtn")
        SendMessage(WM_SYSCOMMAND, SC_MINIMIZE, 0);
    else if (name == L"maxbtn")
        SendMessage(WM_SYSCOMMAND, SC_MAXIMIZE, 0);
    else if (name == L"restorebtn")
        SendMessage(WM_SYSCOMMAND, SC_RESTORE, 0);
}

// Clearing bHandled passes the message on to the later stages of HandleMessage, which ignores the
// returned 0. The other handlers with this same body work alike.
LRESULT WindowImplBase::OnClose(UINT, WPARAM, LPARAM, BOOL& bHandled) {
    bHandled = FALSE;
    return 0;
}
LRESULT WindowImplBase::OnDestroy(UINT, WPARAM, LPARAM, BOOL& bHandled) {
    bHandled = FALSE;
    return 0;
}
LRESULT WindowImplBase::OnNcActivate(UINT, WPARAM wParam, LPARAM, BOOL& bHandled) {
    // A minimised window leaves the message to the later stages. Otherwise it is answered here,
    // and the default caption drawing does not take place.
    if (IsIconic(m_hWnd)) bHandled = FALSE;
    return wParam == 0 ? TRUE : FALSE;
}
// bHandled keeps the TRUE set by HandleMessage, so the proposed window rectangle stays unchanged
// and the client area covers the whole window, leaving no system frame.
LRESULT WindowImplBase::OnNcCalcSize(UINT, WPARAM, LPARAM, BOOL&) { return 0; }
// Claimed without drawing anything, so no system frame appears over the skin.
LRESULT WindowImplBase::OnNcPaint(UINT, WPARAM, LPARAM, BOOL&) { return 0; }

LRESULT CaptionHitTest(HWND window, CPaintManagerUI& manager, LPARAM screenPoint,
                       std::initializer_list<const wchar_t*> clientClasses) {
    // The macros keep the sign, which matters for screens left of or above the primary one, where
    // coordinates are negative.
    POINT pt{GET_X_LPARAM(screenPoint), GET_Y_LPARAM(screenPoint)};
    ScreenToClient(window, &pt);
    RECT client;
    GetClientRect(window, &client);
    // A maximised window has no resize borders, so its edge pixels go straight to the caption
    // test.
    if (!IsZoomed(window)) {
        const RECT box = CControlUI::Scale(manager.GetSizeBox());
        // The borders are tested before the caption, so the top strip resizes even where both
        // overlap. Corners come before plain edges: with a box of 4 on each side, the point 2,2
        // gives HTTOPLEFT and 50,2 gives HTTOP.
        if (pt.y < client.top + box.top) {
            if (pt.x < client.left + box.left) return HTTOPLEFT;
            if (pt.x > client.right - box.right) return HTTOPRIGHT;
            return HTTOP;
        }
        if (pt.y > client.bottom - box.bottom) {
            if (pt.x < client.left + box.left) return HTBOTTOMLEFT;
            if (pt.x > client.right - box.right) return HTBOTTOMRIGHT;
            return HTBOTTOM;
        }
        if (pt.x < client.left + box.left) return HTLEFT;
        if (pt.x > client.right - box.right) return HTRIGHT;
    }
    // The caption's left and right are insets from the window's edges, while top and bottom are
    // positions. Unscaled, a caption of 0,0,100,36 in a window 800 wide covers x from 0 to 699 and
    // y from 0 to 35.
    const RECT caption = CControlUI::Scale(manager.GetCaptionRect());
    if (pt.x >= client.left + caption.left && pt.x < client.right - caption.right && pt.y >= caption.top &&
        pt.y < caption.bottom) {
        CControlUI* control = manager.FindControl(pt);
        if (control) {
            // Controls of the listed classes, compared without regard to case, receive the click
            // themselves; any other control acts as a handle for dragging the window.
            const CDuiString cls = control->GetClass();
            for (const wchar_t* clientClass : clientClasses)
                if (cls.CompareNoCase(clientClass) == 0) return HTCLIENT;
            return HTCAPTION;
        }
    }
    // Points outside the caption, or inside it with no control beneath, belong to the client area.
    return HTCLIENT;
}

LRESULT WindowImplBase::OnNcHitTest(UINT, WPARAM, LPARAM lParam, BOOL&) {
    // An edit in the caption takes clicks as a rich edit does: they focus it rather than drag the window.
    return CaptionHitTest(m_hWnd, m_PaintManager, lParam,
                          {L"Button", L"Option", L"RichEdit", L"Text", L"Edit"});
}

LRESULT WindowImplBase::OnGetMinMaxInfo(UINT, WPARAM, LPARAM lParam, BOOL& bHandled) {
    auto* info = reinterpret_cast<MINMAXINFO*>(lParam);
    MONITORINFO monitor{};
    if (GetMonitorInfoW(MonitorFromWindow(m_hWnd, MONITOR_DEFAULTTONEAREST), &monitor)) {
        // Maximising is limited to the work area, so the taskbar stays visible. A work area from
        // 0,0 to 1920,1040 gives a size of 1920 by 1040.
        info->ptMaxPosition = POINT{monitor.rcWork.left, monitor.rcWork.top};
        info->ptMaxSize =
            POINT{monitor.rcWork.right - monitor.rcWork.left, monitor.rcWork.bottom - monitor.rcWork.top};
    }
    const SIZE min = m_PaintManager.GetMinInfo(), max = m_PaintManager.GetMaxInfo();
    // A limit of zero means none was set, and the value already in the record stays. The manager's
    // limits are unscaled, so they are scaled before the system compares them with real window
    // sizes.
    if (min.cx > 0) info->ptMinTrackSize.x = CControlUI::Scale(min.cx);
    if (min.cy > 0) info->ptMinTrackSize.y = CControlUI::Scale(min.cy);
    if (max.cx > 0) info->ptMaxTrackSize.x = CControlUI::Scale(max.cx);
    if (max.cy > 0) info->ptMaxTrackSize.y = CControlUI::Scale(max.cy);
    // The message travels on with the filled record, so later stages may still change it.
    bHandled = FALSE;
    return 0;
}

LRESULT WindowImplBase::OnMouseWheel(UINT, WPARAM, LPARAM, BOOL& bHandled) {
    bHandled = FALSE;
    return 0;
}
LRESULT WindowImplBase::OnMouseHover(UINT, WPARAM, LPARAM, BOOL& bHandled) {
    bHandled = FALSE;
    return 0;
}

LRESULT WindowImplBase::OnSize(UINT, WPARAM, LPARAM, BOOL& bHandled) {
    bHandled = FALSE;
    return 0;
}

LRESULT WindowImplBase::OnChar(UINT, WPARAM, LPARAM, BOOL& bHandled) {
    bHandled = FALSE;
    return 0;
}

LRESULT WindowImplBase::OnSysCommand(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) {
    // Turned into WM_CLOSE so that closing by system command runs through the same OnClose path as
    // any other close.
    if (wParam == SC_CLOSE) {
        bHandled = TRUE;
        SendMessage(WM_CLOSE);
        return 0;
    }
    bHandled = TRUE;
    // The state is read before and after the base class acts. Commands that do not change it leave
    // the buttons alone.
    const BOOL zoomed = IsZoomed(m_hWnd);
    const LRESULT r = CWindowWnd::HandleMessage(uMsg, wParam, lParam);
    if (IsZoomed(m_hWnd) != zoomed) {
        // The skin's max and restore buttons follow the window's state.
        CControlUI* maxBtn = m_PaintManager.FindControl(L"maxbtn");
        CControlUI* restoreBtn = m_PaintManager.FindControl(L"restorebtn");
        // zoomed holds the state before the command, so the tests look reversed: a window that was
        // maximised is now restored and shows the maximise button again. Either button may be
        // absent from a skin.
        if (maxBtn) maxBtn->SetVisible(zoomed == TRUE);
        if (restoreBtn) restoreBtn->SetVisible(zoomed == FALSE);
    }
    return r;
}

LRESULT WindowImplBase::OnCreate(UINT, WPARAM, LPARAM, BOOL&) {
    LONG style = GetStyle();
    SetWindowLongW(m_hWnd, GWL_STYLE, style);
    // The manager needs the window handle before it can take filters or serve the builder, so this
    // comes ahead of both.
    m_PaintManager.Init(m_hWnd);
    m_PaintManager.AddPreMessageFilter(this);
    CDialogBuilder builder;
    CDuiString skin = GetSkinFolder();
    skin += GetSkinFile();
    CControlUI* root = builder.Create(skin.GetData(), nullptr, this, &m_PaintManager);
    if (!root) {
        // The window stays, empty: its code finds no controls and must cope.
        OutputDebugStringW((L"dui: window without skin: " + std::wstring(skin.GetData())).c_str());
    } else {
        m_PaintManager.AttachDialog(root);
    }
    m_PaintManager.AddNotifier(this);
    // Runs last, when the controls of a loaded skin are attached and notifications are connected,
    // so window code can look its controls up here.
    InitWindow();
    return 0;
}

LRESULT WindowImplBase::OnKeyDown(UINT, WPARAM, LPARAM, BOOL& bHandled) {
    bHandled = FALSE;
    return 0;
}
LRESULT WindowImplBase::OnKillFocus(UINT, WPARAM, LPARAM, BOOL& bHandled) {
    bHandled = FALSE;
    return 0;
}
LRESULT WindowImplBase::OnSetFocus(UINT, WPARAM, LPARAM, BOOL& bHandled) {
    bHandled = FALSE;
    return 0;
}
LRESULT WindowImplBase::OnLButtonDown(UINT, WPARAM, LPARAM, BOOL& bHandled) {
    bHandled = FALSE;
    return 0;
}
LRESULT WindowImplBase::OnLButtonUp(UINT, WPARAM, LPARAM, BOOL& bHandled) {
    bHandled = FALSE;
    return 0;
}
LRESULT WindowImplBase::OnMouseMove(UINT, WPARAM, LPARAM, BOOL& bHandled) {
    bHandled = FALSE;
    return 0;
}

LRESULT WindowImplBase::HandleCustomMessage(UINT, WPARAM, LPARAM, BOOL& bHandled) {
    bHandled = FALSE;
    return 0;
}

LONG WindowImplBase::GetStyle() {
    LONG style = GetWindowLongW(m_hWnd, GWL_STYLE);
    // Removes the system caption, because the skin supplies its own; the remaining style bits are
    // kept. The two clip styles stop the window from painting over its siblings and children.
    style &= ~static_cast<LONG>(WS_CAPTION);
    style |= static_cast<LONG>(WS_CLIPSIBLINGS | WS_CLIPCHILDREN);
    return style;
}

LRESULT WindowImplBase::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
    LRESULT result = 0;
    // Starts as TRUE, so a handler claims the message unless it clears the flag. Messages without
    // a case clear it themselves.
    BOOL handled = TRUE;
    switch (uMsg) {
        case WM_CREATE:
            result = OnCreate(uMsg, wParam, lParam, handled);
            break;
        case WM_CLOSE:
            result = OnClose(uMsg, wParam, lParam, handled);
            break;
        case WM_DESTROY:
            result = OnDestroy(uMsg, wParam, lParam, handled);
            break;
        case WM_NCACTIVATE:
            result = OnNcActivate(uMsg, wParam, lParam, handled);
            break;
        case WM_NCCALCSIZE:
            result = OnNcCalcSize(uMsg, wParam, lParam, handled);
            break;
        case WM_NCPAINT:
            result = OnNcPaint(uMsg, wParam, lParam, handled);
            break;
        case WM_NCHITTEST:
            result = OnNcHitTest(uMsg, wParam, lParam, handled);
            break;
        case WM_GETMINMAXINFO:
            result = OnGetMinMaxInfo(uMsg, wParam, lParam, handled);
            break;
        case WM_MOUSEWHEEL:
            result = OnMouseWheel(uMsg, wParam, lParam, handled);
            break;
        case WM_SIZE:
            result = OnSize(uMsg, wParam, lParam, handled);
            break;
        case WM_CHAR:
            result = OnChar(uMsg, wParam, lParam, handled);
            break;
        case WM_SYSCOMMAND:
            result = OnSysCommand(uMsg, wParam, lParam, handled);
            break;
        case WM_KEYDOWN:
            result = OnKeyDown(uMsg, wParam, lParam, handled);
            break;
        case WM_KILLFOCUS:
            result = OnKillFocus(uMsg, wParam, lParam, handled);
            break;
        case WM_SETFOCUS:
            result = OnSetFocus(uMsg, wParam, lParam, handled);
            break;
        case WM_LBUTTONUP:
            result = OnLButtonUp(uMsg, wParam, lParam, handled);
            break;
        case WM_LBUTTONDOWN:
            result = OnLButtonDown(uMsg, wParam, lParam, handled);
            break;
        case WM_MOUSEMOVE:
            result = OnMouseMove(uMsg, wParam, lParam, handled);
            break;
        case WM_MOUSEHOVER:
            result = OnMouseHover(uMsg, wParam, lParam, handled);
            break;
        default:
            handled = FALSE;
            break;
    }
    if (handled) return result;
    // The flag is FALSE on entry here, the reverse of the handlers above: a custom handler must
    // set it to TRUE to claim the message.
    result = HandleCustomMessage(uMsg, wParam, lParam, handled);
    if (handled) return result;
    // The paint manager supplies its own result when it claims the message. It comes after the
    // window's handlers, which can thereby keep a message from it.
    if (m_PaintManager.MessageHandler(uMsg, wParam, lParam, result)) return result;
    return CWindowWnd::HandleMessage(uMsg, wParam, lParam);
}

}  // namespace DuiLib
