// libcurl's process-wide set-up: its global state, made once and never torn down (threads that outlive
// main may still hold handles), and one share object for the TLS sessions and DNS answers that easy
// handles of any thread reuse. Each shared library that links this layer has its own copy; libcurl
// counts the set-up calls, and only the first does work.
#pragma once

#include <curl/curl.h>

namespace plat::curl {

// Runs curl_global_init once for this module, before any handle is made; safe from any thread.
void ensureGlobalInit();

// The module's share of TLS sessions and DNS answers, locked per kind of data, made on first use and
// never destroyed. Connections are not shared through it: libcurl does not support one connection
// cache used by several threads at once; each thread's handle keeps its own connections instead.
CURLSH* sessionShare();

}  // namespace plat::curl
