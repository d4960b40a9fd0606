// One entry of a pop-up menu: its id (the row control's name, which tells the choice), the text shown
// and whether it is drawn in the accent colour.
#pragma once

#include <string>

struct PopItem {
    std::wstring id;
    std::wstring text;
    bool highlighted = false;
};
