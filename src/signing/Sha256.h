#pragma once

#include <string>
#include <string_view>

// SHA-256, the digest of the release index: anyone can check a published file with `sha256sum`.
namespace korvel::signing {

// 64 lower-case hex digits.
std::string Sha256Hex(std::string_view data);

}  // namespace korvel::signing
