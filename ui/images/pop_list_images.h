// The pop lists' pictures, drawn into the resource folder at build time.
#pragma once

#include <filesystem>

// False when a picture could not be written.
bool drawPopListImages(const std::filesystem::path& root);
