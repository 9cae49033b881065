#pragma once

#include <filesystem>
#include <optional>

namespace korvel::platform {

// An advisory lock on a file, held by this object until it goes (also when the process dies, killed or not:
// the system drops it with the process). Two locks taken through separate FileLock objects conflict even
// within one process.
class FileLock {
  public:
    // Opens path, creating an empty file when there is none, and takes an exclusive lock without waiting.
    // Nothing when another holder has the file locked. Throws std::system_error when the file cannot be
    // opened or locked for another reason.
    static std::optional<FileLock> TryExclusive(const std::filesystem::path& path);

    // A shared lock on an existing file without waiting, so that readers keep out of an exclusive holder's
    // way without creating anything; a missing file gives a lock that holds nothing. Nothing when an
    // exclusive holder has the file locked. Throws std::system_error as above.
    static std::optional<FileLock> TryShared(const std::filesystem::path& path);

    FileLock(FileLock&& other) noexcept;
    FileLock& operator=(FileLock&& other) noexcept;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    ~FileLock();

  private:
    explicit FileLock(int fd) : fd_(fd) {}
    int fd_ = -1;
};

}  // namespace korvel::platform
