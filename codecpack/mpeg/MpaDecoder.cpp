// The MPEG audio decoder's operations: block allocation, input ring, frame search with its acceptance
// rules, and the per-frame drive of the layer decoders and the synthesis.
#include "MpaDecoder.h"

#include <cstring>

#include "MpaHeader.h"
#include "MpaLayer12.h"
#include "MpaLayer3.h"
#include "MpaSynth.h"
#include "MpaTables.h"
#include "MpaTypes.h"

namespace codecpack::mpeg {
namespace {

bool sameStream(const MpaFrameHeader& a, const MpaFrameHeader& b) {
    return a.channels == b.channels && a.layer == b.layer && a.sampleRate == b.sampleRate;
}

void advance(MpaInputState* in, int32_t n) {
    in->position += n;
    in->left -= n;
}

void emptyReservoir(MpaInputState* in) { in->reservoirFill = 0; }

// A candidate found where the stream was not expected to go on was refused: the search moves on by
// one byte, and main data from before it no longer belongs to what follows.
void refuse(MpaInputState* in) {
    in->inStep = 0;
    emptyReservoir(in);
    advance(in, 1);
}

// A position is examined only with this many bytes from it in hand, enough to tell an ID3v2 tag
// header (10 bytes) and to parse a frame header with its CRC word (6). Fewer are kept for the next
// input, so where an input ends never changes what the search decides.
constexpr int32_t kExamineBytes = 10;
// Bytes behind a frame that its follower's header (with CRC word) takes.
constexpr int32_t kFollowerBytes = 6;

// The whole size of an ID3v2 tag whose header starts at `b` (10 readable bytes), or 0 when the bytes
// are no such header: "ID3", major version 2 to 4, a revision below 0xFF and the size of what follows
// the header in four syncsafe bytes. Version 4 adds a 10-byte footer when its flag 0x10 is set.
int32_t id3v2TagBytes(const uint8_t* b) {
    if (b[0] != 'I' || b[1] != 'D' || b[2] != '3' || b[3] < 2 || b[3] > 4 || b[4] == 0xFF) return 0;
    if (((b[6] | b[7] | b[8] | b[9]) & 0x80) != 0) return 0;
    const int32_t size = b[6] << 21 | b[7] << 14 | b[8] << 7 | b[9];
    const int32_t footer = (b[3] == 4 && (b[5] & 0x10) != 0) ? 10 : 0;
    return 10 + size + footer;
}

// The mark of an ID3v1 tag, the 128-byte block that ends a file: the frame in front of it is the
// stream's last, with no follower to vouch for it.
bool isId3v1(const uint8_t* b) { return b[0] == 'T' && b[1] == 'A' && b[2] == 'G'; }

// The highest rate a free-format frame may have: the top rate of the layer's table for layers I and
// II, 640 kbit/s for layer III. A "frame" beyond it can only be bytes that look like one.
int64_t freeFormatMaxRate(const MpaFrameHeader& h) {
    if (h.layer == 3) return 640000;
    const int32_t row = (h.version == 0 ? 0 : 3) + h.layer - 1;
    return int64_t{kBitRateKbps[row * 16 + 14]} * 1000;
}

// The bit rate of a free-format frame whose follower's sync pair lies `distance` bytes behind its own.
int64_t freeFormatRate(const MpaFrameHeader& h, int64_t distance) {
    if (h.layer == 1) return (distance + 4 - 4 * h.padding) * h.sampleRate / 48;
    const int64_t n = (h.layer == 3 && h.version != 0) ? 72 : 144;
    return (distance - h.padding + 1) * h.sampleRate / n;
}

}  // namespace

// Every decision depends only on bytes within a bounded distance of the candidate, and the search
// waits (-1) until it has them, never deciding on fewer because an input happens to end there: so a
// stream cut anywhere decodes to the same PCM as the whole stream. What a stream's end withholds for
// good (a frame behind a gap with no follower) stays undecoded however the stream is cut.
int32_t MpaDecoder::findFrame() {
    MpaInputState* in = input_.data();
    MpaFrameHeader& cur = state_.data()->header;
    for (;;) {
        if (in->tagLeft > 0) {
            const int32_t n = in->tagLeft < in->left ? in->tagLeft : in->left;
            advance(in, n);
            in->tagLeft -= n;
            if (in->tagLeft > 0) return -2;
        }
        const uint8_t* b = in->buffer;
        const int32_t end = in->position + in->left;
        int32_t p = in->position;
        int32_t tag = 0;
        while (end - p >= kExamineBytes && !mpaIsSync(b + p) && (tag = id3v2TagBytes(b + p)) == 0) ++p;
        // Bytes passed over belong to no frame: the next frame must be vouched for by its follower.
        // Main data stays, as it does for bytes merely inserted between frames.
        if (p > in->position) in->inStep = 0;
        in->position = p;
        in->left = end - p;
        // No candidate: the last bytes, too few to examine, are kept for the next input.
        if (end - p < kExamineBytes) return -2;
        if (tag > 0) {
            // A tag where a frame is sought (at the start of a file, or between two) is passed over
            // whole by its declared size: its payload, a picture say, is no audio.
            in->inStep = 0;
            in->tagLeft = tag;
            continue;
        }
        MpaFrameHeader h{};
        if (mpaParseHeader(b + p, &h) < 0) {
            refuse(in);
            continue;
        }
        if (h.bitRate == 0) {
            // Free format: the distance to the next header of the same layer and rate gives the
            // length, looked for up to the length of the layer's top rate and no farther.
            const int64_t maxRate = freeFormatMaxRate(h);
            int32_t length = 0;
            bool searchedAll = false;
            for (int32_t q = p + h.headerLength;; ++q) {
                const int64_t rate = freeFormatRate(h, q - p);
                if (rate > maxRate) {
                    searchedAll = true;
                    break;
                }
                if (end - q < kExamineBytes) break;
                if (rate < 8000 || !mpaIsSync(b + q)) continue;
                MpaFrameHeader next{};
                if (mpaParseHeader(b + q, &next) >= 0 && next.layer == h.layer &&
                    next.sampleRate == h.sampleRate) {
                    length = q - p;
                    break;
                }
            }
            const int32_t padded = h.layer == 1 ? 4 * h.padding : h.padding;
            if (length == 0) {
                // No follower in the bytes at hand. The last frame of a stream has none at all: with
                // the length of the stream's previous free-format frame it is taken as the steps below
                // say. Otherwise the frame is waited for until every length it may have is in hand,
                // and then refused, so that bytes which merely look like a header cannot stall the
                // search.
                if (in->freeFormatLength > 0 && hasLastGood_ && sameStream(lastGood_, h) &&
                    lastGood_.bitRateIndex == 0) {
                    length = in->freeFormatLength + padded;
                } else if (!searchedAll) {
                    cur = h;
                    return -1;
                } else {
                    refuse(in);
                    continue;
                }
            }
            in->freeFormatLength = length - padded;
            h.bitRate = static_cast<int32_t>(freeFormatRate(h, length));
            h.frameLength = length;
            in->freeFormatRate = h.bitRate;
        } else {
            in->freeFormatRate = 0;
        }
        cur = h;
        if (in->left < h.frameLength) return -1;
        // A frame that starts where its like ended is the stream going on: it needs no follower, so
        // the stream's last frame decodes whatever comes behind it (a tag, nothing, junk).
        if (in->inStep && sameStream(in->previous, h)) return 0;
        // Any other frame is vouched for by what follows it: a header of the same stream, or the
        // ID3v1 tag that ends a file.
        if (in->left < h.frameLength + kFollowerBytes) return -1;
        const uint8_t* follower = b + p + h.frameLength;
        MpaFrameHeader next{};
        if (isId3v1(follower) ||
            (mpaIsSync(follower) && mpaParseHeader(follower, &next) >= 0 && sameStream(next, h)))
            return 0;
        refuse(in);
    }
}

Status MpaDecoder::open() {
    MpaInputState* in = input_.allocate(1);
    if (state_.allocate(1) == nullptr || synth_.allocate(1) == nullptr || in == nullptr ||
        (in->ring = ring_.allocate(kRingBytes)) == nullptr ||
        (in->reservoir = reservoir_.allocate(kReservoirBytes)) == nullptr)
        return Status::noMemory;
    in->buffer = in->ring;
    return Status::ok;
}

Status MpaDecoder::setInput(const DecBuffer& buf) {
    MpaInputState* in = input_.data();
    in->client = buf.data;
    in->clientLength = buf.length;
    if (in->held > 0) {
        // A frame left unfinished by the previous input: join the new bytes behind it in the ring.
        int32_t room = kRingBytes - in->held;
        in->copied = buf.length < room ? buf.length : room;
        std::memcpy(in->ring + in->held, buf.data, static_cast<size_t>(in->copied));
        in->buffer = in->ring;
        in->position = 0;
        in->left = in->held + in->copied;
        in->inRing = 1;
    } else {
        in->copied = 0;
        in->buffer = buf.data;
        in->position = 0;
        in->left = buf.length;
        in->inRing = 0;
    }
    return Status::ok;
}

void MpaDecoder::leaveRing(int32_t clientOffset) {
    MpaInputState* in = input_.data();
    in->inRing = 0;
    in->held = 0;
    in->copied = 0;
    in->buffer = in->client;
    in->position = clientOffset;
    in->left = in->clientLength - clientOffset;
}

Status MpaDecoder::decode(DecBuffer& out, AudioFormat* format) {
    MpaInputState* in = input_.data();
    MpaDecoderState* st = state_.data();
    int32_t capacity = out.length;

    int32_t found = findFrame();
    if (found == -2 && in->inRing && in->copied > 0 && in->copied >= in->left) {
        // The held bytes did not begin a frame after all: go on in the client's buffer behind what the
        // ring has already searched. While the bytes the search kept still include held ones (a
        // header cut by the input boundary), the ring keeps them instead, or that frame would be lost.
        leaveRing(in->copied - in->left);
        found = findFrame();
    }
    if (found < 0) {
        int32_t keep = in->left;
        if (keep > kRingBytes) {
            advance(in, keep - kRingBytes);
            keep = kRingBytes;
        }
        std::memmove(in->ring, in->buffer + in->position, static_cast<size_t>(keep));
        in->held = keep;
        in->copied = 0;
        in->buffer = in->ring;
        in->position = 0;
        in->left = keep;
        in->inRing = 1;
        in->clientLength = 0;
        out.length = 0;
        return Status::needInput;
    }

    const MpaFrameHeader& fh = st->header;
    const uint8_t* frame = in->buffer + in->position;
    st->granules = (fh.layer == 3 && fh.version == 0) ? 2 : 1;
    int32_t result = fh.layer == 1   ? mpaDecodeLayer1(st, frame)
                     : fh.layer == 2 ? mpaDecodeLayer2(st, frame)
                                     : mpaDecodeLayer3(st, in, frame);

    advance(in, fh.frameLength);
    // Whatever the layer decoder made of it, the stream goes on behind this frame.
    in->inStep = 1;
    in->previous = fh;
    if (in->inRing) {
        if (in->position >= in->held) {
            leaveRing(in->position - in->held);
        } else {
            std::memmove(in->ring, in->ring + in->position, static_cast<size_t>(in->left));
            in->held -= in->position;
            in->position = 0;
        }
    }
    if (result != 0) {
        out.length = 0;
        return kFrameError;
    }
    int32_t samples = mpaSamplesPerFrame(fh);
    int32_t bytes = samples * fh.channels * 2;
    if (capacity < bytes) {
        out.length = 0;
        return Status::outputTooSmall;
    }
    mpaSynthesise(synth_.data(), st, fh.channels, samples / 32, out.data);
    out.length = bytes;
    if (format) {
        format->sample_rate = fh.sampleRate;
        format->channels = fh.channels;
        format->bits_per_sample = 16;
    }
    lastGood_ = fh;
    hasLastGood_ = true;
    return Status::ok;
}

Status MpaDecoder::setParam(int32_t id, const void* value) {
    switch (id) {
        case PARAM_AUDIO_FORMAT:
            return takeAudioFormat(value, state_.data()->header.sampleRate, state_.data()->header.channels);
        case PARAM_FLUSH: {
            if (!value) return Status::invalidArgument;
            if (*static_cast<const int32_t*>(value) == 0) return Status::ok;
            // The input record starts over empty, on its own ring and reservoir.
            MpaInputState* in = input_.data();
            *in = MpaInputState{};
            in->buffer = in->ring = ring_.data();
            in->reservoir = reservoir_.data();
            synth_.clear();
            state_.clear();
            return Status::ok;
        }
        case PARAM_HEAD_DATA:
            return Status::ok;
        default:
            return Status::invalidArgument;
    }
}

Status MpaDecoder::getParam(int32_t id, void* value) {
    const MpaFrameHeader& cur = state_.data()->header;
    switch (id) {
        case PARAM_AUDIO_FORMAT:
            return reportAudioFormat(value, cur.sampleRate, cur.channels, 16);
        case PARAM_BIT_RATE:
            *static_cast<int32_t*>(value) = cur.bitRate;
            return Status::ok;
        default:
            return Status::invalidArgument;
    }
}

}  // namespace codecpack::mpeg

extern "C" CODECPACK_EXPORT int32_t rbGetMP3DecAPI(DecoderApi* api) {
    return codecpack::fillDecoderApi<codecpack::mpeg::MpaDecoder>(api);
}
