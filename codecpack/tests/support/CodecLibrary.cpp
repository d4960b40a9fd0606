// dlopen binding of the decoder library for the tests and benchmarks.
#include "CodecLibrary.h"

#include <dlfcn.h>

#include <cstdlib>

#include "TestPaths.h"

namespace codecpack_test {

const char* const kGetterNames[8] = {"rbGetAACDecAPI", "rbGetALACDecAPI", "rbGetAMRDecAPI", "rbGetAPEDecAPI",
                                     "rbGetDTSDecAPI", "rbGetFLACDecAPI", "rbGetMP3DecAPI", "rbGetWMADecAPI"};

CodecLibrary& CodecLibrary::instance() {
    const char* path = std::getenv("CODECPACK_LIBRARY");
    // The static is built on the first call, so a later change to the variable has no effect. An
    // empty value counts as unset.
    static CodecLibrary library(path != nullptr && *path != '\0'
                                    ? std::string(path)
                                    : corvo::testpaths::binaryPath(CODECPACK_LIBRARY_PATH_REL));
    return library;
}

CodecLibrary::CodecLibrary(const std::string& path) {
    // RTLD_NOW makes an unresolved function fail here and not at its first call, and RTLD_LOCAL
    // keeps the library's symbols out of later lookups.
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
        // dlerror may return null, which must not be assigned to a std::string.
        const char* why = dlerror();
        error_ = why != nullptr ? why : "dlopen failed";
    }
}

CodecLibrary::~CodecLibrary() {
    if (handle_ != nullptr) dlclose(handle_);
}

void* CodecLibrary::symbol(const std::string& name) const {
    return handle_ != nullptr ? dlsym(handle_, name.c_str()) : nullptr;
}

DecGetApiFn CodecLibrary::getter(const std::string& name) const {
    return reinterpret_cast<DecGetApiFn>(symbol(name));
}

DecoderApi CodecLibrary::table(const std::string& getterName) const {
    DecoderApi api{};
    DecGetApiFn get = getter(getterName);
    // A getter that fails may have filled part of `api`, so a fresh zeroed table is returned
    // instead.
    if (get == nullptr || get(&api) != DEC_OK) return DecoderApi{};
    return api;
}

}  // namespace codecpack_test
