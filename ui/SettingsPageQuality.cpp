// The registration point of the settings page's quality runner.
#include "SettingsPageQuality.h"

namespace settings_page {
namespace {
QualityScriptRunner& runner() {
    static QualityScriptRunner r;
    return r;
}
}  // namespace

void setQualityScriptRunner(QualityScriptRunner r) { runner() = std::move(r); }

void runQualityScript(const std::string& quality) {
    if (runner()) runner()(quality);
}

}  // namespace settings_page
