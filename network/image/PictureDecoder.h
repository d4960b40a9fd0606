// Decodes picture files off the main thread (on its own worker below the main thread's priority, or on
// the worker that asks) and hands each finished picture to the main thread, so a burst of arriving
// covers costs the main thread no decoding.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace DuiLib {
struct TImageInfo;
}

namespace picture_decoder {

// The decoded picture; null when the file is not a picture the toolkit can show (unreadable, corrupt,
// too large).
using Picture = std::shared_ptr<std::unique_ptr<DuiLib::TImageInfo>>;

// Decodes the file on the decoder's worker, then runs `done` on the main thread with the result. Work
// runs in the order handed over. Any thread.
void decode(const std::wstring& path, std::function<void(Picture)> done);

// Decodes the file on the calling thread, then runs `done` on the main thread with the result: for a
// worker that has just found the file, which spares waking the decoder's worker. Never the main thread.
void decodeHere(const std::wstring& path, std::function<void(Picture)> done);

// Main thread: the toolkit's shared image of the path becomes the picture (or its refusal), so a
// control shown with the path paints without decoding.
void adopt(const std::wstring& path, Picture picture);

}  // namespace picture_decoder
