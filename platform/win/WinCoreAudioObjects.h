// Inside the Core Audio layer: what every device object shares, whichever device it stands for. Each
// object counts itself among the live interfaces, and each step can be made to fail by the test hooks.
#pragma once

#include "WinCoreAudio.h"

namespace plat::audio::detail {

bool fails(Step step);
void track(int delta);

template <class Base>
class Counted : public Base {
public:
    Counted() { track(+1); }
    unsigned long Release() override {
        track(-1);
        delete this;
        return 0;
    }
};

// An enumerator over the system mixer, or null when it does not open or has no playback volume.
IMMDeviceEnumerator* openSystemMixer();

}  // namespace plat::audio::detail
