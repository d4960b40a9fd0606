// The library's entry point: the process-wide engine, which lives until the process ends.
#include "EngineOptions.h"
#include "IRBMediaPlayer.h"
#include "TrillPlayer.h"

extern "C" IRBMediaPlayer* GetPlayerDLL() {
    try {
        // Never released: callers keep the engine for the whole process and the library is never unloaded.
        static trill::TrillPlayer* engine = new trill::TrillPlayer(trill::EngineOptions::fromEnvironment());
        return engine;
    } catch (...) {
        return nullptr;
    }
}
