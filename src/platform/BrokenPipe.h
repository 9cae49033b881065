#pragma once

namespace korvel::platform {

// Makes a write to a connection that the peer has closed fail with an error instead of ending the process:
// an FTP server that drops a data connection half-way must cost one file, not the program. Idempotent; a
// no-op where the system has no such signal.
void IgnoreBrokenPipes();

}  // namespace korvel::platform
