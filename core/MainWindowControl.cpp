// The registration point of the main window's control, with the headless answers.
#include "MainWindowControl.h"

#include <atomic>

namespace {

std::atomic<MainWindowControl*> registered{nullptr};

}  // namespace

MainWindowControl& mainWindowControl() {
    static MainWindowControl headless;
    MainWindowControl* control = registered.load();
    return control ? *control : headless;
}

void setMainWindowControl(MainWindowControl* control) { registered.store(control); }
