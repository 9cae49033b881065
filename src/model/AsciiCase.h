#pragma once

#include <string_view>

namespace korvel {

// Whether two texts are equal when ASCII letters are compared without regard to case, as Windows compares
// file, section and key names; other bytes must match exactly.
bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b);

}  // namespace korvel
