// The drop-down list the sign-in window shows its countries in: the shell's common pop window, reached
// through this interface so the window layer does not depend on it. The shell installs a factory at
// start-up; without one the list is headless (it shows nothing and is never visible). A row chosen by the
// user reaches the owner's choice handler later, on the main thread, while the list still exists.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "WinBase.h"
#include "WinGdi.h"

class CommonPopList {
public:
    using ChoiceHandler = std::function<void(const std::wstring& row)>;

    virtual ~CommonPopList() = default;
    // Creates the list's window, owned by the window; each chosen row's text goes to onChoice.
    virtual void create(HWND owner, ChoiceHandler onChoice) = 0;
    // The rows, in order: each shows the name followed by its value (UTF-8); the row whose value equals
    // the selected text is marked.
    virtual void setItemsFromMap(const std::vector<std::pair<std::string, std::string>>& items,
                                 const std::wstring& selectedValue) = 0;
    // Shows the list with its top-left corner at the screen point, the width given, for the owner.
    virtual void popupAt(POINT point, HWND owner, int width) = 0;
    // The same with the list at most maxHeight pixels high, its rows scrolling beyond. A list that takes no
    // limit shows as popupAt does.
    virtual void popupAtMost(POINT point, HWND owner, int width, int maxHeight) {
        (void)maxHeight;
        popupAt(point, owner, width);
    }
    virtual bool isVisible() = 0;
    virtual void show() = 0;
    virtual void hide() = 0;
};

using CommonPopListFactory = std::function<std::shared_ptr<CommonPopList>()>;
// Empty restores the headless list.
void setCommonPopListFactory(CommonPopListFactory factory);
std::shared_ptr<CommonPopList> newCommonPopList();
