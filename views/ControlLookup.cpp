// Depth-first search of a control tree for a name.
#include "ControlLookup.h"

using namespace DuiLib;

// Checks a control before its children and stops at the first match, so of two controls with the
// same name the earlier in tree order wins.
CControlUI* findSubControl(CControlUI* root, const wchar_t* name) {
    if (root == nullptr) return nullptr;
    if (root->GetName() == name) return root;
    auto* container = static_cast<IContainerUI*>(root->GetInterface(L"IContainer"));
    if (container == nullptr) return nullptr;
    for (int i = 0; i < container->GetCount(); ++i)
        if (CControlUI* found = findSubControl(container->GetItemAt(i), name)) return found;
    return nullptr;
}
