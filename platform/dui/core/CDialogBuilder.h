// Builds a control tree from an XML skin (pugixml). The root <Window> sets the window's size, caption,
// size box, round corners, min and max sizes and see-through background; <Font> and <Default> fill the
// paint manager's tables; the one root control follows. Element names are class names without "UI",
// compared without case; others go to the callback's CreateControl, else are skipped with a log line.
// A missing or malformed file gives a null root and changes nothing.
#pragma once

#include "control/CControlUI.h"
#include "core/UIDefine.h"

namespace DuiLib {

class IDialogBuilderCallback {
public:
    virtual ~IDialogBuilderCallback() = default;
    virtual CControlUI* CreateControl(LPCTSTR className) = 0;
};

class CDialogBuilder {
public:
    // `xml`: a file under the resource folder ("\" or "/" separated) or, starting with "<", the XML
    // itself. `parent`: a container the root is added to.
    CControlUI* Create(LPCTSTR xml, LPCTSTR type = nullptr, IDialogBuilderCallback* callback = nullptr,
                       CPaintManagerUI* manager = nullptr, CControlUI* parent = nullptr);
    // A control of a built-in class by name (without "UI", any case); null for others.
    static CControlUI* CreateBuiltIn(LPCTSTR className);
};

}  // namespace DuiLib
