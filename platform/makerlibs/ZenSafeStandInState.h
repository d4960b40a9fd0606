// Shared inside each stand-in library: its test controls and the facts both libraries need.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#define ZENSAFE_EXPORT extern "C" __attribute__((visibility("default")))

namespace zensafe_standin {

bool interfaceRefused(uint32_t id);
std::optional<std::string> sdkDirectoryOverride();
bool sdkDirectoryFails();
int32_t forcedSignFailure();
void countSign();
void countInit();
void countRelease();
// Folder of the library this code is part of, absolute, without a trailing separator; empty if unknown.
std::string ownFolder();

}  // namespace zensafe_standin
