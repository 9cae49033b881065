/*
 * Ignores SIGPIPE, so a write to a closed pipe or socket fails with EPIPE instead of ending the
 * process.
 */
#include "platform/BrokenPipe.h"

#include <csignal>

namespace korvel::platform {

void IgnoreBrokenPipes() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGPIPE, &ignore, nullptr);
}

}  // namespace korvel::platform
