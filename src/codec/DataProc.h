#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace korvel {

// A compressed (".zlib") file is exactly one zlib stream (RFC 1950) of the whole file.
class CodecError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The largest file that DecompressStream produces; a stream that would expand beyond it is refused.
inline constexpr std::size_t kMaxExpandedSize = std::size_t{1} << 30;

// One zlib stream of all of input. Throws CodecError when the library fails.
std::string CompressStream(std::string_view input);

// Called with each fresh output buffer before it is filled (the caller may tell the system how to back it).
using BufferHint = void (*)(void* data, std::size_t size);

// The bytes of the one zlib stream in input; empty input gives empty output. Throws CodecError for corrupt,
// truncated or foreign data, bytes after the stream's end, or an expansion beyond maxSize.
std::string DecompressStream(std::string_view input, std::size_t maxSize = kMaxExpandedSize,
                             BufferHint hint = nullptr);

// As DecompressStream with maxSize = expectedSize, for a stream whose expanded size is known beforehand (a
// file listed with its size): the output is allocated once, and the expansion is several times faster. The
// same result for every stream that DecompressStream expands, and its errors for every stream that is
// refused; a stream that ends early gives its shorter output. A few streams that zlib calls damaged (codes
// that no compressor writes) expand here all the same: what they give must be checked against a digest.
std::string DecompressKnownSize(std::string_view input, std::size_t expectedSize, BufferHint hint = nullptr);

}  // namespace korvel
