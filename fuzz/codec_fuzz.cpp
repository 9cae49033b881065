// Downloaded ".zlib" files are hostile input: any bytes either expand within the limit or are refused with
// CodecError, and whatever expands comes back unchanged through another round trip.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "codec/DataProc.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    constexpr std::size_t kLimit = std::size_t{1} << 20;
    std::string_view input(reinterpret_cast<const char*>(data), size);
    std::string expanded;
    try {
        expanded = korvel::DecompressStream(input, kLimit);
    } catch (const korvel::CodecError&) {
        return 0;
    }
    if (expanded.size() > kLimit || korvel::DecompressStream(korvel::CompressStream(expanded)) != expanded) {
        std::abort();
    }
    return 0;
}
