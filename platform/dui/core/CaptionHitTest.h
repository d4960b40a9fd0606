// The hit test of a skinned window without a system frame: resize borders from the skin's size box (not
// when maximised), then the skin's caption rectangle, which drags the window over any control whose class
// is none of the given client classes (compared without regard to case); everywhere else client area.
#pragma once

#include <initializer_list>

#include "core/CPaintManagerUI.h"

namespace DuiLib {

LRESULT CaptionHitTest(HWND window, CPaintManagerUI& manager, LPARAM screenPoint,
                       std::initializer_list<const wchar_t*> clientClasses);

}  // namespace DuiLib
