#pragma once

#include <cstdint>
#include <filesystem>

// The serial of the last release that this publisher put on the server, kept in the settings file (section
// "State", key "PublishedSerial"), so that the next release's serial is greater even when the clock has gone
// back.
namespace korvel {

// 0 when the file, the section or the key is missing or the value is no positive whole number.
std::int64_t LoadPublishedSerial(const std::filesystem::path& settingsPath);

// Writes the serial, every other line of the file as it was; the file is replaced in one step. Throws when
// it cannot be written.
void SavePublishedSerial(const std::filesystem::path& settingsPath, std::int64_t serial);

}  // namespace korvel
