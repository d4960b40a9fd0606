// A notification sink that can forward to "virtual windows" by name; the toolkit's windows derive from
// it. Kept for the shape of the window classes: no virtual windows are registered by this system.
#pragma once

#include <map>

#include "core/UIDefine.h"

namespace DuiLib {

class CNotifyPump {
public:
    virtual ~CNotifyPump() = default;
    bool AddVirtualWnd(CDuiString name, CNotifyPump* object);
    bool RemoveVirtualWnd(CDuiString name);
    void NotifyPump(TNotifyUI& msg);
    bool LoopDispatch(TNotifyUI& msg);

private:
    std::map<CDuiString, CNotifyPump*> m_virtualWnds;
};

}  // namespace DuiLib
