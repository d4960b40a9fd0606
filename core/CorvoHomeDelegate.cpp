// The registration point of the main window's hot-key actions, with the headless stand-in.
#include "CorvoHomeDelegate.h"

#include <atomic>

namespace {

class HeadlessHome : public CorvoHomeDelegate {
public:
    void toggleFavorite() override {}
    bool showDesktopLyric(bool) override { return false; }
    void toggleMainWindow() override {}
};

std::atomic<CorvoHomeDelegate*> registered{nullptr};

}  // namespace

CorvoHomeDelegate& corvoHome() {
    static HeadlessHome headless;
    CorvoHomeDelegate* home = registered.load();
    return home ? *home : headless;
}

void setCorvoHome(CorvoHomeDelegate* home) { registered.store(home); }
