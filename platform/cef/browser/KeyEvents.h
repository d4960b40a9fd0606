// Keys of the display as the runtime's key events: Windows virtual-key codes from the toolkit's one key
// table, the hardware code as the native code, and the runtime's modifier flags.
#pragma once

#include <gdk/gdk.h>

#include "CefClient.h"

namespace plat::cef {

CefKeyEvent keyEventFrom(const GdkEventKey* event, cef_key_event_type_t type);
// The character a press types (0 for none: control keys, and keys held with Control or Alt).
char16_t typedCharacter(const GdkEventKey* event);

}  // namespace plat::cef
