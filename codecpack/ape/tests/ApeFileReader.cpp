// Parsing of APE file headers and seek tables for the tests.
#include "ApeFileReader.h"

#include <algorithm>
#include <cstring>

namespace codecpack::ape::test {
namespace {

// Turns the bytes of an APE file into stream parameters, a decoder context and a list of frame
// inputs. Two header layouts, split at version 3980, are read into the same fields, and the rest
// of the parse is common to both. The context is a zeroed block of fixed size with the parameters
// written at fixed offsets, built once the total block count is known. Seek table entries then
// become word-aligned byte ranges, clamped to the file.
constexpr size_t kContextSize = 27652;

// Does no bounds check; every caller must first make sure that the bytes it reads lie within the
// file.
uint32_t le16(const std::vector<uint8_t>& f, size_t at) { return f[at] | f[at + 1] << 8; }
uint32_t le32(const std::vector<uint8_t>& f, size_t at) { return le16(f, at) | le16(f, at + 2) << 16; }

void put16(std::vector<uint8_t>& c, size_t at, uint32_t v) {
    c[at] = static_cast<uint8_t>(v);
    c[at + 1] = static_cast<uint8_t>(v >> 8);
}
void put32(std::vector<uint8_t>& c, size_t at, uint32_t v) {
    put16(c, at, v & 0xFFFF);
    put16(c, at + 2, v >> 16);
}

}  // namespace

std::vector<uint8_t> makeApeContext(const ApeFileInfo& info) {
    std::vector<uint8_t> c(kContextSize, 0);
    put32(c, 8, info.totalBlocks);
    put16(c, 16, info.version);
    put16(c, 64, info.compressionLevel);
    put32(c, 68, info.blocksPerFrame);
    put32(c, 72, info.finalFrameBlocks);
    put32(c, 76, info.totalFrames);
    put16(c, 80, info.bitsPerSample);
    put16(c, 82, info.channels);
    put32(c, 84, info.sampleRate);
    return c;
}

bool readApeFile(const std::vector<uint8_t>& f, ApeFileInfo& info, std::string& error) {
    // Clears results of an earlier parse. A failed parse can leave some fields filled, so info is
    // meaningful only when the function returns true.
    info = ApeFileInfo{};
    if (f.size() < 32 || std::memcmp(f.data(), "MAC ", 4) != 0) {
        error = "not an APE file";
        return false;
    }
    info.version = le16(f, 4);
    size_t seekTableAt = 0;
    size_t seekEntries = 0;
    if (info.version >= 3980) {
        if (f.size() < 52) {
            error = "descriptor cut short";
            return false;
        }
        const size_t descriptorLength = le32(f, 8);
        const size_t headerLength = le32(f, 12);
        seekEntries = le32(f, 16) / 4;
        const size_t h = descriptorLength;
        // Both lengths come from the file, so they are checked before the fields are read. The
        // smallest header that passes ends at byte 76, which is 52 + 24.
        if (descriptorLength < 52 || headerLength < 24 || h + 24 > f.size()) {
            error = "header cut short";
            return false;
        }
        info.compressionLevel = le16(f, h);
        info.blocksPerFrame = le32(f, h + 4);
        info.finalFrameBlocks = le32(f, h + 8);
        info.totalFrames = le32(f, h + 12);
        info.bitsPerSample = le16(f, h + 16);
        info.channels = le16(f, h + 18);
        info.sampleRate = le32(f, h + 20);
        seekTableAt = descriptorLength + headerLength;
    } else {
        info.compressionLevel = le16(f, 6);
        const uint32_t flags = le16(f, 8);
        info.channels = le16(f, 10);
        info.sampleRate = le32(f, 12);
        const size_t wavHeaderLength = le32(f, 16);
        info.totalFrames = le32(f, 24);
        info.finalFrameBlocks = le32(f, 28);
        size_t at = 32;
        if (flags & 4) at += 4;  // peak level
        // One entry per frame is assumed unless flag 16 says that the file stores its own count.
        seekEntries = info.totalFrames;
        if (flags & 16) {
            if (at + 4 > f.size()) {
                error = "header cut short";
                return false;
            }
            seekEntries = le32(f, at);
            at += 4;
        }
        info.bitsPerSample = (flags & 1) ? 8 : ((flags & 8) ? 24 : 16);
        if (info.version >= 3950) {
            info.blocksPerFrame = 73728 * 4;
        } else if (info.version >= 3900 || (info.version >= 3800 && info.compressionLevel >= 4000)) {
            info.blocksPerFrame = 73728;
        } else {
            info.blocksPerFrame = 9216;
        }
        // Without flag 32 the WAV header is stored ahead of the seek table and has to be stepped
        // over.
        if (!(flags & 32)) at += wavHeaderLength;
        seekTableAt = at;
    }
    if (info.totalFrames == 0 || info.sampleRate == 0) {
        error = "no frames";
        return false;
    }
    // Covers every table read below. The product is formed in size_t, so a huge frame count does
    // not wrap in 32 bits where size_t is wider.
    if (seekEntries < info.totalFrames || seekTableAt + 4 * size_t{info.totalFrames} > f.size()) {
        error = "seek table cut short";
        return false;
    }
    // Every frame but the last is full: four frames of 4608 with a final 1000 give 14824 blocks.
    // The zero check above keeps the subtraction from wrapping.
    info.totalBlocks = info.finalFrameBlocks + info.blocksPerFrame * (info.totalFrames - 1);
    info.context = makeApeContext(info);

    std::vector<size_t> starts;
    for (uint32_t i = 0; i < info.totalFrames; ++i) starts.push_back(le32(f, seekTableAt + 4 * i));
    const size_t first = starts[0];
    for (uint32_t i = 0; i < info.totalFrames; ++i) {
        if (starts[i] < first || (i > 0 && starts[i] < starts[i - 1])) {
            error = "seek table out of order";
            return false;
        }
        // A frame the file does not hold (a header-only file) gets the bytes that are there, or none.
        const size_t skip = (starts[i] - first) & 3;
        // Frames may start inside a 32-bit word, counted from the first frame, while inputs begin
        // on a word. With first 100 and a start of 206, skip is 2, the offset 204 and the first
        // byte index 1, as words are read from byte 3 down.
        ApeFrameInput in;
        in.offset = std::min(starts[i] - skip, f.size());
        in.firstByteIndex = 3 - static_cast<int>(skip);
        size_t end = f.size();
        // The end is rounded up to a whole word, so a word shared by two frames is in both inputs:
        // with first 100 and the next start at 206, this frame ends at 208 and the next begins at
        // 204.
        if (i + 1 < info.totalFrames) end = std::min(end, first + ((starts[i + 1] - first + 3) & ~size_t{3}));
        in.length = end > in.offset ? end - in.offset : 0;
        // Start time in whole milliseconds, rounded down and computed in 64 bits: frame 1 with
        // 4608 blocks at 44100 Hz gives 104.
        in.timeMs = static_cast<int64_t>(uint64_t{i} * info.blocksPerFrame * 1000 / info.sampleRate);
        info.frames.push_back(in);
    }
    return true;
}

}  // namespace codecpack::ape::test
