// The decoder library bound by name at run time, the way the program binds this engine:
// libcodecpack.so from the program's folder, its getters looked up by name. Whatever is missing
// leaves its codecs to libavcodec.
#pragma once

#include <functional>
#include <string>

#include "decoder_api.h"

namespace trill {

class CodecpackLibrary {
public:
    using Log = std::function<void(const std::string&)>;

    // libcodecpack.so in the folder of the running program.
    static std::string defaultPath();

    // The library at `path` (empty: defaultPath()), loaded on first use and kept for the process
    // (decoders made from it may outlive any one engine). A library that does not load is said once
    // per path through `log`.
    static const CodecpackLibrary& at(const std::string& path, const Log& log);

    bool loaded() const { return handle_ != nullptr; }
    const std::string& path() const { return path_; }

    // Fills `api` through the getter `getter`. False when the library or the getter is missing or
    // the getter refuses; said once per path and getter through `log`.
    bool table(const char* getter, DecoderApi& api, const Log& log) const;

    CodecpackLibrary(const CodecpackLibrary&) = delete;
    CodecpackLibrary& operator=(const CodecpackLibrary&) = delete;

private:
    explicit CodecpackLibrary(std::string path);

    const std::string path_;
    void* handle_ = nullptr;
    std::string error_;
};

}  // namespace trill
