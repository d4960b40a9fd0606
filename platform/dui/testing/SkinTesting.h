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

}  // namespace dui::testing
