#pragma once

#include <cstddef>

namespace korvel::platform {

// Tells the system that a large buffer is about to be filled, so that it may back it with large pages: a
// download of many megabytes then costs far fewer page faults. Only a hint; nothing happens where the system
// does not take it.
void PrepareLargeBuffer(void* data, std::size_t size);

}  // namespace korvel::platform
