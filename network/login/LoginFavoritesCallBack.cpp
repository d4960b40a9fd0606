// Handing the favourites synced after a sign-in to the user centre.
#include "LoginFavoritesCallBack.h"

#include <memory>

#include "UserSession.h"

void LoginFavoritesCallBack::onSyncFinished(int32_t, CVNetWorkCell*, std::vector<std::string> songIds) {
    userSession().setFavoriteSongs(std::make_shared<std::vector<std::string>>(std::move(songIds)));
    delete this;
}
