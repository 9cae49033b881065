/*
 * Gives the user's default interface language identifier as a 16-bit number.
 */
#include "platform/UserLanguage.h"

#include <windows.h>

namespace korvel::platform {

std::uint16_t UserInterfaceLanguage() {
    return static_cast<std::uint16_t>(::GetUserDefaultUILanguage());
}

}  // namespace korvel::platform
