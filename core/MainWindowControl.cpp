// The registration point of the main window's control, with the headless answers.
#include "MainWindowControl.h"

#include <atomic>

namespace {

std::atomic<MainWindowControl*> registeredControl{nullptr};

}  // namespace

MainWindowControl& mainWindowControl() {
    static MainWindowControl headless;
    MainWindowControl* control = registeredControl.load();
    return control ? *control : headless;
}

void setMainWindowControl(MainWindowControl* control) { registeredControl.store(control); }
