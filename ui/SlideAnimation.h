// The full-play window's slide over the owner's client area: up from its bottom edge when opening
// (timer 2034 on the sliding window), down when closing (2035), leaving a margin (the play bar) free.
#pragma once

#include "AnimationWindow.h"

struct SlideAnimation {
    static constexpr UINT_PTR kExpandTimer = 2034;
    static constexpr UINT_PTR kCollapseTimer = 2035;

    int elapse = 5;
    AnimationWindow* owner = nullptr;
    AnimationWindow* sliding = nullptr;
    int steps = 1;
    int margin = 0;
    bool expanded = false;
    bool collapsed = false;
    int height = 0;
    int travel = 0;

    void start(AnimationWindow* ownerWindow, AnimationWindow* slidingWindow, int stepCount, int elapseMs,
               int bottomMargin);
    void startExpand();
    void startCollapse();
    void expandStep();
    void collapseStep();
    void computeHeight();

private:
    struct Area {
        int left, top, width, height;
    };
    Area ownerArea() const;
    int stepSize(int clientHeight) const;
};
