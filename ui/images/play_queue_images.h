// The play-queue and sound-effect windows' pictures (see play_queue_images.cpp).
#pragma once

#include <filesystem>

bool drawPlayQueueImages(const std::filesystem::path& root);
