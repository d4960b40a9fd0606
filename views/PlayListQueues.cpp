// The cover and row-update queues of the play-queue rows, and the song-length text.
#include "PlayListQueues.h"

#include <cwchar>

#include "CVTaskQueen.h"

CVTaskQueen& coverLoadQueue() {
    static CVTaskQueen queue;
    return queue;
}

CVTaskQueen& rowUpdateQueue() {
    static CVTaskQueen queue;
    return queue;
}

void configurePlayListQueues() {
    CVTaskQueen& covers = coverLoadQueue();
    covers.setRunMode(CVTaskQueen::kRunOnWorker);
    covers.setParallel(1);
    covers.setMaxRunning(100);
    CVTaskQueen& rows = rowUpdateQueue();
    rows.setRunMode(CVTaskQueen::kRunOnMainThread);
}

std::wstring formatSongLength(int64_t milliseconds) {
    if (milliseconds < 0) milliseconds = 0;  // a missing length reads as none
    // A song shorter than a second shows as one, not as none.
    if (milliseconds > 0 && milliseconds < 1000) milliseconds = 1000;
    const long long minutes = milliseconds / 60000;
    const long long seconds = milliseconds / 1000 % 60;
    wchar_t text[32];
    std::swprintf(text, 32, seconds > 9 ? L"%lld:%lld" : L"%lld:0%lld", minutes, seconds);
    return text;
}
