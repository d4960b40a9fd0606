// Operations of a codec not built into the library: no handle is ever made.
#include "unbuilt_decoder.h"

namespace codecpack {
namespace {

// Clears the caller's handle before failing, so a client that ignores the code holds null and not
// a stale value.
int32_t unbuiltCreate(DecoderHandle* handle) {
    if (handle == nullptr) return ERR_INVALID_ARG;
    *handle = nullptr;
    return ERR_NO_MEMORY;
}

// Like the four operations below, it refuses without looking at its arguments.
int32_t unbuiltSetInput(DecoderHandle, const DecBuffer*) { return ERR_INVALID_ARG; }
int32_t unbuiltDecode(DecoderHandle, DecBuffer*, AudioFormat*) { return ERR_INVALID_ARG; }
int32_t unbuiltSetParam(DecoderHandle, int32_t, const void*) { return ERR_INVALID_ARG; }
int32_t unbuiltGetParam(DecoderHandle, int32_t, void*) { return ERR_INVALID_ARG; }
int32_t unbuiltDestroy(DecoderHandle) { return ERR_INVALID_ARG; }

}  // namespace

// Fills each of the six slots, so a client can call through the table without testing for null.
void fillUnbuiltDecoderApi(DecoderApi* api) {
    api->create = unbuiltCreate;
    api->set_input = unbuiltSetInput;
    api->decode = unbuiltDecode;
    api->set_param = unbuiltSetParam;
    api->get_param = unbuiltGetParam;
    api->destroy = unbuiltDestroy;
}

}  // namespace codecpack
