#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <utility>

namespace korvel::platform {

// An advisory lock on a file, held by this object until it goes (also when the process dies, killed or not:
// the system drops it with the process). Two locks taken through separate FileLock objects conflict even
// within one process.
class FileLock {
  public:
    // Opens path, creating an empty file when there is none, and takes an exclusive lock without waiting.
    // Nothing when another holder has the file locked. With removeWhenReleased the file is removed again when
    // the lock goes (a process that is killed leaves it behind; the next holder takes it over). Throws
    // std::system_error when the file cannot be opened or locked for another reason.
    static std::optional<FileLock> TryExclusive(const std::filesystem::path& path,
                                                bool removeWhenReleased = false);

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
    // The system's handle of the open file: a descriptor, or a Windows HANDLE; kNone holds nothing.
    using Handle = std::intptr_t;
    static constexpr Handle kNone = -1;

    FileLock(Handle handle, std::filesystem::path removeWhenReleased)
        : handle_(handle), remove_(std::move(removeWhenReleased)) {}
    void Release() noexcept;

    Handle handle_ = kNone;
    std::filesystem::path remove_;  // empty: the file stays
};

}  // namespace korvel::platform
