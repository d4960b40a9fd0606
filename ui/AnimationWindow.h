// A window that takes part in a slide: told when one begins and ends (1 open, 2 close) and asked for
// its handle.
#pragma once

#include "DuiLib.h"

class AnimationWindow {
public:
    virtual ~AnimationWindow() = default;
    virtual void onAnimationBegin(int /*kind*/) {}
    virtual void onAnimationEnd(int /*kind*/) {}
    virtual HWND getWindowHandle() { return nullptr; }
};
