// The one-time takeover, at the first launch, of what an older client of the service left in its
// database (the music folder's "system/cv_data.db"): local and downloaded songs, the play queue and
// play mode, and the signed-in user. The old database is only read, never created or changed.
//
// The takeover is done once the library has stored the songs; until then the old database is their
// keeper. A start whose library could not store them (a database file it cannot use, a full or read-only
// data folder) leaves the first-launch setting alone, and the next start takes over the songs again,
// and only them: the settings, the sign-in, the play queue and the downloads were taken over already
// (the play queue and the download list keep themselves while the database cannot store them).
#pragma once

#include <string>

// What a takeover left for start-up to do.
struct LegacyImportOutcome {
    // Nothing (more) to take over: there was nothing, or the library stored it all. Start-up then sets
    // the first-launch setting to "false".
    bool done = true;
    // When not done: why the library did not store the songs, as the user reads it at the start (empty
    // when it did not answer within its bound: the next start tries again without a word).
    std::wstring notice;
};

// Unless the first-launch setting reads "false". Main thread, after the hub's init; waits (bounded) for
// the library to store the songs. Bad rows and values are skipped one by one.
LegacyImportOutcome importLegacyData();
// The first-launch setting, "true" while it is not set.
std::string getFirstLaunch();
// The setting that says the settings, the sign-in, the play queue and the downloads of the older client
// were taken over ("true") while its songs still wait for the library.
extern const char kLegacySettingsTaken[];

// The row handlers of the two queries (sqlite3_exec callbacks): the row's texts by column name. Each
// lets the query go on. With no context each row is handed over at once, whole.
int onLegacyLocalMusicRow(void* context, int columns, char** values, char** names);
int onLegacyGlobalConfigRow(void* context, int columns, char** values, char** names);
