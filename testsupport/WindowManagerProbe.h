// Whether a window manager that has just started takes windows in yet. It owns the screen's selection and
// names itself on the root window early in its start, before it reads map requests: one sent in between
// can be dropped with the rest of its start's queue, and the window then stays unmapped for good. A small
// window of the test's own is mapped, and asked for again every half second, until the manager has taken
// it in; then it is destroyed, and the windows a test maps after it are taken in as a user's are.
#pragma once

#include <X11/Xlib.h>

#include <chrono>
#include <thread>

namespace testsupport {

inline bool windowManagerTakesWindows(Display* display, std::chrono::milliseconds within) {
    const Window root = DefaultRootWindow(display);
    XSetWindowAttributes attributes{};
    const Window probe = XCreateWindow(display, root, 0, 0, 16, 16, 0, CopyFromParent, InputOutput,
                                       CopyFromParent, 0, &attributes);
    XMapWindow(display, probe);
    XFlush(display);
    // A manager sets WM_STATE on every window it manages.
    const Atom state = XInternAtom(display, "WM_STATE", False);
    const auto until = std::chrono::steady_clock::now() + within;
    auto askedAgain = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    bool managed = false;
    while (!managed) {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        managed = XGetWindowProperty(display, probe, state, 0, 2, False, AnyPropertyType, &type, &format,
                                     &count, &after, &data) == Success &&
                  count > 0;
        if (data != nullptr) XFree(data);
        if (managed || std::chrono::steady_clock::now() >= until) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (std::chrono::steady_clock::now() >= askedAgain) {
            // A window the manager has not taken in is still unmapped: mapping it asks again.
            XMapWindow(display, probe);
            XFlush(display);
            askedAgain = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
        }
    }
    XDestroyWindow(display, probe);
    XSync(display, False);
    return managed;
}

}  // namespace testsupport
