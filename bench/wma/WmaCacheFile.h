// A real WMA file of the media cache that scripts/fetch-media.sh fills, as a stream both decoders are
// timed on: its ASF packets for codecpack and its block-align blocks for libavcodec, repeated.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "AsfFile.h"
#include "WmaBenchSupport.h"

namespace wma_bench {

// The file's audio stream 1, `passes` times over. When the cache lacks the file, `missing` names it and
// nothing else is filled; a file that is there but cannot be read throws with the reason. The caller
// sets what each side must at least deliver.
inline SideBySide loopedCacheFile(const std::string& relative, int passes) {
    namespace t = codecpack::wma::test;
    const char* cache = std::getenv("CORVO_MEDIA_CACHE");
    const char* home = std::getenv("HOME");
    const std::string root =
        cache != nullptr ? cache : std::string(home != nullptr ? home : "") + "/.cache/corvo-media";
    const std::string path = root + "/" + relative;
    SideBySide out;
    if (!std::filesystem::exists(path)) {
        out.missing = path;
        return out;
    }
    t::AsfFile file;
    std::string error;
    if (!t::readAsfFile(path, file, error)) throw std::runtime_error(path + ": " + error);
    const t::AsfAudioStream* a = file.stream(1);
    if (a == nullptr) throw std::runtime_error(path + ": no audio stream 1");
    out.head = t::headRecordFor(file, *a);
    out.extradata = a->extradata;
    std::vector<uint8_t> all;
    for (const std::vector<uint8_t>& packet : file.packets)
        for (const t::AsfPayloadBytes& p : t::payloadsOf(packet, file.packetSize))
            if (p.stream == 1) all.insert(all.end(), p.bytes.begin(), p.bytes.end());
    const Blocks once = blocksOf(all, out.head.block_align);
    for (int pass = 0; pass < passes; ++pass) {
        out.packets.insert(out.packets.end(), file.packets.begin(), file.packets.end());
        out.blocks.insert(out.blocks.end(), once.begin(), once.end());
    }
    return out;
}

}  // namespace wma_bench
