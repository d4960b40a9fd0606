// One row of a pop list as its creator describes it. The list copies what it shows while it builds its
// rows, so the record may go as soon as the list is open.
#pragma once

#include <string>

struct PopListItemInfo {
    PopListItemInfo() = default;
    // subMenuClass is borrowed: a text that outlives every list built from the record.
    PopListItemInfo(std::wstring name, std::wstring text, std::wstring image, std::string logoUrl,
                    const wchar_t* subMenuClass)
        : name(std::move(name)),
          text(std::move(text)),
          image(std::move(image)),
          logoUrl(std::move(logoUrl)),
          subMenuClass(subMenuClass) {}
    virtual ~PopListItemInfo() = default;

    bool checked = false;  // the row is marked: its tail logo shows
    std::wstring name;     // the row control's name, which tells the click handler the choice
    std::wstring text;     // shown
    std::wstring image;    // icon descriptor or file for the row's logo
    std::string logoUrl;   // an icon to download (24 x 24) into the logo
    std::wstring selectedImage = L"image\\chosen.png";
    const wchar_t* subMenuClass = nullptr;  // pop-list class of the row's sub-menu; null or empty: none
};

// A row of the quality list: the selected flag is the base's `checked`, the text and the id (the row's
// control name) the base's text and name.
struct QualityItemInfo : PopListItemInfo {
    bool memberBadge = false;  // the quality needs a membership
    bool spareFlag = false;    // carried, not shown

    void set(const wchar_t* label, const wchar_t* id, bool badge, bool spare, bool selected) {
        text = label != nullptr ? label : L"";
        name = id != nullptr ? id : L"";
        memberBadge = badge;
        spareFlag = spare;
        checked = selected;
    }
};
