// Loading of libcodecpack.so and its getters; each failure is said once, not once per song.
#include "CodecpackLibrary.h"

#include <dlfcn.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "FFmpegLog.h"

namespace trill {

namespace {
std::mutex& registryMutex() {
    static std::mutex mutex;
    return mutex;
}
// Names already logged as missing: the path alone for the library, path and getter for a getter.
// Never destroyed, as the libraries below: a session thread may still open a decoder while the process
// ends (the engine is never released and its threads run until the end).
std::set<std::string>& reported() {
    static auto* names = new std::set<std::string>;
    return *names;
}
bool firstReport(const std::string& key) {
    std::lock_guard lock(registryMutex());
    return reported().insert(key).second;
}
}  // namespace

std::string CodecpackLibrary::defaultPath() {
    char buffer[4096];
    ssize_t n = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
    if (n <= 0) return "libcodecpack.so";
    std::string exe(buffer, static_cast<size_t>(n));
    size_t slash = exe.rfind('/');
    return (slash == std::string::npos ? std::string(".") : exe.substr(0, slash)) + "/libcodecpack.so";
}

namespace {

// The library's notices join the engine's log as FFmpeg's lines do, each kind held back for a minute
// after it was said (the library tells one for every decoder set-up that meets it).
void onNotice(const char* text) {
    if (text == nullptr) return;
    const std::string said(text);
    ffmpeglog::sayOfKind("codecpack\n" + said, "trill: codecpack: " + said);
}

}  // namespace

CodecpackLibrary::CodecpackLibrary(std::string path) : path_(std::move(path)) {
    handle_ = dlopen(path_.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
        const char* error = dlerror();
        error_ = error ? error : "not found";
        return;
    }
    // An older library lacks the setter: nothing to set then.
    if (auto setSink = reinterpret_cast<DecSetNoticeSinkFn>(dlsym(handle_, "rbSetDecNoticeSink")))
        setSink(&onNotice);
}

const CodecpackLibrary& CodecpackLibrary::at(const std::string& path, const Log& log) {
    const std::string resolved = path.empty() ? defaultPath() : path;
    const CodecpackLibrary* library = nullptr;
    {
        // Never unloaded nor destroyed: the libraries live as long as the process, like the engine itself,
        // whose session threads still open decoders while the process ends.
        static auto* libraries = new std::map<std::string, std::unique_ptr<CodecpackLibrary>>;
        std::lock_guard lock(registryMutex());
        auto& slot = (*libraries)[resolved];
        if (!slot) slot.reset(new CodecpackLibrary(resolved));
        library = slot.get();
    }
    if (!library->loaded() && log && firstReport(resolved))
        log("trill: " + resolved + " not loaded (" + library->error_ + "); libavcodec decodes every format");
    return *library;
}

bool CodecpackLibrary::table(const char* getter, DecoderApi& api, const Log& log) const {
    api = DecoderApi{};
    if (!handle_) return false;
    auto get = reinterpret_cast<DecGetApiFn>(dlsym(handle_, getter));
    if (get && get(&api) == DEC_OK && api.create && api.set_input && api.decode && api.set_param &&
        api.get_param && api.destroy)
        return true;
    api = DecoderApi{};
    if (log && firstReport(path_ + "\n" + getter))
        log(std::string("trill: ") + getter + (get ? " refused" : " missing") + " in " + path_ +
            "; libavcodec decodes its format");
    return false;
}

}  // namespace trill
