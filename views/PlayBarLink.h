// What the player's own windows (the full-screen player, the desktop lyric) ask of the one live play
// bar: its position slider, its page links, and to be told when the full-screen player is gone or the
// desktop lyric hid itself. The bar registers itself while it lives; without one, every ask is skipped.
#pragma once

class CMyPlaySliderUI;

class PlayBarLink {
public:
    virtual ~PlayBarLink() = default;
    // The bar's position slider, or null.
    virtual CMyPlaySliderUI* positionSlider() = 0;
    virtual void openArtistPage() = 0;
    virtual void openSongCommentPage() = 0;
    // The full-screen player the bar opened is being destroyed.
    virtual void onFullPlayWindowGone() = 0;
    // The desktop lyric is shown (true) or hidden (false).
    virtual void setLyricButtonOpen(bool open) = 0;
};

namespace player_views {

// The live play bar, or null. Main thread only.
PlayBarLink* livePlayBar();
void setLivePlayBar(PlayBarLink* bar);

}  // namespace player_views
