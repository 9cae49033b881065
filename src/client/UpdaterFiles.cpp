/*
 * Recognizes the updater's own file names and builds the full paths of its settings, lock and
 * journal files inside an installation folder.
 */
#include "client/UpdaterFiles.h"

#include <algorithm>
#include <array>

#include "model/AsciiCase.h"
#include "model/Paths.h"

namespace korvel {

bool IsUpdaterFileName(std::string_view name) {
    // Both programs are listed with and without ".exe", so a bare name matches too; since the
    // comparison ignores ASCII case, "KORVELUPDATER.LOCK" matches kLockFileName.
    static constexpr std::array<std::string_view, 8> kNames = {
        "KorvelUpdater",   "KorvelUpdater.exe", "korvel-update", "korvel-update.exe",
        kSettingsFileName, kTrustedKeyFileName, kLockFileName,   kJournalFileName};
    return std::any_of(kNames.begin(), kNames.end(),
                       [&](std::string_view own) { return EqualsIgnoringAsciiCase(name, own); });
}

// Each path is appDir joined with the fixed name by AppPath, then converted to a filesystem path.
std::filesystem::path SettingsFile(std::string_view appDir) {
    return PathFromText(AppPath(appDir, kSettingsFileName));
}
std::filesystem::path LockFile(std::string_view appDir) {
    return PathFromText(AppPath(appDir, kLockFileName));
}
std::filesystem::path JournalFile(std::string_view appDir) {
    return PathFromText(AppPath(appDir, kJournalFileName));
}

}  // namespace korvel
