// Display keys to runtime key events.
#include "KeyEvents.h"

#include "gtk/GtkKeys.h"

namespace plat::cef {

namespace {

// One range test is enough because the keypad keysyms are numbered in a row, so the navigation
// keys sent with Num Lock off (KP_Home) count as well as the digits (KP_7).
bool isKeypad(guint keyval) { return keyval >= GDK_KEY_KP_Space && keyval <= GDK_KEY_KP_9; }

}  // namespace

CefKeyEvent keyEventFrom(const GdkEventKey* event, cef_key_event_type_t type) {
    CefKeyEvent key;
    key.type = type;
    // GDK reports the modifiers as they were just before the event: pressing Shift alone arrives
    // without GDK_SHIFT_MASK.
    const guint state = event->state;
    if (state & GDK_SHIFT_MASK) key.modifiers |= EVENTFLAG_SHIFT_DOWN;
    if (state & GDK_CONTROL_MASK) key.modifiers |= EVENTFLAG_CONTROL_DOWN;
    if (state & GDK_MOD1_MASK) key.modifiers |= EVENTFLAG_ALT_DOWN;
    if (state & GDK_LOCK_MASK) key.modifiers |= EVENTFLAG_CAPS_LOCK_ON;
    if (state & GDK_MOD2_MASK) key.modifiers |= EVENTFLAG_NUM_LOCK_ON;
    if (state & (GDK_SUPER_MASK | GDK_META_MASK)) key.modifiers |= EVENTFLAG_COMMAND_DOWN;
    if (state & GDK_BUTTON1_MASK) key.modifiers |= EVENTFLAG_LEFT_MOUSE_BUTTON;
    if (state & GDK_BUTTON2_MASK) key.modifiers |= EVENTFLAG_MIDDLE_MOUSE_BUTTON;
    if (state & GDK_BUTTON3_MASK) key.modifiers |= EVENTFLAG_RIGHT_MOUSE_BUTTON;
    if (isKeypad(event->keyval)) key.modifiers |= EVENTFLAG_IS_KEY_PAD;
    // The state mask does not tell left from right, so the side is known only when the modifier
    // key itself is the event's key.
    switch (event->keyval) {
        case GDK_KEY_Shift_L:
        case GDK_KEY_Control_L:
        case GDK_KEY_Alt_L:
            key.modifiers |= EVENTFLAG_IS_LEFT;
            break;
        case GDK_KEY_Shift_R:
        case GDK_KEY_Control_R:
        case GDK_KEY_Alt_R:
            key.modifiers |= EVENTFLAG_IS_RIGHT;
            break;
        default:
            break;
    }
    key.windows_key_code = static_cast<int>(dui::gtk::virtualKeyFromKeyval(event->keyval));
    key.native_key_code = event->hardware_keycode;
    key.is_system_key = (state & GDK_MOD1_MASK) != 0;
    const gunichar c = gdk_keyval_to_unicode(event->keyval);
    // A character beyond one UTF-16 unit becomes 0 instead of being cut: U+1F600 would otherwise
    // turn into U+F600.
    key.character = c < 0x10000 ? static_cast<char16_t>(c) : 0;
    // Lowering undoes only letter case: 'A' gives 'a', while '!' stays '!'.
    const gunichar unmodified = gdk_keyval_to_unicode(gdk_keyval_to_lower(event->keyval));
    key.unmodified_character = unmodified < 0x10000 ? static_cast<char16_t>(unmodified) : 0;
    // Has to come after character is set, as it replaces the virtual key with that value.
    if (type == KEYEVENT_CHAR) key.windows_key_code = key.character;
    return key;
}

// Returns the text a key press types, or 0 when it types none, as with Ctrl or Alt held.
char16_t typedCharacter(const GdkEventKey* event) {
    if (event->state & (GDK_CONTROL_MASK | GDK_MOD1_MASK)) return 0;
    const gunichar c = gdk_keyval_to_unicode(event->keyval);
    // Of the control characters only carriage return and tab pass; backspace (0x08), escape (0x1B)
    // and delete (0x7F) give 0.
    if (c == 0 || c >= 0x10000 || (c < 0x20 && c != '\r' && c != '\t') || c == 0x7F) return 0;
    return static_cast<char16_t>(c);
}

}  // namespace plat::cef
