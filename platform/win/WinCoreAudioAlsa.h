// The system mixer's ALSA side. ALSA's library prints its complaints (no card, no such control) on
// standard error by itself; the mixer routes them into the debugger output instead, each kind at most
// once a minute, so a machine without a sound card leaves the program's terminal quiet.
#pragma once

#include <chrono>
#include <string>

namespace plat::alsa {

// Installs the handler for ALSA's library messages, once per process; any thread, before the first ALSA
// call that may complain.
void routeLibraryMessages();

// The line a message becomes ("ALSA: snd_func_card_driver: cannot find card '0' (No such device)"), or
// empty when the same kind (function and format) was said less than a minute ago; the next line said
// of that kind tells how many were held back meanwhile. What the installed handler calls; tests call it
// directly.
std::string lineFor(const char* function, int error, const char* format, const std::string& text,
                    std::chrono::steady_clock::time_point now);

}  // namespace plat::alsa
