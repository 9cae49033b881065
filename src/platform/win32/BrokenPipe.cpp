#include "platform/BrokenPipe.h"

namespace korvel::platform {

// Windows has no SIGPIPE: a write to a closed connection already fails with an error.
void IgnoreBrokenPipes() {}

}  // namespace korvel::platform
