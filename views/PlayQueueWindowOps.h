// Hands the play bar its play-queue and sound-effect windows (the bar reaches them only through these
// operations). Called once at start-up, with the play bar's factory.
#pragma once

void installPlayQueueWindowOps();
