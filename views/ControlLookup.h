// Finding a named control inside a control tree without its paint manager (rows are filled before they
// join a list).
#pragma once

#include "DuiLib.h"

// The first control named `name` in the tree under root (root included), depth first; null when none.
DuiLib::CControlUI* findSubControl(DuiLib::CControlUI* root, const wchar_t* name);
