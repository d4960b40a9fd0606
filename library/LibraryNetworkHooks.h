// The music library's answers to the seams the network layer leaves for it: the hub makes the library's
// two gateway cells through its cell factory, and a sign-in syncs the favourite songs through the
// favourites service. Start-up installs them once, before the first request.
#pragma once

// Fills CVNetWork's cell factory (the songs getter and the favourite getter) and LoginManager's
// favourites hook (FavoritesService::syncFavorites). Calling it again installs the same again.
void installLibraryNetworkHooks();
