#pragma once

#include <cstdint>
#include <string>

// The highest release serial that an update run has accepted for an installation, kept in the settings file
// in its folder (section "State"), so that an older release served again is recognised as a rollback.
namespace korvel {

// 0 when none was recorded (or the value is no number). Throws std::runtime_error when the settings file
// exists but cannot be read.
std::int64_t ReadAcceptedSerial(const std::string& appDir);

// Records serial, changing nothing else in the settings file, which is replaced in one step. Throws
// std::system_error (or std::runtime_error) when the file cannot be read or written.
void SaveAcceptedSerial(const std::string& appDir, std::int64_t serial);

}  // namespace korvel
