// The one table between GDK key values and virtual-key codes, shared by the window layer and the
// browser layer (which hands keys to pages in the same codes).
#pragma once

#include "WinBase.h"

namespace dui::gtk {

// 0 for a key value without a virtual-key code.
UINT virtualKeyFromKeyval(unsigned int keyval);
// The main key value of a virtual-key code, 0 when none.
unsigned int keyvalFromVirtualKey(UINT virtualKey);

}  // namespace dui::gtk
