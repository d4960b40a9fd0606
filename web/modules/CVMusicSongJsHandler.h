// The "song" module: which of a page's songs are the user's favourites, and favouriting or unfavouriting
// songs. Favourite changes are answered once every request has ended, with what happened.
#pragma once

#include "bridge/CVMusicJsHandler.h"

class CVMusicSongJsHandler : public CVMusicJsHandler {
public:
    // "getFavoriteIds" ("ids" optional) replies {"ids":[...]} at once. "favorite" and "unfavorite"
    // ("ids" required) reply {"succeed":true} when the service confirmed every change, else an error
    // reply {"succeed":false}; a confirmed unfavourite also shows its toast.
    void dispatch(const std::string& method, JsArguments arguments) override;

private:
    void changeFavorites(bool favorite, const std::string& ids);
};
