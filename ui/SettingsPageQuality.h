// What a quality change tells the settings page of the main window: the new play quality ("l", "h" or
// "s"), which selects the matching option there. The main window registers the runner once its settings
// page exists; until then nothing is told.
#pragma once

#include <functional>
#include <string>

namespace settings_page {

using QualityScriptRunner = std::function<void(const std::string& quality)>;
// Empty: no settings page to tell.
void setQualityScriptRunner(QualityScriptRunner runner);
void runQualityScript(const std::string& quality);

}  // namespace settings_page
