// The browser runtime's UI and IO threads as ids of runOnThread, so that the program posts to them the
// same way it posts to the main thread.
#pragma once

// Each registers its runtime thread with the thread pool on first call; any thread may ask. A post after
// the runtime has shut down, or before it started, is dropped unrun.
int browserUiThreadId();
int browserIoThreadId();
