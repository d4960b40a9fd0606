// The one-time takeover, at the first launch, of what an older client of the service left in its
// database (the music folder's "system/cv_data.db"): local and downloaded songs, the play queue and
// play mode, and the signed-in user. The old database is only read, never created or changed.
#pragma once

#include <string>

// Unless the first-launch setting reads "false". Main thread, after the hub's init; start-up then sets
// the setting to "false", whatever was found. Bad rows and values are skipped one by one.
void importLegacyData();
// The first-launch setting, "true" while it is not set.
std::string getFirstLaunch();

// The row handlers of the two queries (sqlite3_exec callbacks): the row's texts by column name. Each
// lets the query go on.
int onLegacyLocalMusicRow(void* context, int columns, char** values, char** names);
int onLegacyGlobalConfigRow(void* context, int columns, char** values, char** names);
