#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "model/ImageSource.h"

namespace korvel {

// A version block is a few KiB; anything larger than its own 16-bit length can describe is refused.
inline constexpr std::size_t kMaxVersionBlockSize = 64 * 1024;

// The raw version resource of a Windows program file (PE32 or PE32+): resource type 16, its first name or id,
// its first language. Reads only the headers, the section table, the resource directory entries on the way
// and the resource itself. Missing when the image is not a PE file, has no version resource, or any of these
// structures is damaged, points outside the file or is larger than kMaxVersionBlockSize.
std::optional<std::string> ReadPeVersionResource(ImageSource& image);

// The same for a file image in memory (used by the fuzzer).
std::optional<std::string> ReadPeVersionResource(std::string_view image);

}  // namespace korvel
