// The play bar's song picture, title, singers, quality badge and favourite button.
#include "PlayBarSongInfo.h"

#include <algorithm>

#include "CVImage.h"
#include "CVMusic.h"
#include "DesktopLyricWindow.h"
#include "FullPlayWindow.h"
#include "MainWindowControl.h"
#include "PageNavigator.h"
#include "PlayBarContext.h"
#include "PlayBarPlayerWindows.h"
#include "UrlCodec.h"
#include "UrlManager.h"
#include "UserActionHelper.h"
#include "UserSession.h"
#include "WinUtf.h"
#include "playlist/CVMusicPlaylistManager.h"

using namespace DuiLib;
using play_bar::cell;
using play_bar::kPlayerPage;
using play_bar::setImages;

namespace {

// The label's width for its text alone, as the layout would estimate it.
int estimatedWidth(CControlUI* control) {
    // GetInterface gives null for a control that is not a label, so a missing control and one of
    // another kind both measure 0.
    auto* label = control != nullptr ? static_cast<CLabelUI*>(control->GetInterface(L"Label")) : nullptr;
    if (label == nullptr) return 0;
    const int fixed = label->GetFixedWidth();
    const bool autoCalc = label->GetAutoCalcWidth();
    // The fixed width must go first: fitTitleWidth leaves the previous song's width on the label,
    // and that would be measured instead of the new text.
    label->SetFixedWidth(0);
    label->SetAutoCalcWidth(true);
    // The huge available size keeps the estimate from being limited by the room in the bar.
    const int width = label->EstimateSize(SIZE{100000, 100000}).cx;
    // Both settings are put back, so measuring leaves the label's layout as it was.
    label->SetAutoCalcWidth(autoCalc);
    label->SetFixedWidth(fixed);
    return width;
}

}  // namespace

// Controls are looked up once and kept. For the favourite button this matters, since
// setFavoriteButton renames it and a later search for PlayPanel_FavSong could miss it. A control
// the skin lacks is null, which the methods below allow for.
PlayBarSongInfo::PlayBarSongInfo(PlayBarContext& context, PlayBarPlayerWindows& windows)
    : m_context(context),
      m_windows(windows),
      m_picture(context.find(L"PlayPanel_SongPicture")),
      m_title(context.find(L"PlayPanel_Title")),
      m_singers(context.find(L"PlayPanel_SubTitle")),
      m_quality(context.find(L"PlayPanel_SongQuality")),
      m_body(context.find(L"PlayPanel_Body")),
      m_titleLayout(context.find(L"title_layout")),
      m_favorite(context.find(L"PlayPanel_FavSong")) {}

// Defined here, where CVImage is a complete type, as destroying m_imageLoader requires.
PlayBarSongInfo::~PlayBarSongInfo() = default;

// The posted task carries a bare pointer to this object, which must therefore still exist when the
// task runs.
void PlayBarSongInfo::postRefresh() {
    m_context.post([this] { refresh(); });
}

// Brings every part of the song display in line with the current song. Text, badge and default
// picture are set at once; the real picture follows through onImageLoaded, and the shown desktop
// lyric is loaded last.
void PlayBarSongInfo::refresh() {
    CVMusic* music = m_context.currentMusic();
    // The tray tip is set before the null test, so it also returns to the default title when there
    // is no song. A song with an empty name gets the default too.
    mainWindowControl().updateTrayTip(music != nullptr && !music->songName.empty()
                                          ? plat::utf8ToWide(music->songName)
                                          : std::wstring(kDefaultTitle));
    if (music == nullptr) {
        // Clearing the id makes favoriteClicked and toggleFavorite do nothing to the favourites
        // while no song is loaded.
        m_currentSongId.clear();
        setFavoriteButton(false);
        resetSongInfo();
        fitTitleWidth();
        return;
    }
    // Must come before refreshFavoriteState, which looks up the favourite by this id.
    m_currentSongId = music->songId;
    refreshFavoriteState();
    refreshQualityBadge();
    const std::wstring name = plat::utf8ToWide(music->songName);
    const std::wstring singers = plat::utf8ToWide(music->getSingers());
    if (m_title != nullptr) {
        m_title->SetText(name.c_str());
        m_title->SetToolTip(name.c_str());
    }
    if (m_singers != nullptr) {
        m_singers->SetText(singers.c_str());
        m_singers->SetToolTip(singers.c_str());
    }
    const std::string url = music->getAlbumLogoS();
    // onImageLoaded frees the loader when it finishes, so one is made here when needed; a loader
    // that has not answered yet is used again for the new address.
    if (!m_imageLoader) m_imageLoader = std::make_unique<CVImage>();
    // The default picture goes on the button first, so the previous song's picture does not stay
    // beside the new title while the new one loads.
    m_picturePath = kDefaultPicture;
    setSongPicture(url);
    m_pictureUrl = url;
    // The loader may answer at once (a cached picture): its handler then frees it.
    m_imageLoader->load(this, url, 48, 48);
    fitTitleWidth();
    // A hidden lyric window is left alone here. For a shown one, a song without lyric information
    // clears the old text, which would otherwise stay on under the new song.
    DesktopLyricWindow* lyric = DesktopLyricWindow::existing();
    if (lyric != nullptr && lyric->isShown()) {
        if (music->lyricInfo)
            lyric->loadLyric(music->lyricInfo->lyricFile, music->lyricInfo->lyricType);
        else
            lyric->LyricSetCallback::setLyric(nullptr);
    }
}

