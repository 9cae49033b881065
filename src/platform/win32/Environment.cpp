#include "platform/Environment.h"

#include <cstdlib>

#include "platform/win32/WideText.h"

namespace korvel::platform {

std::optional<std::string> EnvironmentValue(const char* name) {
    if (const wchar_t* value = ::_wgetenv(win32::Widen(name).c_str())) {
        return win32::Narrow(value);
    }
    return std::nullopt;
}

}  // namespace korvel::platform
