// Building a skin file for a test and listing the named controls it lacks.
#include "testing/SkinTesting.h"

#include "WinUtf.h"

namespace dui::testing {

std::unique_ptr<DuiLib::CControlUI> buildSkin(const wchar_t* file, DuiLib::CPaintManagerUI& manager,
                                              DuiLib::IDialogBuilderCallback* factory) {
    DuiLib::CDialogBuilder builder;
    return std::unique_ptr<DuiLib::CControlUI>(builder.Create(file, nullptr, factory, &manager));
}

std::vector<std::string> missingControls(DuiLib::CPaintManagerUI& manager, DuiLib::CControlUI* root,
                                         const std::vector<const wchar_t*>& names) {
    std::vector<std::string> missing;
    for (const wchar_t* name : names)
        if (manager.FindSubControlByName(root, name) == nullptr) missing.push_back(plat::wideToUtf8(name));
    return missing;
}

}  // namespace dui::testing
