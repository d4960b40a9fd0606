// Stream walks through the observer.
#include "WmaStreamWalk.h"

#include <algorithm>

#include "WmaAudioObject.h"
#include "WmaBitReader.h"
#include "WmaCodes.h"
#include "WmaDecodeDriver.h"
#include "WmaDecoderContext.h"
#include "WmaPcmOutput.h"
#include "WmaSetup.h"
#include "WmaStandardState.h"

namespace codecpack::wma::test {
namespace {

// Runs a stream through the decoder core and copies what the decoder holds at each observer
// callback into a Walk. observerFor ties the callbacks to one Walk through the user pointer.
// walkStream lets feed pull the bytes through wma_core_decode, while walkInPortions hands cut-up
// blocks straight to wma_decoder_input and runs the decode steps itself. Both finish through
// endInput, unless a byte limit has already marked the last portion. The observer goes in after
// the build has succeeded and before the first input, so that it sees the stream from its start.
Walk& walkOf(void* user) { return *static_cast<Walk*>(user); }

void onSync(void* user, const WmaDecoderContext& context, const WmaPacketSync& sync) {
    Walk& walk = walkOf(user);
    walk.syncs.push_back(
        SeenSync{sync, context.bitReader.packetIndex, walk.frames.size(), walk.subframes.size()});
}

void onSubframe(void* user, const WmaDecoderContext& context) {
    Walk& walk = walkOf(user);
    const WmaAudioObject& audio = *context.audio;
    SeenSubframe s;
    // onFrame appends a frame only when it is complete, so until then the size of frames is the
    // index the current one will get. A refused frame appends nothing, and the next frame takes
    // the same index.
    s.frame = static_cast<int32_t>(walk.frames.size());
    // The first channel in the subframe's list speaks for all of them, so the list must not be
    // empty here.
    s.size = audio.channelStates[audio.subframeChannels.data()[0]].subframeSize;
    // Only versions 1 and 2 code a subframe as sum and difference.
    s.msStereo = audio.stages->standard() != nullptr ? wma_standard_state(audio).msStereoOn : 0;
    s.quantStep = audio.quantStep;
    s.bandCount = audio.bandCount;
    // bandCount bands need one edge more than their number: 3 bands are bounded by 4 values.
    s.bandEdges.assign(audio.bandEdges, audio.bandEdges + audio.bandCount + 1);
    s.firstNoiseBand = audio.firstNoiseBand;
    s.lowCutoff = audio.lowCutoff;
    s.highCutoff = audio.highCutoff;
    s.noiseStartBin = audio.noiseStartBin;
    s.noise = audio.noiseSubstitution != 0;
    s.lpc = audio.exponentCoding == 0;
    for (int32_t k = 0; k < audio.subframeChannelCount; ++k) {
        const WmaChannelState& ch = audio.channelStates[audio.subframeChannels.data()[k]];
        SeenChannel c;
        c.coded = ch.coded;
        c.codedCount = ch.codedCount;
        const bool sent = *ch.tile->scaleFactorSent != 0;
        if (ch.coded != 0) {
            c.levels.assign(ch.coefficientArea, ch.coefficientArea + ch.codedCount);
            if (audio.noiseSubstitution != 0) {
                for (int32_t b = audio.firstNoiseBand; b < audio.bandCount; ++b)
                    c.noiseFlags.push_back(ch.noiseBandFlags[b]);
                // Entry 0 of noiseBandFlags gives the number of powers to copy.
                c.noisePowers.assign(ch.noiseBandPowers, ch.noiseBandPowers + ch.noiseBandFlags[0]);
            }
        }
        // Exponents or envelope are kept only for a coded channel whose subframe brought new ones.
        // Otherwise the fields stay empty, so comparing two walks also shows where older values
        // stayed in use.
        if (sent && ch.coded != 0) {
            if (audio.exponentCoding != 0) {
                c.exponents.assign(ch.scaleFactors, ch.scaleFactors + audio.bandCount);
            } else {
                c.envelopeSent = true;
                c.lspIndices.assign(ch.lspIndex, ch.lspIndex + 10);
                // The envelope holds one weight per bin of either this subframe or the whole
                // frame, and lpcPerSubframe decides which length applies.
                const int32_t n = audio.lpcPerSubframe != 0 ? ch.subframeSize : audio.frameSize;
                c.weights.assign(ch.envelope, ch.envelope + n);
                c.maxWeight = ch.maxWeight;
            }
        }
        if (audio.version >= 3) {
            c.index = audio.subframeChannels.data()[k];
            c.stepModifier = ch.stepModifier;
            c.scaleFactorsSent = sent;
            c.scaleStep = ch.scaleStep;
            // Unlike the exponents above, these are kept even when the channel has no coded
            // coefficients.
            if (sent) c.scaleFactors.assign(ch.scaleFactors, ch.scaleFactors + audio.bandCount);
            c.codedLength = ch.coded != 0 ? ch.codedLength : 0;
            // The branch above may have stored the same scale factors as exponents. Clearing them
            // leaves a version 3 channel with a single copy, in scaleFactors.
            c.exponents.clear();
        }
        s.channels.push_back(std::move(c));
    }
    if (audio.version >= 3) {
        // This runs over all channels of the stream, not just those taking part in the subframe,
        // so every subframe record of a frame shows the complete layout.
        for (int32_t c = 0; c < audio.channels; ++c) {
            const WmaTileRecord& tile = *audio.channelStates[c].tile;
            s.tiles.emplace_back(tile.sizes, tile.sizes + tile.count);
        }
        for (int32_t g = 0; g < audio.channelGroupCount; ++g) {
            const WmaChannelGroup& group = context.channelTransform.data()[g];
            SeenGroup seen;
            // Membership becomes a bit mask: channels 0 and 2 give 1 + 4 = 5.
            for (int32_t c = 0; c < audio.channels; ++c)
                seen.members |= group.membership[c] != 0 ? 1u << c : 0u;
            seen.firstLayer = group.firstLayer;
            seen.predefined = group.predefined;
            seen.transformType = group.transformType;
            const int32_t n = group.groupChannelCount;
            if (group.predefined == 0) {
                // There is one angle per pair of channels, n * (n - 1) / 2: 1 for two channels, 15
                // for six. A predefined group leaves angles and signs empty.
                seen.angles.assign(group.angles, group.angles + n * (n - 1) / 2);
                seen.signs.assign(group.signs, group.signs + n);
            }
            seen.bandOn.assign(group.bandOn, group.bandOn + audio.bandCount);
            s.groups.push_back(std::move(seen));
        }
        s.extensionBits = context.tileExtensionBits;
        s.vectorCountCoded = audio.vectorCountCoded;
        s.endBit = context.bitReader.bitsConsumed;
    }
    walk.subframes.push_back(std::move(s));
}

void onFrame(void* user, const WmaDecoderContext& context, int32_t bits) {
    Walk& walk = walkOf(user);
    SeenFrame f;
    f.bits = bits;
    f.subframes = context.subframesDecoded;
    f.packet = context.bitReader.packetIndex;
    const WmaAudioObject& audio = *context.audio;
    if (audio.version >= 3) {
        f.frameLength = audio.frameLength;
        // A trim of 0 that was sent must stay distinct from no trim at all, hence -1 for the
        // absent case.
        f.startTrim = audio.startTrimPresent != 0 ? audio.startTrim : -1;
        f.endTrim = audio.endTrimPresent != 0 ? audio.endTrim : -1;
        f.dynamicRange = audio.dynamicRangeByte;
        if (context.postMatrixPresent != 0) {
            // The matrix is square, so six channels give 36 entries.
            const size_t n = static_cast<size_t>(audio.channels) * audio.channels;
            f.postMatrix.assign(context.proMatrixA.data(), context.proMatrixA.data() + n);
        }
    }
    walk.frames.push_back(f);
}

void onRefused(void* user, const WmaDecoderContext&, int32_t code) { walkOf(user).refused.push_back(code); }

}  // namespace

FormatParams formatOf(const WmaHeadData& head) {
    FormatParams params;
    params.tag = head.format_tag;
    params.channels = head.channels;
    params.sampleRate = head.sample_rate;
    // Bits become bytes per second, rounded down: 48000 gives 6000.
    params.bytesPerSecond = head.bit_rate / 8;
    params.blockAlign = head.block_align;
    params.bitsPerSample = head.bits_per_sample;
    params.channelMask = head.channel_mask;
    params.encodeOptions = head.encode_options;
    params.advancedOptions = head.advanced_encode_options;
    params.advancedOptions2 = head.advanced_encode_options2;
    // The output mask repeats the stream's own mask, so a walk asks for no other speaker layout.
    params.outputChannelMask = head.channel_mask;
    return params;
}

// Payloads of other streams are dropped and the rest joined without separators. Block borders are
// therefore found again only by counting block_align bytes from the start.
std::vector<uint8_t> streamBytes(const AsfFile& file, int stream) {
    std::vector<uint8_t> out;
    for (const std::vector<uint8_t>& packet : file.packets) {
        for (const AsfPayloadBytes& p : payloadsOf(packet, file.packetSize)) {
            if (p.stream == stream) out.insert(out.end(), p.bytes.begin(), p.bytes.end());
        }
    }
    return out;
}

WmaObserver observerFor(Walk& walk) {
    WmaObserver o;
    // Only the address is stored, so walk has to outlive every decode call made with this
    // observer.
    o.user = &walk;
    o.packetSynced = onSync;
    o.subframeDecoded = onSubframe;
    o.frameDecoded = onFrame;
    o.frameRefused = onRefused;
    return o;
}

void feed(CoreRig& rig, const std::vector<uint8_t>& bytes, Walk& walk) {
    rig.source.bytes = bytes;
    // The count goes back to 0 together with the new bytes, so a rig that was fed before starts at
    // their beginning.
    rig.source.served = 0;
    std::vector<uint8_t> pcm(1 << 16);
    for (int calls = 0; calls < 100000; ++calls) {
        const int32_t rc =
            wma_core_decode(&rig.handle, &rig.format, pcm.data(), static_cast<uint32_t>(pcm.size()));
        // Running out of input is the normal end. Any other failure is recorded and the loop goes
        // on, so what follows a bad packet is still walked; the call bound ends a run that never
        // gets there.
        if (rc == kWmaNoInput) return;
        if (rc != kWmaOk) walk.decodeResults.push_back(rc);
    }
}

// Hands out the frames a decode step left waiting, as the stream layer does.
void drain(WmaDecoderContext& context, Walk& walk) {
    // The 128 KiB buffer is kept between calls to avoid allocating it for each drain, and each
    // thread has its own.
    static thread_local std::vector<uint8_t> pcm(1 << 17);
    for (int steps = 0; steps < 1000 && context.decodeState == WmaDecodeState::kFramesWaiting; ++steps) {
        int32_t copied = 0;
        WmaDecodeState state = WmaDecodeState::kIdle;
        const int32_t rc = wma_decoder_get_pcm(context, pcm.data(), static_cast<uint32_t>(pcm.size()),
                                               context.pendingFrames, &copied, &state);
        if (rc != kWmaOk) {
            walk.decodeResults.push_back(rc);
            // The state is set by hand after a failed fetch. Left at kFramesWaiting, the loop
            // would repeat the same fetch up to 1000 times; now it ends and the caller goes on
            // decoding.
            context.decodeState = WmaDecodeState::kReadyToDecode;
        }
    }
}

void endInput(CoreRig& rig, Walk& walk) {
    WmaDecoderContext& context = *rig.context();
    WmaDecodeState state = WmaDecodeState::kIdle;
    // No data, but the end flag set: the fifth argument is the one walkInPortions sets for its
    // last portion.
    if (wma_decoder_input(&context, nullptr, 0, 0, 1, 0, 0, 0, &state) != kWmaOk) return;
    for (int steps = 0; steps < 1000 && (context.decodeState == WmaDecodeState::kReadyToDecode ||
                                         context.decodeState == WmaDecodeState::kFramesWaiting);
         ++steps) {
        if (context.decodeState == WmaDecodeState::kFramesWaiting) {
            // Waiting frames are fetched before the next decode step, which is tried only in the
            // ready state.
            drain(context, walk);
            continue;
        }
        int32_t frames = 0;
        const int32_t rc = wma_decoder_decode(context, &frames, &state);
        if (rc != kWmaOk) walk.decodeResults.push_back(rc);
    }
    // The loop leaves this state only by running out of its 1000 steps, so still being ready here
    // means the decoder kept asking to decode without finishing.
    if (context.decodeState == WmaDecodeState::kReadyToDecode) walk.stalled = true;
}

// A true result says only that the decoder was built and the walk ran. Refused frames and failed
// decode calls are found in walk, so a caller has to check those lists too.
bool walkStream(const WmaHeadData& head, const std::vector<uint8_t>& bytes, Walk& walk, std::string& error,
                const WmaTableSet* tables) {
    CoreRig rig(formatOf(head), tables);
    if (const int32_t rc = rig.build(); rc != kWmaOk) {
        error = "the decoder was not built: " + std::to_string(rc);
        return false;
    }
    const WmaObserver observer = observerFor(walk);
    rig.context()->observer = &observer;
    walk.headerBits = rig.context()->bitReader.headerBits;
    walk.packetBits = rig.audio()->packetBits;
    walk.frameSize = rig.audio()->frameSize;
    // Only whole blocks count: 1000 bytes with a block_align of 300 give 3. block_align must not
    // be 0.
    walk.packets = static_cast<int32_t>(bytes.size() / head.block_align);
    feed(rig, bytes, walk);
    endInput(rig, walk);
    // The observer is a local declared after rig and so is destroyed first. Clearing the pointer
    // keeps the rig's teardown from reaching a dead object.
    rig.context()->observer = nullptr;
    return true;
}

// sizes must hold at least one entry, because it is indexed modulo its length. An entry of 0 is
// raised to at least 1, so the walk always moves forward.
bool walkInPortions(const WmaHeadData& head, const std::vector<uint8_t>& bytes,
                    const std::vector<uint32_t>& sizes, Walk& walk, std::string& error, size_t limit) {
    CoreRig rig(formatOf(head));
    if (const int32_t rc = rig.build(); rc != kWmaOk) {
        error = "the decoder was not built: " + std::to_string(rc);
        return false;
    }
    WmaDecoderContext& context = *rig.context();
    const WmaObserver observer = observerFor(walk);
    context.observer = &observer;
    walk.headerBits = context.bitReader.headerBits;
    walk.packetBits = rig.audio()->packetBits;
    walk.frameSize = rig.audio()->frameSize;
    const uint32_t block = head.block_align;
    walk.packets = static_cast<int32_t>(bytes.size() / block);
    size_t next = 0;
    std::vector<uint8_t> portion;
    // Called after each portion, so the decoder has run as far as it can before the next portion
    // overwrites the shared buffer.
    auto decodeAll = [&] {
        for (int steps = 0; steps < 1000 && (context.decodeState == WmaDecodeState::kReadyToDecode ||
                                             context.decodeState == WmaDecodeState::kFramesWaiting);
             ++steps) {
            if (context.decodeState == WmaDecodeState::kFramesWaiting) {
                drain(context, walk);
                continue;
            }
            int32_t frames = 0;
            WmaDecodeState state = WmaDecodeState::kIdle;
            const int32_t rc = wma_decoder_decode(context, &frames, &state);
            if (rc != kWmaOk) walk.decodeResults.push_back(rc);
        }
        if (context.decodeState == WmaDecodeState::kReadyToDecode) walk.stalled = true;
    };
    // A tail shorter than a block is not handed over.
    for (size_t at = 0; at + block <= bytes.size(); at += block) {
        for (uint32_t done = 0; done < block;) {
            // A block's first portion holds at least its packet header, as the stream layer's do.
            const uint32_t wanted = std::max(sizes[next++ % sizes.size()], done == 0 ? 4u : 1u);
            // With sizes 3 and 100 and a block of 10, the portions are 4 (raised from 3) and 6
            // (cut from 100). The index into sizes runs on across blocks, so successive blocks can
            // be cut at different places.
            uint32_t n = std::min(wanted, block - done);
            // With limit 25 and blocks of 10, a portion of 8 at byte 20 would reach 28, so it is
            // shortened to 5 and marked as last. The default limit is never reached.
            const bool last = at + done + n >= limit;
            if (last) n = static_cast<uint32_t>(limit - at - done);
            // Each portion in a buffer of its own, with the room the reader's carry needs in front.
            portion.assign(kWmaPortionRoom + n, 0xEE);
            std::copy(bytes.begin() + static_cast<std::ptrdiff_t>(at + done),
                      bytes.begin() + static_cast<std::ptrdiff_t>(at + done + n),
                      portion.begin() + kWmaPortionRoom);
            WmaDecodeState state = WmaDecodeState::kIdle;
            if (wma_decoder_input(&context, portion.data() + kWmaPortionRoom, n, done == 0 ? 1 : 0,
                                  last ? 1 : 0, 0, 0, 0, &state) < 0) {
                error = "a portion was refused";
                return false;
            }
            decodeAll();
            done += n;
            // The last portion already carried the end flag, so endInput is not called on this
            // path.
            if (last) {
                context.observer = nullptr;
                return true;
            }
        }
    }
    endInput(rig, walk);
    context.observer = nullptr;
    return true;
}

}  // namespace codecpack::wma::test
