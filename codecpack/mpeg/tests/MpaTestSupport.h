// Test-side client of the decoder library (dlopen of libcodecpack.so, as the outside client does),
// the libavcodec reference decoder and the PCM comparison used by the MPEG audio tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "decoder_api.h"

namespace mpatest {

std::vector<uint8_t> readFile(const std::string& path);
std::string mediaPath(const std::string& name);

// The test streams made at build time (file names in mediaPath's folder).
extern const std::vector<std::string> kFixtureStreams;
// Real files from Debian source packages (scripts/media/mp3.list), as "package/path" in the media
// cache: tags of every version, pictures, junk, ID3v1 and APE tags, layers II and III at every rate.
extern const std::vector<std::string> kRealFiles;

// A file name as a test name: every character but letters and digits becomes '_'.
std::string testNameOf(const std::string& file);

// The MPEG audio table, taken by name from the library the shared test client has loaded.
class MpaLibrary {
public:
    MpaLibrary();
    const DecoderApi& api() const { return api_; }
    void* symbol(const char* name) const;
    bool ok() const { return ok_; }

private:
    DecoderApi api_{};
    bool ok_ = false;
};

struct Decoded {
    std::vector<int16_t> pcm;
    int32_t sampleRate = 0;
    int32_t channels = 0;
    int32_t frames = 0;       // decode calls that returned PCM
    int32_t frameErrors = 0;  // ERR_MPA_FRAME answers
    int32_t otherErrors = 0;  // any other code but -10
};

// Feeds `bytes` in inputs of the given sizes (cycled; empty = one input) and decodes until -10.
Decoded decodeStream(const DecoderApi& api, const std::vector<uint8_t>& bytes,
                     const std::vector<size_t>& cuts = {}, int32_t capacity = 4608);

struct Reference {
    std::vector<float> pcm;  // interleaved, full scale 1.0
    int32_t sampleRate = 0;
    int32_t channels = 0;
};

// Decodes with libavcodec's float decoder of the given name ("mp1float", "mp2float", "mp3float").
Reference referenceDecode(const std::vector<uint8_t>& bytes, const char* decoder);

struct Comparison {
    double rmsLsb = 0;
    double maxLsb = 0;
    double psnrDb = 0;
    size_t samples = 0;
};

// Our int16 PCM against the reference scaled to 16 bits; samples where either side is at full scale
// are left out of the maximum (clipping differs by design).
Comparison comparePcm(const std::vector<int16_t>& ours, const std::vector<float>& reference);

// The byte offsets of the frames of a clean CBR or VBR stream (headers chained by their lengths).
std::vector<size_t> frameOffsets(const std::vector<uint8_t>& bytes);

}  // namespace mpatest
