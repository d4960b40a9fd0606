// Static library of the player's windows.
