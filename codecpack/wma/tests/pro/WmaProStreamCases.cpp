// The table of writer streams (and the real Pro file) that reach every coefficient coding of the Pro
// decoder, shared by the stream suites.
#include "WmaProStreamCases.h"

#include "AsfFile.h"
#include "WmaStreamWalk.h"
#include "WmaTestMedia.h"

namespace codecpack::wma::test {
namespace {

ProStreamParams writerParams(const char* name, uint16_t channels, uint32_t mask, uint32_t seed,
                             int32_t frames) {
    ProStreamParams p;
    p.name = name;
    p.channels = channels;
    p.channelMask = mask;
    p.sampleRate = 44100;
    p.seed = seed;
    p.frames = frames;
    // Only the spectra are on and the optional codings are off, so each case switches on the one
    // it is meant to reach and a failure points at that coding.
    p.spectra = true;
    p.escapes = false;
    p.extension = false;
    p.postMatrix = false;
    p.sharedTiles = channels > 2;
    p.bytesPerSecond = 12000u * channels;
    p.blockAlign = channels > 2 ? 8192 : 4096;
    return p;
}

}  // namespace

std::vector<ProStreamCase> proCoefficientCases(int32_t frames, uint32_t firstSeed, bool ownTiles) {
    std::vector<ProStreamCase> cases;
    uint32_t seed = firstSeed;
    // Returns the parameters of the entry just added, for the caller to adjust. The reference is
    // good only until the next push_back, which can move the entries, so the changes have to be
    // finished before add is called again. The seed goes up with each call, so leaving out the
    // own-tiles case moves the mono stream from firstSeed + 6 to firstSeed + 5.
    const auto add = [&](const char* name, uint16_t channels, uint32_t mask) -> ProStreamParams& {
        cases.push_back({name, writerParams(name, channels, mask, seed++, frames)});
        return cases.back().params;
    };
    add("stereo_spectra", 2, 0x3);
    ProStreamParams& escapes = add("stereo_escapes", 2, 0x3);
    escapes.spectra = false;
    escapes.escapes = true;  // big levels, run-level escapes
    add("stereo_vector_counts", 2, 0x3).vectorCounts = true;
    add("stereo_extension_data", 2, 0x3).extension = true;
    add("five_one_spectra", 6, 0x3F);
    if (ownTiles) add("five_one_own_tiles", 6, 0x3F).sharedTiles = false;
    add("mono_spectra", 1, 0x4);
    cases.push_back({"real_file", {}, true});
    return cases;
}

bool proCaseStream(const ProStreamCase& c, WmaHeadData& head, std::vector<uint8_t>& bytes, bool& skipped,
                   std::string& error) {
    skipped = false;
    if (!c.realFile) {
        ProStream stream;
        if (!writeProStream(c.params, stream, error)) return false;
        head = stream.head;
        bytes = stream.bytes;
        return true;
    }
    const WmaMedia& media = wmaRealFiles().front();
    // A missing file is reported as skipped, with the reason in error, so a caller has to look at
    // skipped before it treats false as a failure.
    if (!mediaPath(media)) {
        skipped = true;
        error = std::string(media.path) + " not fetched";
        return false;
    }
    AsfFile file;
    if (!loadMedia(media, file, error)) return false;
    const AsfAudioStream* stream = file.stream(media.stream);
    if (stream == nullptr) {
        error = std::string("no such stream in ") + media.path;
        return false;
    }
    head = headRecordFor(file, *stream);
    bytes = streamBytes(file, media.stream);
    return true;
}

}  // namespace codecpack::wma::test
