#pragma once

#include <optional>
#include <string>

namespace korvel::cli {

// Reads one line from the controlling terminal without echoing it; nothing when there is no terminal.
std::optional<std::string> ReadPasswordFromTerminal(const std::string& prompt);

}  // namespace korvel::cli
