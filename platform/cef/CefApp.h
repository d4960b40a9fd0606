// Process-level calls of the runtime.
#pragma once

// Stops the runtime's threads: queued tasks are released unrun, URL requests in flight end without
// further callbacks, and later posts fail. Called once on the main thread at program exit, never on a
// runtime thread.
void CefShutdown();
