#pragma once

#include <optional>
#include <string>
#include <utility>

#include "platform/FileLock.h"
#include "ui/UserInterface.h"

namespace korvel {

// One update run at a time on an installation, from the window and the command line alike: an exclusive lock
// on the lock file in the installation folder, held for the whole run and dropped by the system when the
// process ends, however it ends. The run removes the file when it ends; one that was killed leaves it, and
// the next run takes it over. A check takes a shared lock when the file is there, so that it neither reads a
// half-installed group of files nor lets a run start under it.
class RunLock {
  public:
    // The lock of a run. When another run (or a check) holds the installation, shows the error "Ažuriranje je
    // već u toku." and answers nothing. Throws std::system_error when the lock file cannot be opened or made.
    static std::optional<RunLock> ForUpdate(UserInterface& ui, const std::string& appDir);
    // The lock of a check: as above, but only a run holding the installation keeps it out, and no lock file
    // is made.
    static std::optional<RunLock> ForCheck(UserInterface& ui, const std::string& appDir);

  private:
    explicit RunLock(platform::FileLock lock) : lock_(std::move(lock)) {}
    platform::FileLock lock_;
};

}  // namespace korvel
