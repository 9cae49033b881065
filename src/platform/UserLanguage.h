#pragma once

#include <cstdint>

namespace korvel::platform {

// The user's interface language as a Windows language identifier (LANGID), for example 0x081A for Serbian
// in Latin script or 0x0409 for English (United States); 0 when it is not known. On POSIX systems the
// language of the locale that messages are shown in: LC_ALL, else LC_MESSAGES, else LANG, the first that is
// set and not empty, in the form language[_territory][.codeset][@modifier] (sr_RS@latin) or with a script
// (sr_Latn_RS). Languages the program's users are not expected to have, and the C locale, give 0.
std::uint16_t UserInterfaceLanguage();

}  // namespace korvel::platform
