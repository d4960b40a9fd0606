// Shadow windows.
#include "core/CWndShadow.h"

#include <unordered_map>

#include "core/CRenderEngine.h"

namespace DuiLib {

namespace {
// Surrounds an owner window with a click-through popup painted from one image. Create registers
// the object as a message filter on the owner's paint manager, so MessageHandler hears the owner
// move, resize, show, hide and die, and Update recomputes the rectangle and repaints. The setters
// store their value and call the same Update, which does nothing until the popup exists, so they
// may come before or after Create. The static WndProc finds its object through a map keyed by
// handle.
constexpr const wchar_t* kShadowClass = L"DuiShadowWnd";

std::unordered_map<HWND, CWndShadow*>& shadows() {
    // Allocated once and not deleted, so a shadow destroyed during static teardown can still erase
    // its entry.
    static auto* map = new std::unordered_map<HWND, CWndShadow*>;
    return *map;
}

CPaintManagerUI* managerOf(HWND window);
}  // namespace

CWndShadow::CWndShadow() = default;

CWndShadow::~CWndShadow() {
    // The manager is held as a plain pointer, so it is used only while the owner's handle is still
    // valid.
    if (m_pOwnerManager && IsWindow(m_hOwner)) m_pOwnerManager->RemoveMessageFilter(this);
    if (m_hWnd) {
        // Erased before the window is destroyed, so messages sent during destruction no longer
        // reach this object.
        shadows().erase(m_hWnd);
        if (IsWindow(m_hWnd)) DestroyWindow(m_hWnd);
    }
}

bool CWndShadow::Initialize(HINSTANCE) {
    WNDCLASSEXW cls{};
    cls.lpfnWndProc = &CWndShadow::WndProc;
    cls.lpszClassName = kShadowClass;
    return RegisterClassExW(&cls) != 0;
}

RECT CWndShadow::ShadowRect(const RECT& owner) const {
    // At scale 1, corners of 10, size 2 and offset (0, 4) turn the owner 100,100,300,200 into
    // 88,88,312,212, then shifted down to 88,92,312,216.
    const RECT c = CControlUI::Scale(m_rcCorner);
    const int grow = CControlUI::Scale(m_nSize);
    RECT r{owner.left - c.left - grow, owner.top - c.top - grow, owner.right + c.right + grow,
           owner.bottom + c.bottom + grow};
    OffsetRect(&r, m_ptOffset.x, m_ptOffset.y);
    return r;
}

void CWndShadow::Create(HWND owner) {
    m_hOwner = owner;
    m_pOwnerManager = managerOf(owner);
    if (m_pOwnerManager) m_pOwnerManager->AddMessageFilter(this);
    // The filter is already registered here; without a compositing screen m_hWnd stays null and
    // MessageHandler returns at once.
    if (!CPaintManagerUI::IsCompositing() || m_hWnd) return;
    Initialize(nullptr);
    RECT r;
    GetWindowRect(owner, &r);
    const RECT s = ShadowRect(r);
    m_hWnd = CreateWindowExW(WS_EX_LAYERED | WS_EX_TRANSPARENT | WS_EX_NOACTIVATE | WS_EX_TOOLWINDOW,
                             kShadowClass, L"", WS_POPUP, s.left, s.top, s.right - s.left, s.bottom - s.top,
                             owner, nullptr, nullptr, nullptr);
    if (!m_hWnd) return;
    shadows()[m_hWnd] = this;
    // An owner already on screen may send no further WM_SHOWWINDOW, so its shadow is shown right
    // away.
    if (IsWindowVisible(owner)) ShowWindow(m_hWnd, SW_SHOWNOACTIVATE);
}

bool CWndShadow::SetImage(LPCTSTR image) {
    m_sImage = image;
    Update();
    return true;
}
bool CWndShadow::SetShadowCorner(RECT corner) {
    m_rcCorner = corner;
    Update();
    return true;
}
bool CWndShadow::SetHoleOffset(RECT offset) {
    m_rcHoleOffset = offset;
    Update();
    return true;
}
bool CWndShadow::SetSize(int size) {
    m_nSize = size;
    Update();
    return true;
}
bool CWndShadow::SetPosition(int x, int y) {
    m_ptOffset = POINT{x, y};
    Update();
    return true;
}
bool CWndShadow::SetColor(COLORREF) { return true; }

void CWndShadow::Update() {
    if (!m_hWnd || !IsWindow(m_hOwner)) return;
    RECT r;
    GetWindowRect(m_hOwner, &r);
    const RECT s = ShadowRect(r);
    SetWindowPos(m_hWnd, nullptr, s.left, s.top, s.right - s.left, s.bottom - s.top,
                 SWP_NOZORDER | SWP_NOACTIVATE);
    // A changed image can leave the rectangle as it was, so the repaint is requested explicitly.
    InvalidateRect(m_hWnd, nullptr, 0);
}

LRESULT CWndShadow::MessageHandler(UINT uMsg, WPARAM wParam, LPARAM, bool& bHandled) {
    // The filter only observes: the owner must still process each message itself.
    bHandled = false;
    if (!m_hWnd) return 0;
    switch (uMsg) {
        case WM_MOVE:
        case WM_SIZE:
            Update();
            if (IsIconic(m_hOwner) || IsZoomed(m_hOwner))
                ShowWindow(m_hWnd, SW_HIDE);
            else if (IsWindowVisible(m_hOwner))
                ShowWindow(m_hWnd, SW_SHOWNOACTIVATE);
            break;
        case WM_SHOWWINDOW:
            ShowWindow(m_hWnd, wParam ? SW_SHOWNOACTIVATE : SW_HIDE);
            if (wParam) Update();
            break;
        case WM_DESTROY:
            shadows().erase(m_hWnd);
            DestroyWindow(m_hWnd);
            // Nulling the handle makes later messages, Update and the destructor skip the
            // destroyed window.
            m_hWnd = nullptr;
            break;
        default:
            break;
    }
    return 0;
}

LRESULT CWndShadow::WndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // Passes mouse hits on to the window underneath.
    if (message == WM_NCHITTEST) return HTTRANSPARENT;
    if (message == WM_PAINT) {
        PAINTSTRUCT ps{};
        HDC dc = BeginPaint(window, &ps);
        auto it = shadows().find(window);
        if (it != shadows().end() && !it->second->m_sImage.IsEmpty()) {
            CWndShadow& self = *it->second;
            RECT client;
            GetClientRect(window, &client);
            TDrawInfo info;
            info.sDrawString = self.m_sImage;
            info.Parse();
            if (TImageInfo* image = CRenderEngine::GetImage(info.sImageName.GetData())) {
                // A descriptor without a source rectangle uses the whole image.
                const RECT source = info.hasSource ? info.rcSource : RECT{0, 0, image->nX, image->nY};
                CRenderEngine::DrawImage(dc, image, client, ps.rcPaint, source, self.m_rcCorner, 255, true);
            }
        }
        EndPaint(window, &ps);
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

namespace {
CPaintManagerUI* managerOf(HWND window) { return CPaintManagerUI::FindManager(window); }
}  // namespace

}  // namespace DuiLib
