#include "platform/LargeBuffer.h"

#include <sys/mman.h>

#include <cstdint>

namespace korvel::platform {

void PrepareLargeBuffer(void* data, std::size_t size) {
    constexpr std::uintptr_t kLargePage = std::uintptr_t{2} << 20;
    auto begin = reinterpret_cast<std::uintptr_t>(data);
    std::uintptr_t first = (begin + kLargePage - 1) & ~(kLargePage - 1);
    std::uintptr_t last = (begin + size) & ~(kLargePage - 1);
    if (last > first) {
        // Whole large pages inside the buffer only; the hint is advisory, so its answer does not matter.
        (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
    }
}

}  // namespace korvel::platform
