#include "platform/LargeBuffer.h"

namespace korvel::platform {

// Large pages on Windows need a privilege that users do not have; ordinary pages it is.
void PrepareLargeBuffer(void*, std::size_t) {}

}  // namespace korvel::platform
