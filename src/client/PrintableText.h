#pragma once

#include <string>
#include <string_view>

namespace korvel {

// text with every control character (a byte below 0x20, or DEL) written as "\xHH", so that a file name from a
// server can be shown on a terminal or in a dialog without acting on it. Other bytes stay as they are.
std::string EscapeControlCharacters(std::string_view text);

}  // namespace korvel
