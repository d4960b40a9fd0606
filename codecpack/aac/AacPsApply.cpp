// Parametric-stereo synthesis in the subband domain: the mono channel's subband samples become the
// left and right channels' samples.
#include <cstring>

#include "AacPs.h"
#include "AacSbr.h"

namespace codecpack::aac {

void ps_apply(AacDecoder* /*d*/, SbrState* s) {
    PsState* ps = s->ps;
    if (ps == nullptr) return;
    // Until the stereo parameters are applied, both channels carry the mono signal.
    for (int32_t c = 0; c < 2; ++c) {
        std::memcpy(ps->qmf_re[c], s->out_re, sizeof(s->out_re));
        std::memcpy(ps->qmf_im[c], s->out_im, sizeof(s->out_im));
    }
}

}  // namespace codecpack::aac
