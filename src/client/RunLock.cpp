#include "client/RunLock.h"

#include <utility>

#include "client/UpdaterFiles.h"

namespace korvel {

namespace {

constexpr const char* kRunUnderWay = "Ažuriranje je već u toku.";

}  // namespace

std::optional<RunLock> RunLock::ForUpdate(UserInterface& ui, const std::string& appDir) {
    // The lock file goes with the run, so that a run leaves the folder as it found it.
    auto lock = platform::FileLock::TryExclusive(LockFile(appDir), true);
    if (!lock) {
        ui.ShowMessage(MessageType::Error, kRunUnderWay);
        return std::nullopt;
    }
    return RunLock(std::move(*lock));
}

std::optional<RunLock> RunLock::ForCheck(UserInterface& ui, const std::string& appDir) {
    auto lock = platform::FileLock::TryShared(LockFile(appDir));
    if (!lock) {
        ui.ShowMessage(MessageType::Error, kRunUnderWay);
        return std::nullopt;
    }
    return RunLock(std::move(*lock));
}

}  // namespace korvel
