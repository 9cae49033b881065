#pragma once

#include <optional>
#include <string>
#include <string_view>

// Secrets kept for the current user only (the publisher's FTP password): sealed under a key that only this
// user can read, so that the settings file never holds the secret in the clear.
namespace korvel::platform {

// The sealed form of plain as printable text (base64, no line breaks). Creates the user's key on first use.
// Throws std::runtime_error when the key cannot be read or created.
std::string ProtectForUser(std::string_view plain);

// The secret sealed by ProtectForUser, or nothing when text was sealed under another key (another user, a
// lost key), was altered, or is no sealed text at all.
std::optional<std::string> UnprotectForUser(std::string_view text);

}  // namespace korvel::platform
