// The WMA test media: the fixtures ffmpeg makes at build time and the real files from Debian source
// packages, with what each should give, and small helpers to read them and to drive the exported
// decoder table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "AsfFile.h"
#include "decoder_api.h"

namespace codecpack::wma::test {

struct WmaMedia {
    const char* name;     // test-case name
    const char* package;  // Debian source package, or null for a build-time fixture
    const char* path;     // path in the package, or the fixture's file name
    int stream;           // ASF stream number of the audio
    int32_t headResult;   // what PARAM_HEAD_DATA answers
    int32_t sampleRate;
    int32_t channels;  // of the PCM delivered
};

std::ostream& operator<<(std::ostream& os, const WmaMedia& m);

const std::vector<WmaMedia>& wmaFixtures();
const std::vector<WmaMedia>& wmaRealFiles();

// The file's path, or nothing when a real file was not fetched.
std::optional<std::string> mediaPath(const WmaMedia& m);

// Reads the file's ASF structure; fails the calling test when it cannot.
bool loadMedia(const WmaMedia& m, AsfFile& file, std::string& error);

// The exported WMA table, as the outside client binds it.
DecoderApi wmaApi();

// What the exported table delivered for a whole file.
struct Decoded {
    std::vector<int16_t> pcm;
    int channels = 0;
    int rate = 0;
};

// How decodeFile drives the table beyond feeding every packet.
struct DecodeOptions {
    size_t shortRoom = 0;       // when not 0, every decode first gets this many bytes, then the full room
    size_t flushAt = SIZE_MAX;  // packet before which the decoder is flushed and the output restarts
    int shortAnswers = 0;       // out: the decode calls answered "output too small"
    // When not 0, every decode gets this many bytes, doubled (as a client would) each time the decoder
    // answers "output too small".
    size_t room = 0;
    std::vector<int32_t> answers;  // out with `room`: every decode result
    // When set, the table the packets go through (one over this process's own objects, whose vector
    // level a test can lower), else the library's as the outside client loads it.
    const DecoderApi* table = nullptr;
};

// Every packet of the media's stream through set_input and decode, the 16-bit PCM kept.
bool decodeFile(const WmaMedia& m, const std::string& path, Decoded& out, std::string& error,
                DecodeOptions* options = nullptr);

// The same for a file already read: every packet, as a player hands them over, to one stream's decoder.
bool decodePackets(const AsfFile& file, const AsfAudioStream& stream, Decoded& out, std::string& error,
                   DecodeOptions* options = nullptr);

// The same for ASF bytes made in memory, through their first audio stream.
bool decodeAsf(const std::vector<uint8_t>& asf, Decoded& out, std::string& error,
               DecodeOptions* options = nullptr);

// libavcodec's decoding of the same stream, as 16-bit PCM of `channels` channels.
bool referenceOf(const WmaMedia& m, const std::string& path, int channels, std::vector<int16_t>& out,
                 std::string& error);

}  // namespace codecpack::wma::test

#define REQUIRE_WMA_MEDIA(var, media)                                                \
    const std::optional<std::string> var = ::codecpack::wma::test::mediaPath(media); \
    if (!var)                                                                        \
    GTEST_SKIP() << (media).package << "/" << (media).path                           \
                 << " not fetched (run scripts/fetch-media.sh and set CORVO_MEDIA_CACHE)"
