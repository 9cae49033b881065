#include "client/UpdaterFiles.h"

#include <algorithm>
#include <array>

#include "model/AsciiCase.h"
#include "model/Paths.h"

namespace korvel {

bool IsUpdaterFileName(std::string_view name) {
    static constexpr std::array<std::string_view, 8> kNames = {
        "KorvelUpdater",   "KorvelUpdater.exe", "korvel-update", "korvel-update.exe",
        kSettingsFileName, kTrustedKeyFileName, kLockFileName,   kJournalFileName};
    return std::any_of(kNames.begin(), kNames.end(),
                       [&](std::string_view own) { return EqualsIgnoringAsciiCase(name, own); });
}

std::string SettingsFile(std::string_view appDir) {
    return AppPath(appDir, kSettingsFileName);
}
std::string LockFile(std::string_view appDir) {
    return AppPath(appDir, kLockFileName);
}
std::string JournalFile(std::string_view appDir) {
    return AppPath(appDir, kJournalFileName);
}

}  // namespace korvel
