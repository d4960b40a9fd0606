// The play bar's pictures, drawn into the resource folder at build time.
#pragma once

#include <filesystem>

// False when a picture could not be written.
bool drawPlayBarImages(const std::filesystem::path& root);
