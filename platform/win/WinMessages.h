// Window classes, window procedures and per-thread message queues: the main loop of the client.
// Real on Linux: every thread that creates a window or asks for messages gets a FIFO queue of its own.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "WinBase.h"

using ATOM = WORD;
using UINT_PTR = uintptr_t;
using HICON = void*;
using HCURSOR = void*;
using HBRUSH = void*;
using HMENU = void*;
using WNDPROC = LRESULT (*)(HWND, UINT, WPARAM, LPARAM);
using TIMERPROC = void (*)(HWND, UINT, UINT_PTR, DWORD);

struct WNDCLASSEXW {
    UINT cbSize = sizeof(WNDCLASSEXW);
    UINT style = 0;
    WNDPROC lpfnWndProc = nullptr;
    int cbClsExtra = 0;
    int cbWndExtra = 0;
    HINSTANCE hInstance = nullptr;
    HICON hIcon = nullptr;
    HCURSOR hCursor = nullptr;
    HBRUSH hbrBackground = nullptr;
    const wchar_t* lpszMenuName = nullptr;
    const wchar_t* lpszClassName = nullptr;
    HICON hIconSm = nullptr;
};

struct CREATESTRUCTW {
    void* lpCreateParams;
    HINSTANCE hInstance;
    HMENU hMenu;
    HWND hwndParent;
    int cy;
    int cx;
    int y;
    int x;
    DWORD style;
    const wchar_t* lpszName;
    const wchar_t* lpszClass;
    DWORD dwExStyle;
};

struct MSG {
    HWND hwnd = nullptr;
    UINT message = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    DWORD time = 0;
};

constexpr UINT CS_VREDRAW = 0x0001;
constexpr UINT CS_HREDRAW = 0x0002;
constexpr int COLOR_WINDOW = 5;

constexpr UINT WM_NULL = 0x0000;
constexpr UINT WM_CREATE = 0x0001;
constexpr UINT WM_DESTROY = 0x0002;
constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_QUIT = 0x0012;
constexpr UINT WM_NCCREATE = 0x0081;
constexpr UINT WM_NCDESTROY = 0x0082;
constexpr UINT WM_TIMER = 0x0113;
constexpr UINT WM_USER = 0x0400;

constexpr UINT PM_NOREMOVE = 0x0000;
constexpr UINT PM_REMOVE = 0x0001;

// The parent that makes a window message-only.
inline const HWND HWND_MESSAGE = reinterpret_cast<HWND>(static_cast<intptr_t>(-3));

// Registering a class name again with the same procedure answers the existing atom, so that
// several owners of one class need not agree on who registers it; another procedure gets 0.
ATOM RegisterClassExW(const WNDCLASSEXW* windowClass);
// Creates the window on the calling thread, which owns it and dispatches its messages. The procedure
// gets WM_NCCREATE and WM_CREATE (lParam: CREATESTRUCTW*); a -1 from WM_CREATE gives no window.
HWND CreateWindowExW(DWORD exStyle, const wchar_t* className, const wchar_t* windowName, DWORD style, int x,
                     int y, int width, int height, HWND parent, HMENU menu, HINSTANCE instance, void* param);
// Only the owner thread may destroy a window; the procedure gets WM_DESTROY, then WM_NCDESTROY.
// Messages still queued for it are dropped when their turn comes.
BOOL DestroyWindow(HWND window);
BOOL IsWindow(HWND window);

// Any thread. Appends to the owner thread's queue (a null window: the calling thread's own queue) and
// returns at once; fails for an unknown window, a queue whose thread has ended, or an injected failure.
BOOL PostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// The owner thread calls the procedure directly; another thread waits until the owner dispatches the
// message (serving messages sent to itself meanwhile). 0 for an unknown window or a thread that ended.
LRESULT SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT DefWindowProcW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Message retrieval on the calling thread. Sent messages are served first, then posted messages in
// order, then a pending quit, then due timers. The window and range filters are not supported and
// must be null and 0.
BOOL GetMessageW(MSG* msg, HWND window, UINT filterMin, UINT filterMax);
// Without a window and range: the next message as the loop would take it (sent ones served, timers,
// quit). With a window or a range: only the first posted message that matches both; the rest stay.
BOOL PeekMessageW(MSG* msg, HWND window, UINT filterMin, UINT filterMax, UINT removeFlags);
BOOL TranslateMessage(const MSG* msg);
LRESULT DispatchMessageW(const MSG* msg);
void PostQuitMessage(int exitCode);

// Thread timers on the calling thread's queue; the clock is injectable (plat::messages::setClock).
// A null window makes the system choose the id, which is returned.
UINT_PTR SetTimer(HWND window, UINT_PTR id, UINT elapseMs, TIMERPROC timerProc);
BOOL KillTimer(HWND window, UINT_PTR id);

// Window class data shared by every window of the class; only the background brush is kept.
constexpr int GCL_HBRBACKGROUND = -10;
// Sets the value for the window's class and answers the previous one; 0 for an unknown window or index.
uintptr_t SetClassLongW(HWND window, int index, intptr_t value);

namespace plat::messages {

// GetMessageW/TranslateMessage/DispatchMessageW until a quit; returns the quit code. Nestable: a
// modal loop inside a dispatched message dispatches posted work as well.
int runMessageLoop();

// Dispatches what is queued for the calling thread now (messages posted meanwhile wait for the next
// call), plus due timers; returns how many messages ran. A pending quit is left alone.
size_t pumpPending();

// Dispatches messages of the calling thread until done() answers true or the limit passes; answers
// done() at the end. done() is asked again at least every few milliseconds.
bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit);

// Binds the calling thread's queue to GLib's default main context: the thread becomes the main thread,
// its waits become iterations of that context (input, painting and other sources run inside them), and
// the queue becomes a source of it. Called once at the toolkit's start-up; false when another thread is
// already bound. Worker threads keep waiting on their condition variables.
bool bindToMainContext();
// Undoes the binding of the calling thread (tests); a thread that ends unbinds itself.
void unbindFromMainContext();
bool isBoundToMainContext();
// The bound thread; before any binding no thread is the main thread.
bool isMainThread();
bool hasMainThread();

// Called by the calling thread's loops (runMessageLoop, pumpUntil, pumpPending) with every message
// before it is dispatched; true means the hook consumed it. The toolkit sets its translator here.
using PreDispatchHook = bool (*)(MSG*);
void setPreDispatchHook(PreDispatchHook hook);

// Runs the task on the thread that owns the window and waits for its answer, as SendMessageW does for
// a message; 0 for an unknown window or an ended thread.
LRESULT callOnOwner(HWND window, const std::function<LRESULT()>& task);
bool ownedByCallingThread(HWND window);
UINT classStyle(HWND window);
std::wstring className(HWND window);
// The background brush of the window's class (null when none was set).
HBRUSH classBackground(HWND window);

// Test hooks (process-wide).
void failPosts(bool fail);
void failClassRegistration(bool fail);
using Clock = std::function<std::chrono::steady_clock::time_point()>;
void setClock(Clock clock);  // empty: the real steady clock
size_t windowCount(const wchar_t* className);
// Drops the hooks above and the calling thread's timers.
void resetForTests();

}  // namespace plat::messages
