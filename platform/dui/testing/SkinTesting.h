// Helpers for tests of skin files: build one with the factory that makes its custom controls, and list
// the named controls it lacks.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "DuiLib.h"

namespace dui::testing {

// Builds a skin file of the resource folder (a path such as L"xml\\main.xml") into `manager`; `factory`
// makes the classes the toolkit does not know. Null when the skin does not build.
std::unique_ptr<DuiLib::CControlUI> buildSkin(const wchar_t* file, DuiLib::CPaintManagerUI& manager,
                                              DuiLib::IDialogBuilderCallback* factory = nullptr);

// Those of `names` that no control under `root` carries, in UTF-8 for a test's message.
std::vector<std::string> missingControls(DuiLib::CPaintManagerUI& manager, DuiLib::CControlUI* root,
                                         const std::vector<const wchar_t*>& names);

// The shown controls under `root`, laid out in `window` (its client rectangle), that the window does not
// show whole, each described for a test's message: part of one lies outside the rectangle that holds it
// (the window and every container around it, up to one that scrolls: what lies beyond is scrolled to), one
// that has something to show (a text, a picture, a button, a coloured box of its own size) is laid out with
// no room, or a text on one line without an ellipsis is wider than its control.
std::vector<std::string> cutControls(DuiLib::CPaintManagerUI& manager, DuiLib::CControlUI* root, RECT window);

}  // namespace dui::testing
