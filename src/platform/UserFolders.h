#pragma once

#include <filesystem>

namespace korvel::platform {

// The current user's home folder (the profile folder on Windows), where the signing tools keep their keys;
// empty when the system names none.
std::filesystem::path HomeFolder();

}  // namespace korvel::platform
