// What keeps a pop-up or tool window between shows: the side menu's and the settings' drop-downs, the
// play bar's and the play queue's pop-ups, the user pop-up, the search drop-down, the tray menu. Such a
// window can end without its holder's help (Escape in it, the window manager's close, a click elsewhere,
// its owner's end); the holder learns of that from the window's own life (CWindowWnd::WindowLife) and
// then answers as empty, so that the next opening makes a new window instead of showing a dead one.
// Main thread only.
#pragma once

#include <memory>
#include <utility>

#include "DuiLib.h"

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
