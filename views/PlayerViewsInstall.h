// Start-up's one call that puts the player views into the shell's seam: the play bar's factory and the
// windows the bar opens.
#pragma once

void installPlayerViews();

// The play-queue window's "clear_playlist" closes the live bar's full-screen player (part of the above).
void installFullPlayCloser();
