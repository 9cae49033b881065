#pragma once

#include <string_view>

namespace korvel {

// Compares two version strings component by component, each as a number (not a number: -1): 1 when a is
// newer, -1 when a is older, 0 when no component differs before either text runs out.
int CompareVersions(std::string_view a, std::string_view b);

}  // namespace korvel
