#pragma once

#include <string>
#include <string_view>

namespace korvel {

// Whether two texts are equal when ASCII letters are compared without regard to case, as Windows compares
// file, section and key names; other bytes must match exactly.
bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b);

// The text with its ASCII capitals made small, for keys that must compare as EqualsIgnoringAsciiCase does.
std::string AsciiLower(std::string_view text);

}  // namespace korvel
