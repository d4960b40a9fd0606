// The colour dialog, the open-file dialog and the folder browser on a display: GTK's own choosers over the
// owner's window, modal, inside the program's own message loop (its messages are served while the user
// chooses).
#pragma once

namespace dui::gtk {

// Answers plat's colour dialogs, open-file dialogs and folder browsers with the GTK choosers. Called at
// start-up once the presenter is installed.
void installChoosers();

}  // namespace dui::gtk
