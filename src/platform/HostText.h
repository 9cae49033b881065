#pragma once

#include <string>
#include <string_view>

namespace korvel::platform {

// Text from a file of the host product (its arbis.ini) as UTF-8: its bytes as they are when they are valid
// UTF-8, else read in the system's ANSI code page, which the host product writes on Windows. On a system
// whose code page is UTF-8 the bytes always stay as they are.
std::string HostTextToUtf8(std::string_view bytes);

}  // namespace korvel::platform
