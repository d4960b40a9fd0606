// Installs the library's gateway cells and its favourite sync into the network layer's seams.
#include "LibraryNetworkHooks.h"

#include <memory>

#include "CVFavoriteGetter.h"
#include "CVNetWork.h"
#include "CVSongsGetter.h"
#include "FavoritesService.h"
#include "LoginManager.h"

void installLibraryNetworkHooks() {
    CVNetWork::getInstance()->setCellFactory({[] { return std::make_shared<CVSongsGetter>(); },
                                              [] { return std::make_shared<CVFavoriteGetter>(); }});
    LoginManager::setFavoritesSync([](const std::string& userId, CVBatchFavoriteCallBack* waiter) {
        FavoritesService::GetInstance()->syncFavorites(userId, waiter);
    });
}
