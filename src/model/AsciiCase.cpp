/*
 * Case-insensitive comparison and lowering that both rely on one helper, which maps only 'A' to
 * 'Z' and leaves every other byte unchanged, including the bytes of UTF-8.
 */
#include "model/AsciiCase.h"

#include <algorithm>

namespace korvel {

namespace {

char Lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
    // The sizes are compared first because std::equal reads b only as far as a's length.
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return Lower(x) == Lower(y); });
}

std::string AsciiLower(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(), Lower);
    return lower;
}

}  // namespace korvel
