#pragma once

#include <optional>
#include <string>

namespace korvel::platform {

// The value of an environment variable as UTF-8, or nothing when it is not set. Windows keeps the
// environment in UTF-16; the C runtime's narrow copy of it is in the ANSI code page and cannot hold every
// name.
std::optional<std::string> EnvironmentValue(const char* name);

}  // namespace korvel::platform
