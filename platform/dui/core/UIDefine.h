// The toolkit's basic types: strings, event and notification records, state and style flags, fonts and
// image descriptors. Everything the controls, the paint manager and window code share.
#pragma once

#include <cwchar>
#include <memory>
#include <string>
#include <vector>

#include "WinInput.h"
#include "WinWindows.h"

namespace DuiLib {

using TCHAR = wchar_t;
using LPCTSTR = const wchar_t*;
using LPTSTR = wchar_t*;
using LPVOID = void*;
using UINT_PTR = ::UINT_PTR;

// The toolkit's string: a wide string with the few helpers window code calls.
class CDuiString : public std::wstring {
public:
    CDuiString() = default;
    CDuiString(const wchar_t* text) : std::wstring(text ? text : L"") {}
    CDuiString(const wchar_t* text, int length)
        : std::wstring(text ? std::wstring(text, length < 0 ? std::wcslen(text) : static_cast<size_t>(length))
                            : std::wstring()) {}
    CDuiString(std::wstring text) : std::wstring(std::move(text)) {}
    const wchar_t* GetData() const { return c_str(); }
    int GetLength() const { return static_cast<int>(size()); }
    bool IsEmpty() const { return empty(); }
    void Empty() { clear(); }
    void Append(const wchar_t* text) { append(text ? text : L""); }
    void Assign(const wchar_t* text) { assign(text ? text : L""); }
    int Compare(const wchar_t* text) const { return std::wcscmp(c_str(), text ? text : L""); }
    int CompareNoCase(const wchar_t* text) const;
    CDuiString Left(int n) const { return substr(0, static_cast<size_t>(std::max(0, n))); }
    CDuiString Mid(int pos, int n = -1) const;
    CDuiString Right(int n) const;
    int Find(wchar_t ch, int start = 0) const;
    int Find(const wchar_t* text, int start = 0) const;
    int Replace(const wchar_t* from, const wchar_t* to);
    void MakeUpper();
    void MakeLower();
    int Format(const wchar_t* format, ...);
    operator const wchar_t*() const { return c_str(); }
};

class CDuiRect : public RECT {
public:
    CDuiRect() = default;
    CDuiRect(const RECT& r) : RECT(r) {}
    CDuiRect(int l, int t, int r, int b) : RECT{l, t, r, b} {}
    int GetWidth() const { return right - left; }
    int GetHeight() const { return bottom - top; }
    bool IsNull() const { return left == 0 && right == 0 && top == 0 && bottom == 0; }
    void Empty() { left = top = right = bottom = 0; }
    void Offset(int dx, int dy) { OffsetRect(this, dx, dy); }
    void Inflate(int dx, int dy) { InflateRect(this, dx, dy); }
    void Deflate(int dx, int dy) { InflateRect(this, -dx, -dy); }
    void Join(const RECT& r) { UnionRect(this, this, &r); }
};

class CControlUI;
class CPaintManagerUI;

// Event types; the numbers are part of the contract (custom controls compare them).
enum EVENTTYPE_UI {
    UIEVENT__FIRST = 1,
    UIEVENT__KEYBEGIN,
    UIEVENT_KEYDOWN,  // 3
    UIEVENT_KEYUP,
    UIEVENT_CHAR,  // 5
    UIEVENT_SYSKEY,
    UIEVENT__KEYEND,
    UIEVENT__MOUSEBEGIN,
    UIEVENT_MOUSEMOVE,    // 9
    UIEVENT_MOUSELEAVE,   // 10
    UIEVENT_MOUSEENTER,   // 11
    UIEVENT_MOUSEHOVER,   // 12
    UIEVENT_BUTTONDOWN,   // 13
    UIEVENT_BUTTONUP,     // 14
    UIEVENT_RBUTTONDOWN,  // 15
    UIEVENT_DBLCLICK,     // 16
    UIEVENT_CONTEXTMENU,  // 17
    UIEVENT_SCROLLWHEEL,  // 18: wParam low word 0 up, 1 down
    UIEVENT__MOUSEEND,
    UIEVENT_KILLFOCUS,  // 20
    UIEVENT_SETFOCUS,   // 21
    UIEVENT_WINDOWSIZE,
    UIEVENT_SETCURSOR,  // 23
    UIEVENT_TIMER,
    UIEVENT_NOTIFY,
    UIEVENT_COMMAND,
    UIEVENT__LAST,
};

constexpr int SB_LINEUP = 0;
constexpr int SB_LINEDOWN = 1;

struct TEventUI {
    int Type = 0;
    CControlUI* pSender = nullptr;
    DWORD dwTimestamp = 0;
    POINT ptMouse{};
    TCHAR chKey = 0;
    WORD wKeyState = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
};

struct TNotifyUI {
    CDuiString sType;
    CDuiString sVirtualWnd;
    CControlUI* pSender = nullptr;
    DWORD dwTimestamp = 0;
    POINT ptMouse{};
    WPARAM wParam = 0;
    LPARAM lParam = 0;
};

// Notification names.
inline constexpr const wchar_t* DUI_MSGTYPE_CLICK = L"click";
inline constexpr const wchar_t* DUI_MSGTYPE_ITEMCLICK = L"itemclick";
inline constexpr const wchar_t* DUI_MSGTYPE_ITEMSELECT = L"itemselect";
inline constexpr const wchar_t* DUI_MSGTYPE_ITEMACTIVATE = L"itemactivate";
inline constexpr const wchar_t* DUI_MSGTYPE_SELECTCHANGED = L"selectchanged";
inline constexpr const wchar_t* DUI_MSGTYPE_SETFOCUS = L"setfocus";
inline constexpr const wchar_t* DUI_MSGTYPE_KILLFOCUS = L"killfocus";
inline constexpr const wchar_t* DUI_MSGTYPE_TEXTCHANGED = L"textchanged";
inline constexpr const wchar_t* DUI_MSGTYPE_RETURN = L"return";
inline constexpr const wchar_t* DUI_MSGTYPE_VALUECHANGED = L"valuechanged";
inline constexpr const wchar_t* DUI_MSGTYPE_SCROLL = L"scroll";
inline constexpr const wchar_t* DUI_MSGTYPE_WINDOWINIT = L"windowinit";
inline constexpr const wchar_t* DUI_MSGTYPE_TIMER = L"timer";
inline constexpr const wchar_t* DUI_MSGTYPE_TABSELECT = L"tabselect";
inline constexpr const wchar_t* DUI_MSGTYPE_MENU = L"menu";

// FindControl flags.
constexpr UINT UIFIND_ALL = 0x00000000;
constexpr UINT UIFIND_VISIBLE = 0x00000001;
constexpr UINT UIFIND_ENABLED = 0x00000002;
constexpr UINT UIFIND_HITTEST = 0x00000004;
constexpr UINT UIFIND_UPDATETEST = 0x00000008;
constexpr UINT UIFIND_TOP_FIRST = 0x00000010;
constexpr UINT UIFIND_ME_FIRST = 0x80000000;

// Control flags (GetControlFlags).
constexpr UINT UIFLAG_TABSTOP = 0x00000001;
constexpr UINT UIFLAG_SETCURSOR = 0x00000002;
constexpr UINT UIFLAG_WANTRETURN = 0x00000004;

// Button states.
constexpr UINT UISTATE_FOCUSED = 0x00000001;
constexpr UINT UISTATE_SELECTED = 0x00000002;
constexpr UINT UISTATE_DISABLED = 0x00000004;
constexpr UINT UISTATE_HOT = 0x00000008;
constexpr UINT UISTATE_PUSHED = 0x00000010;
constexpr UINT UISTATE_READONLY = 0x00000020;
constexpr UINT UISTATE_CAPTURED = 0x00000040;

// Text styles.
constexpr UINT DT_TOP = 0x00000000;
constexpr UINT DT_LEFT = 0x00000000;
constexpr UINT DT_CENTER = 0x00000001;
constexpr UINT DT_RIGHT = 0x00000002;
constexpr UINT DT_VCENTER = 0x00000004;
constexpr UINT DT_BOTTOM = 0x00000008;
constexpr UINT DT_WORDBREAK = 0x00000010;
constexpr UINT DT_SINGLELINE = 0x00000020;
constexpr UINT DT_EXPANDTABS = 0x00000040;
constexpr UINT DT_NOCLIP = 0x00000100;
constexpr UINT DT_CALCRECT = 0x00000400;
constexpr UINT DT_NOPREFIX = 0x00000800;
constexpr UINT DT_PATH_ELLIPSIS = 0x00004000;
constexpr UINT DT_END_ELLIPSIS = 0x00008000;
constexpr UINT DT_WORD_ELLIPSIS = 0x00040000;

// A metric record as window code reads it (tmHeight: the line height in pixels).
struct TEXTMETRICW {
    LONG tmHeight = 0;
    LONG tmAscent = 0;
    LONG tmDescent = 0;
    LONG tmAveCharWidth = 0;
    LONG tmMaxCharWidth = 0;
};

// A font of the paint manager's table: a pango description at the scaled pixel size.
struct FontObject : GdiObject {
    ~FontObject() override;
    void* description = nullptr;  // PangoFontDescription*
    int pixelSize = 12;           // after scaling
    bool underline = false;
};
using HFONT = FontObject*;

struct TFontInfo {
    HFONT hFont = nullptr;
    CDuiString sFontName;
    int iSize = 12;  // as given, before scaling
    bool bBold = false;
    bool bUnderline = false;
    bool bItalic = false;
    TEXTMETRICW tm;
};

// A decoded image: premultiplied ARGB32 pixels in a cairo surface.
struct TImageInfo {
    ~TImageInfo();
    void* surface = nullptr;  // cairo_surface_t*
    int nX = 0;
    int nY = 0;
    bool bAlpha = true;
    CDuiString sResType;
    DWORD dwMask = 0;
};

// An image descriptor and its parsed form: "file.png" or "file='a.png' source='l,t,r,b' corner='...'
// dest='...' fade='255' hole='false' xtiled='false' ytiled='false'" (blanks around "=" allowed).
struct TDrawInfo {
    CDuiString sDrawString;
    // Parsed from sDrawString on first use (parsedFrom remembers which string).
    CDuiString parsedFrom;
    bool parsed = false;
    CDuiString sImageName;
    RECT rcDest{};
    bool hasDest = false;
    RECT rcSource{};
    bool hasSource = false;
    RECT rcCorner{};
    BYTE uFade = 255;
    bool bHole = false;
    bool bTiledX = false;
    bool bTiledY = false;
    DWORD dwMask = 0;
    // The decoded image once looked up, valid while the image cache's generation stays the same.
    TImageInfo* image = nullptr;
    unsigned imageGeneration = 0;
    void Clear();
    void Parse();
};

// Number and colour parsing shared by every SetAttribute. Colours: "#AARRGGBB", "0xAARRGGBB",
// "#RRGGBB" (opaque), "#0xRRGGBB" in markup; a bad value answers false and leaves `out` alone.
bool ParseColor(const wchar_t* text, DWORD* out);
bool ParseRect(const wchar_t* text, RECT* out);
bool ParseSize(const wchar_t* text, SIZE* out);
bool ParseBool(const wchar_t* text);
bool ParseInt(const wchar_t* text, int* out);

}  // namespace DuiLib
