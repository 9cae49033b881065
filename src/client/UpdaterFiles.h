#pragma once

#include <filesystem>
#include <string>
#include <string_view>

// The updater's own files in the installation folder, beside the two programs.
namespace korvel {

inline constexpr const char* kSettingsFileName =
    "KorvelUpdater.ini";  // settings; the accepted release serial
inline constexpr const char* kTrustedKeyFileName = "KorvelUpdater.pub";   // the trusted public key
inline constexpr const char* kLockFileName = "KorvelUpdater.lock";        // held by the run under way
inline constexpr const char* kJournalFileName = "KorvelUpdater.journal";  // the renames of a commit under way

// True for the name of a file that belongs to the updater itself (either program, its settings, its key, its
// lock and journal), compared without regard to ASCII case as a Windows file system compares names. No
// manifest may install over one of them.
bool IsUpdaterFileName(std::string_view name);

// The full paths of those files in appDir.
std::filesystem::path SettingsFile(std::string_view appDir);
std::filesystem::path LockFile(std::string_view appDir);
std::filesystem::path JournalFile(std::string_view appDir);

}  // namespace korvel
