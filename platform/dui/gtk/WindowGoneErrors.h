// X errors about a window of ours that another client destroyed: requests already on their way to it (a
// repaint's pixmap, a shape, a restack against it, an input selection) fail with BadWindow or
// BadDrawable, and GDK's handler ends the program on any error no trap of its own covers. Main thread
// only.
#pragma once

namespace dui::gtk {

// Once GDK has opened the display: an error trap under every other, never taken away, so that such an
// error is recorded and the program goes on (the window's end follows from its DestroyNotify). Traps
// pushed later see their own errors as before.
void passErrorsOfWindowsGone();

}  // namespace dui::gtk
