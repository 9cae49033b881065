/*
 * Reads an environment variable, telling an unset one (nothing) apart from one set to an empty
 * value.
 */
#include "platform/Environment.h"

#include <cstdlib>

namespace korvel::platform {

std::optional<std::string> EnvironmentValue(const char* name) {
    if (const char* value = std::getenv(name)) {
        return std::string(value);
    }
    return std::nullopt;
}

}  // namespace korvel::platform
