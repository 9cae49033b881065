// Downloaded ".zlib" files are hostile input: any bytes either expand within the limit or are refused with
// CodecError, whatever expands comes back unchanged through another round trip, and the expansion of a
// stream of known size agrees with the general one wherever the general one expands.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "codec/DataProc.h"

namespace {

// The expansion, or nothing when it was refused.
template <typename Expand>
std::optional<std::string> Expanded(Expand expand) {
    try {
        return expand();
    } catch (const korvel::CodecError&) {
        return std::nullopt;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    constexpr std::size_t kLimit = std::size_t{1} << 20;
    constexpr std::size_t kKnownSize = std::size_t{64} << 10;
    std::string_view input(reinterpret_cast<const char*>(data), size);
    // Whatever zlib expands comes out the same; what libdeflate refuses, zlib refuses too. libdeflate alone
    // may expand a few streams that zlib calls damaged (codes that no compressor writes), which is why the
    // update run checks the expanded bytes against their listed digest.
    const auto known = Expanded([&] { return korvel::DecompressKnownSize(input, kKnownSize); });
    const auto general = Expanded([&] { return korvel::DecompressStream(input, kKnownSize); });
    if ((general && known != general) || (!known && general)) {
        std::abort();
    }
    std::optional<std::string> expanded = Expanded([&] { return korvel::DecompressStream(input, kLimit); });
    if (expanded && (expanded->size() > kLimit ||
                     korvel::DecompressStream(korvel::CompressStream(*expanded)) != *expanded)) {
        std::abort();
    }
    return 0;
}
