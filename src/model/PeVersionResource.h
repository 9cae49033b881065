#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "model/ImageSource.h"

namespace korvel {

// A version block is a few KiB; anything larger than its own 16-bit length can describe is refused.
inline constexpr std::size_t kMaxVersionBlockSize = 64 * 1024;

// No user interface language known: a Windows language identifier that names no language.
inline constexpr std::uint16_t kNoLanguage = 0;

// The raw version resource of a Windows program file (PE32 or PE32+), as Windows finds it: resource type 16,
// id 1 (a resource of another id or of a name is not the version, also beside id 1), and of its languages the
// language-neutral one (0), else userLanguage (a Windows language identifier; kNoLanguage for none), else
// English (United States, 0x0409), else the first. Reads only the headers, the section table, the resource
// directory entries on the way and the resource itself. Missing when the image is not a PE file, has no
// such resource, or any of these structures is damaged, points outside the file or is larger than
// kMaxVersionBlockSize.
std::optional<std::string> ReadPeVersionResource(ImageSource& image,
                                                 std::uint16_t userLanguage = kNoLanguage);

// The same for a file image in memory (used by the fuzzer).
std::optional<std::string> ReadPeVersionResource(std::string_view image,
                                                 std::uint16_t userLanguage = kNoLanguage);

}  // namespace korvel
