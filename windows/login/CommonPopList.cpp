// The registration point of the country list's factory, with the headless list.
#include "CommonPopList.h"

namespace {

// newCommonPopList asks the installed factory first and falls back to this list, so its callers
// need no null check. The methods here drop their arguments, the choice handler included, so no
// row is ever reported.
class HeadlessPopList : public CommonPopList {
public:
    void create(HWND, ChoiceHandler) override {}
    void setItemsFromMap(const std::vector<std::pair<std::string, std::string>>&,
                         const std::wstring&) override {}
    void popupAt(POINT, HWND, int) override {}
    bool isVisible() override { return false; }
    void show() override {}
    void hide() override {}
};

CommonPopListFactory& installed() {
    static CommonPopListFactory f;  // main thread only
    return f;
}

}  // namespace

void setCommonPopListFactory(CommonPopListFactory f) { installed() = std::move(f); }

std::shared_ptr<CommonPopList> newCommonPopList() {
    if (installed()) {
        // A factory may answer null, which also leads to the headless list.
        if (auto list = installed()()) return list;
    }
    return std::make_shared<HeadlessPopList>();
}
