// The progress window of a folder import, made by the shell (its confirm dialog in the import-tip
// form) through a factory the shell installs; without one, progress goes to the log.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "WinBase.h"

class CVImportProgressView {
public:
    virtual ~CVImportProgressView() = default;
    // done of total music files handled, path the one just handled (empty when there are none).
    virtual void setProgress(int total, int done, const std::wstring& path) = 0;
    virtual void close() = 0;
};

// Makes the view over the parent, centred and shown. closedByUser is to be called on the main thread
// when the user closes the window; the importer then forgets the view (it calls nothing on it again).
using CVImportProgressViewFactory =
    std::function<std::shared_ptr<CVImportProgressView>(HWND parent, std::function<void()> closedByUser)>;
