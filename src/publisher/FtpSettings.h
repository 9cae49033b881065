#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "publisher/PublisherInterface.h"

namespace korvel {

inline constexpr const char* kOptionsSection = "Options";

// The settings as the "Options" section of the program's settings file holds them, the defaults for what is
// missing or unreadable. The password is taken from "PassProtected" when present (empty when it cannot be
// opened), else from a plain "Pass".
FtpSettings LoadFtpSettings(const std::filesystem::path& settingsPath);

// Writes the settings into the settings file, the password sealed for the current user as
// "PassProtected", and removes any plain "Pass"; every other line stays as it was. The file is replaced in
// one step. Throws when it cannot be written.
void SaveFtpSettings(const std::filesystem::path& settingsPath, const FtpSettings& settings);

// A setting's integer: decimal, or hexadecimal after "0x"; nothing for any other text.
std::optional<int> ParseIniInteger(std::string_view text);

}  // namespace korvel
