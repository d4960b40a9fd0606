#include "LoginFavoritesCallBack.h"

#include <memory>

#include "AccountDelegate.h"

void LoginFavoritesCallBack::onSyncFinished(int32_t, CVNetWorkCell*, std::vector<std::string> songIds) {
    accountDelegate().setFavoriteSongs(std::make_shared<std::vector<std::string>>(std::move(songIds)));
    delete this;
}
