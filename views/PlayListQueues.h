// The two task queues of the play-queue rows, the row's length text, and their set-up: covers are
// fetched on a worker of their own, and shown by a second queue that runs on the main thread.
#pragma once

#include <cstdint>
#include <string>

class CVTaskQueen;

// Process-wide, made on first use.
CVTaskQueen& coverLoadQueue();
CVTaskQueen& rowUpdateQueue();

// Covers on their own worker, up to 100 at once: a cover task ends only when its picture arrives or it
// is cancelled, so with one at a time a cover that never comes would hold back every later row (each of
// the at most 100 rows has at most one task; a removed row's cancel frees its place). Displays on the
// main thread. Called at the start of every play-queue window's InitWindow.
void configurePlayListQueues();

// "m:ss" with the minutes unpadded: 59 s "0:59", 185 s "3:05", one hour "60:00".
std::wstring formatSongLength(int64_t milliseconds);