// May run inside refresh's own call to load, and replaces the default picture that refresh has
// just put on the button. Nothing may use m_imageLoader after that call without testing it.
void PlayBarSongInfo::onImageLoaded(const std::wstring& path, int32_t) {
    // No picture to show (the song's cannot be drawn): the default one stays.
    m_picturePath = path.empty() ? std::wstring(kDefaultPicture) : path;
    // The button alone: the full-screen player fetches the song's picture itself.
    if (CButtonUI* button = play_bar::asButton(m_picture)) button->SetNormalImage(m_picturePath.c_str());
    // The loader calls this as its last step, so it may go here; the next refresh makes a new one.
    m_imageLoader.reset();
}

// The two pictures have different sources: the button draws the file in m_picturePath, so callers
// set that first, while url goes only to the full-screen player.
void PlayBarSongInfo::setSongPicture(const std::string& url) {
    if (CButtonUI* button = play_bar::asButton(m_picture)) button->SetNormalImage(m_picturePath.c_str());
    m_windows.followCover(url);
}

// Puts the display in its no-song state. It leaves the song id and the favourite button to
// refresh, and the widths to fitTitleWidth, which has to follow since the texts change here.
void PlayBarSongInfo::resetSongInfo() {
    if (m_title != nullptr) {
        m_title->SetText(kDefaultTitle);
        m_title->SetToolTip(kDefaultTitle);
    }
    if (m_singers != nullptr) {
        m_singers->SetText(kDefaultSingers);
        m_singers->SetToolTip(kDefaultSingers);
    }
    // Set before setSongPicture, which draws whatever path is stored.
    m_picturePath = kDefaultPicture;
    setSongPicture(std::string());
    // No song, no quality: the badge goes back to the skin's empty look, as before the first song.
    setImages(m_quality, L"", L"", L"");
    if (m_windows.fullPlayWindow() != nullptr && m_windows.isFullPlayOpen())
        m_windows.fullPlayWindow()->setCoverUrl(std::string());
    // Unlike in refresh, the lyric is cleared even when its window is hidden, so no old text is
    // there when it is shown again.
    if (DesktopLyricWindow* lyric = DesktopLyricWindow::existing())
        lyric->LyricSetCallback::setLyric(nullptr);
}

// Has to run after every text change. With a limit of 185, a title of 240 and singers of 90 give
// the layout a maximum of 185, while 120 and 90 give 120; the labels themselves keep their full
// 240 or 120.
void PlayBarSongInfo::fitTitleWidth() {
    const int title = estimatedWidth(m_title);
    const int singers = estimatedWidth(m_singers);
    if (m_title != nullptr) m_title->SetFixedWidth(title);
    if (m_singers != nullptr) m_singers->SetFixedWidth(singers);
    // As wide as the wider text, at most 185, and narrower where the bar has less room (the main window at
    // its smallest): the quality badge after it keeps its place in the bar.
    if (m_titleLayout != nullptr) {
        // Zero removes the fixed width, so the layout can take the room there is, up to the
        // maximum set next.
        m_titleLayout->SetFixedWidth(0);
        m_titleLayout->SetMaxWidth(std::min(std::max(title, singers), kMaxTitleWidth));
    }
}

// ---- the quality badge ----

void PlayBarSongInfo::refreshQualityBadge() {
    // Local songs get their own badge whatever quality is chosen; for others the badge shows the
    // playlist manager's current quality, not what files the song has.
    CVMusic* music = m_context.currentMusic();
    if (music == nullptr) return;
    if (music->isLocal()) {
        m_currentIsLocal = true;
        setImages(m_quality, cell(L"player_quality_local.png", 0, 38),
                  cell(L"player_quality_local.png", 38, 76), cell(L"player_quality_local.png", 76, 114));
        return;
    }
    m_currentIsLocal = false;
    CVMusicPlaylistManager* lists = m_context.lists();
    setQualityBadge(lists != nullptr ? lists->getCurrentQuality() : std::string());
}

// Any code other than "h" or "s", the empty one included, shows the normal badge. Each file holds
// three looks of 38 units side by side: 0 to 38, 38 to 76 and 76 to 114.
void PlayBarSongInfo::setQualityBadge(const std::string& code) {
    const wchar_t* file = code == "h"   ? L"player_quality_hq.png"
                          : code == "s" ? L"player_quality_sq.png"
                                        : L"player_quality_normal.png";
    setImages(m_quality, cell(file, 0, 38), cell(file, 38, 76), cell(file, 76, 114));
}

