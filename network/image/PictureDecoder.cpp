// The picture decoder's worker thread and the hand-over of its pictures to the toolkit.
#include "PictureDecoder.h"

#include <utility>

#include "CVThread.h"
#include "CVThreadPool.h"
#include "DuiLib.h"

namespace picture_decoder {
namespace {

CVThread& decoderThread() {
    // Never destroyed: pictures may still be decoding when the program ends.
    static CVThread* thread = [] {
        auto* made = new CVThread(false, nullptr);
        made->start();
        return made;
    }();
    return *thread;
}

}  // namespace

void decode(const std::wstring& path, std::function<void(Picture)> done) {
    decoderThread().postFunction(
        [path, done = std::move(done)]() mutable { decodeHere(path, std::move(done)); });
}

void decodeHere(const std::wstring& path, std::function<void(Picture)> done) {
    Picture picture = std::make_shared<std::unique_ptr<DuiLib::TImageInfo>>(
        DuiLib::CRenderEngine::DecodeImage(path.c_str()));
    runOnThread(mainThreadId(), [done = std::move(done), picture = std::move(picture)] { done(picture); });
}

void adopt(const std::wstring& path, Picture picture) {
    DuiLib::CRenderEngine::AdoptImage(path.c_str(), picture ? std::move(*picture) : nullptr);
}

}  // namespace picture_decoder
