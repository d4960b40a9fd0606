// The play bar's part that shows the current song: its picture, title and singers (which open the
// song's comments and its artist), its quality badge, and the favourite button. Main thread only,
// except postRefresh().
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "DuiLib.h"
#include "ImageLoadHandler.h"

class CVImage;
class PlayBarContext;
class PlayBarPlayerWindows;

class PlayBarSongInfo : public ImageLoadHandler {
public:
    static constexpr const wchar_t* kDefaultTitle = L"鸣鹊音乐";
    static constexpr const wchar_t* kDefaultSingers = L"鸣小鹊";
    static constexpr const wchar_t* kDefaultPicture = L"image\\player\\songPic.png";
    static constexpr int kMaxTitleWidth = 185;

    PlayBarSongInfo(PlayBarContext& context, PlayBarPlayerWindows& windows);
    ~PlayBarSongInfo() override;

    // Shows the current song (or the program's name when there is none), soon from any thread or now.
    void postRefresh();
    void refresh();
    void onImageLoaded(const std::wstring& path, int32_t tag) override;

    void refreshQualityBadge();
    void setQualityBadge(const std::string& code);
    void setFavoriteButton(bool favorite);
    // The unmarked button, keeping the tooltip it has.
    void resetFavoriteButton();
    void refreshFavoriteState();
    // A click on the favourite or the unfavourite button.
    void favoriteClicked();
    void unfavoriteClicked();
    // The favourite hot key: marks the song, or unmarks a marked one.
    void toggleFavorite();

    void openSongCommentPage();
    void openArtistPage();
    // The title and singers are links: true when the click was on one of them and is handled.
    bool onLinkClick(DuiLib::CControlUI* sender);
    void setBackgroundColor(DWORD argb);

    const std::string& currentSongId() const { return m_currentSongId; }
    const std::wstring& picturePath() const { return m_picturePath; }
    const std::string& pictureUrl() const { return m_pictureUrl; }
    bool currentIsLocal() const { return m_currentIsLocal; }

private:
    void setSongPicture(const std::string& url);
    void fitTitleWidth();
    void resetSongInfo();

    PlayBarContext& m_context;
    PlayBarPlayerWindows& m_windows;
    DuiLib::CControlUI* m_picture = nullptr;
    DuiLib::CControlUI* m_title = nullptr;
    DuiLib::CControlUI* m_singers = nullptr;
    DuiLib::CControlUI* m_quality = nullptr;
    DuiLib::CControlUI* m_body = nullptr;
    DuiLib::CControlUI* m_titleLayout = nullptr;
    DuiLib::CControlUI* m_favorite = nullptr;

    bool m_currentIsLocal = false;
    std::unique_ptr<CVImage> m_imageLoader;
    std::string m_pictureUrl;
    std::wstring m_picturePath = kDefaultPicture;
    std::string m_currentSongId;
};
