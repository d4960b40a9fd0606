// What keeps a window between shows, for every keeper of one: the pop-ups and drop-downs, the play
// queue, the desktop lyric, the mini player, the full-screen player, the sign-in and feedback windows. Such
// a window can end without its holder's help (Escape in it, the window manager's close, a click elsewhere,
// its owner's end, its X window destroyed); the holder learns of that from the window's own life
// (`WindowLife`, a weak pointer that expires at the window's end) and then answers as empty, so that the
// next opening makes a new window instead of showing a dead one. `Window` is anything with `WindowLife()`
// and `GetHWND()`: a toolkit window (CWindowWnd) or an interface that a lower layer keeps one through.
// Main thread only.
#pragma once

#include <memory>
#include <utility>

#include "WinWindows.h"

template <class Window>
class HeldWindow {
public:
    HeldWindow() = default;
    HeldWindow(const HeldWindow&) = delete;
    HeldWindow& operator=(const HeldWindow&) = delete;
    // Lets go without destroying anything: a window still open stays as it is.
    ~HeldWindow() = default;

    // Keeps an object whose window this holder shares the keeping of (the object outlives its window).
    // A window held before and still open is destroyed first.
    void hold(std::shared_ptr<Window> window) {
        reset();
        m_window = window.get();
        m_owned = std::move(window);
        m_life = m_window != nullptr ? m_window->WindowLife() : std::weak_ptr<const void>();
    }
    // Follows a window that deletes itself when it ends; nothing of it is freed here. A window followed
    // before is let go as it is (it owns itself); an object held before goes as in reset.
    void watch(Window* window) {
        if (m_owned)
            reset();
        else
            forget();
        m_window = window;
        m_life = window != nullptr ? window->WindowLife() : std::weak_ptr<const void>();
    }

    // The window's object while its window lives; null before, and once it ended however it ended. An
    // object kept here outlives its window until the next hold, reset or forget, so that a holder asked
    // while the window is still on its way out never frees it under its own messages.
    Window* get() const { return live() ? m_window : nullptr; }
    HWND window() const { return live() ? m_window->GetHWND() : nullptr; }
    Window* operator->() const { return get(); }
    explicit operator bool() const { return live(); }
    // Its window lives and is shown.
    bool shown() const { return live() && ::IsWindowVisible(m_window->GetHWND()); }

    // Destroys the window when it still lives, then lets go of it.
    void reset() {
        if (live()) ::DestroyWindow(m_window->GetHWND());
        forget();
    }
    // Lets go of the window, which stays as it is: for a window that owns itself, or one already gone (an
    // object held here goes with it, so its window must not outlive it).
    void forget() {
        m_window = nullptr;
        m_life.reset();
        // Last: the object may be the one whose member this holder is.
        std::shared_ptr<Window> owned = std::move(m_owned);
    }

private:
    bool live() const { return m_window != nullptr && !m_life.expired(); }

    Window* m_window = nullptr;
    std::shared_ptr<Window> m_owned;
    std::weak_ptr<const void> m_life;
};
