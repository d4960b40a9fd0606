// The colour dialog's provider, the answers queued by tests, and the record of every dialog shown.
#include "WinColorDialog.h"

#include <deque>
#include <mutex>

namespace {

std::mutex lock;
struct ColorDialogState {
    std::deque<std::optional<COLORREF>> queued;
    std::vector<plat::dialogs::color::Shown> shown;
    plat::dialogs::color::Provider provider;
};
ColorDialogState& colorDialogState() {
    static auto* s = new ColorDialogState;  // guarded by lock; never freed
    return *s;
}

}  // namespace

BOOL ChooseColorW(CHOOSECOLORW* dialog) {
    if (dialog == nullptr) return 0;
    const COLORREF initial = (dialog->Flags & CC_RGBINIT) ? dialog->rgbResult : 0;
    std::optional<COLORREF> answer;
    bool answered = false;
    plat::dialogs::color::Provider provider;
    {
        std::lock_guard hold(lock);
        ColorDialogState& s = colorDialogState();
        s.shown.push_back({dialog->hwndOwner, initial, dialog->Flags, dialog->lpCustColors != nullptr});
        if (!s.queued.empty()) {
            answer = s.queued.front();
            s.queued.pop_front();
            answered = true;
        } else {
            provider = s.provider;
        }
    }
    // The provider may run a loop of its own: it is called without the lock.
    if (!answered && provider)
        answer = provider(dialog->hwndOwner, initial, dialog->Flags, dialog->lpCustColors);
    if (!answer) return 0;
    dialog->rgbResult = *answer & 0xFFFFFF;
    return 1;
}

namespace plat::dialogs::color {

void setProvider(Provider provider) {
    std::lock_guard hold(lock);
    colorDialogState().provider = std::move(provider);
}

void queueAnswer(COLORREF colour) {
    std::lock_guard hold(lock);
    colorDialogState().queued.emplace_back(colour);
}

void queueCancel() {
    std::lock_guard hold(lock);
    colorDialogState().queued.emplace_back(std::nullopt);
}

std::vector<Shown> shown() {
    std::lock_guard hold(lock);
    return colorDialogState().shown;
}

void reset() {
    std::lock_guard hold(lock);
    colorDialogState().queued.clear();
    colorDialogState().shown.clear();
}

}  // namespace plat::dialogs::color
