// The APE adaptive predictor: per channel a four-tap stage on its own first-stage history and, in
// stereo, a five-tap stage on the other channel's output, followed by a first-order integrator.
#pragma once

#include <cstdint>

namespace codecpack::ape {

class ApePredictor {
public:
    // Restores the start-of-frame state of both channels.
    void reset();
    // `count` blocks of a two-channel frame in place, then rebuilt into first and second samples
    // from the side and mid values the frame carries.
    void stereoFrame(int32_t* first, int32_t* second, int count);
    // `count` blocks of a frame decoded as one channel (the first channel's state), in place.
    void monoFrame(int32_t* samples, int count);

private:
    struct Channel {
        int32_t ma[4];
        int32_t mb[5];
        int32_t stageOne;     // last first-stage value (A1)
        int32_t output;       // last integrated output (A2)
        int32_t crossMemory;  // last cross input taken from the other channel (P)
        int32_t previousA0;
        int32_t aHistory[2];  // the two earlier first differences of the own history
        int32_t previousE0;
        int32_t eHistory[3];  // the three earlier first differences of the cross input
    };

    template <bool kCross>
    static int32_t predict(Channel& c, int32_t residual, int32_t cross);

    Channel channels_[2];
};

}  // namespace codecpack::ape
