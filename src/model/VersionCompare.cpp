#include "model/VersionCompare.h"

#include <cstdint>
#include <limits>

namespace korvel {

namespace {

// A component as a number: decimal digits whose value fits a signed 32-bit integer; anything else
// (empty, a sign, blanks, letters, too large) is -1, below every proper number.
std::int64_t ComponentNumber(std::string_view text) {
    if (text.empty()) {
        return -1;
    }
    std::int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return -1;
        }
        value = value * 10 + (c - '0');
        if (value > std::numeric_limits<std::int32_t>::max()) {
            return -1;
        }
    }
    return value;
}

// Splits off the text before the first "." and removes it, with the ".", from text.
std::string_view TakeComponent(std::string_view& text) {
    const auto dot = text.find('.');
    std::string_view component = text.substr(0, dot);
    text = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
    return component;
}

}  // namespace

int CompareVersions(std::string_view a, std::string_view b) {
    int result = 0;
    // At least one pass, also for two empty texts; a text that runs out ends the comparison.
    do {
        const std::int64_t numberA = ComponentNumber(TakeComponent(a));
        const std::int64_t numberB = ComponentNumber(TakeComponent(b));
        result = numberA > numberB ? 1 : (numberA < numberB ? -1 : 0);
    } while (result == 0 && !a.empty() && !b.empty());
    return result;
}

}  // namespace korvel