// ---- the favourite ----

void PlayBarSongInfo::setFavoriteButton(bool favorite) {
    // The control's name carries the state along with its picture: PlayPanel_UnFavSong while
    // marked, PlayPanel_FavSong otherwise. Code that goes by the name depends on both changing
    // together.
    if (m_favorite == nullptr) return;
    if (favorite) {
        // The marked button looks the same in all three states; the unmarked one uses cell 0 to 24
        // at first and cell 24 to 48 for the other two.
        const std::wstring marked = cell(L"collect.png", 48, 72);
        setImages(m_favorite, marked, marked, marked);
        m_favorite->SetName(L"PlayPanel_UnFavSong");
        m_favorite->SetToolTip(L"取消收藏");
    } else {
        setImages(m_favorite, cell(L"collect.png", 0, 24), cell(L"collect.png", 24, 48),
                  cell(L"collect.png", 24, 48));
        m_favorite->SetName(L"PlayPanel_FavSong");
        m_favorite->SetToolTip(L"收藏");
    }
}

void PlayBarSongInfo::resetFavoriteButton() {
    if (m_favorite == nullptr) return;
    // Copied beforehand because setFavoriteButton writes its own tooltip; the copy is put back
    // afterwards, so only the pictures and the name are reset.
    const CDuiString tooltip = m_favorite->GetToolTip();
    setFavoriteButton(false);
    m_favorite->SetToolTip(tooltip.GetData());
}

void PlayBarSongInfo::refreshFavoriteState() {
    // Without a user id there are no favourites to ask for, and the button keeps the look it has.
    if (userSession().getUserIdOrEmpty().empty()) return;
    setFavoriteButton(UserActionHelper::isFavoriteSong(m_currentSongId, false));
}

void PlayBarSongInfo::favoriteClicked() {
    // Only the request is sent; the button is not changed here. The click is reported even when no
    // song is loaded.
    if (!m_currentSongId.empty()) (new UserActionHelper())->favoriteSong(m_currentSongId, false);
    m_context.report(kPlayerPage, "Page_Cvplayer_Button-control_togglefav",
                     {{"source", "playbar"}, {"action", "fav"}});
}

void PlayBarSongInfo::unfavoriteClicked() {
    (new UserActionHelper())->unFavoriteSong(m_currentSongId);
    m_context.report(kPlayerPage, "Page_Cvplayer_Button-control_togglefav",
                     {{"source", "playbar"}, {"action", "unfav"}});
}

// Decides by the stored favourite state, not by the button's name, and sends no report, unlike the
// two click handlers.
void PlayBarSongInfo::toggleFavorite() {
    if (m_currentSongId.empty()) return;
    if (UserActionHelper::isFavoriteSong(m_currentSongId, false))
        (new UserActionHelper())->unFavoriteSong(m_currentSongId);
    else
        (new UserActionHelper())->favoriteSong(m_currentSongId, false);
}

// ---- the links ----

bool PlayBarSongInfo::onLinkClick(CControlUI* sender) {
    // The null tests keep a null sender from matching a control the skin lacks. True tells the
    // caller that the click was a link and has been handled.
    if (m_title != nullptr && sender == m_title) {
        openSongCommentPage();
        return true;
    }
    if (m_singers != nullptr && sender == m_singers) {
        openArtistPage();
        return true;
    }
    return false;
}

// Also serves the comment row of the more-operations list. A song with an id opens its comment
// page; one without, a search for its name.
void PlayBarSongInfo::openSongCommentPage() {
    CVMusic* music = m_context.currentMusic();
    if (music != nullptr) {
        // Names carry '&', '#', '%' and spaces: they go into the address encoded.
        const std::string url =
            !music->songId.empty()
                ? UrlManager::GetInstance()->getUrl("COMMENT", true) + urlEncode(music->songId)
                : UrlManager::GetInstance()->getUrl("SEARCH", true) + urlEncode(music->songName);
        pageNavigator().openCommonJump(url);
    }
    // The argument asks only for closing, so an open full-screen player does not cover the page
    // and a closed one is not opened. This happens even when there is no song.
    m_windows.toggleFullPlayWindow(true);
}

// Chooses like openSongCommentPage: the artist's page when the song has an artist id, else a
// search for the artist's name.
void PlayBarSongInfo::openArtistPage() {
    CVMusic* music = m_context.currentMusic();
    if (music != nullptr) {
        const std::string url =
            !music->artistId.empty()
                ? UrlManager::GetInstance()->getUrl("ARTIST", true) + urlEncode(music->artistId)
                : UrlManager::GetInstance()->getUrl("SEARCH", true) + urlEncode(music->artistName);
        pageNavigator().openCommonJump(url);
    }
    m_windows.toggleFullPlayWindow(true);
}

void PlayBarSongInfo::setBackgroundColor(DWORD argb) {
    if (m_body != nullptr) m_body->SetBkColor(argb);
}
