// One entry of the side menu: what its row shows and which pages it stands for.
#pragma once

#include <cstdint>
#include <string>

struct MenuItemData {
    // Kinds of row.
    static constexpr int kSectionTitle = 1;
    static constexpr int kPage = 2;
    static constexpr int kCreatedHeader = 3;
    static constexpr int kCreatedCollect = 4;
    static constexpr int kFavoriteHeader = 5;
    static constexpr int kFavoriteCollect = 6;
    static constexpr int kLocalMusic = 7;
    static constexpr int kDivider = 100;

    int32_t type = 0;
    std::wstring id;  // the row control's name
    std::wstring text;
    std::wstring normalIcon;
    std::wstring selectedIcon;
    std::string url;  // remote page address; empty: never shown selected
    std::string localUrl;
    std::wstring tail1Image;
    std::wstring tail2Image;
    std::wstring gifImage;
    std::string iconUrl;  // a picture to fetch at 24 x 24 (a collect's logo)
    std::string collectId;
    bool expanded = true;
};
