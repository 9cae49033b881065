#include "platform/FileLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

namespace korvel::platform {

namespace {

[[noreturn]] void Fail(int error, const std::filesystem::path& path) {
    throw std::system_error(error, std::generic_category(), path.string());
}

// True when the file locked through fd is still the one at path: a holder that removes the file when it
// lets go may have done so between our open and our lock, and a lock on a removed file keeps no one out.
bool StillAtPath(int fd, const std::filesystem::path& path) {
    struct stat open {};
    struct stat named {};
    return ::fstat(fd, &open) == 0 && ::stat(path.c_str(), &named) == 0 && open.st_dev == named.st_dev &&
           open.st_ino == named.st_ino;
}

// What came of one attempt.
enum class Attempt { Locked, Held, Stale };

// Locks the open fd as asked; closes it unless it is locked and still the file at path.
Attempt Lock(int fd, int operation, const std::filesystem::path& path) {
    while (::flock(fd, operation | LOCK_NB) != 0) {
        int error = errno;
        if (error == EINTR) {
            continue;
        }
        ::close(fd);
        if (error == EWOULDBLOCK) {
            return Attempt::Held;
        }
        Fail(error, path);
    }
    if (!StillAtPath(fd, path)) {
        ::close(fd);
        return Attempt::Stale;
    }
    return Attempt::Locked;
}

// A file that keeps changing under us cannot be locked sensibly; after this many tries it counts as held.
constexpr int kTries = 20;

}  // namespace

std::optional<FileLock> FileLock::TryExclusive(const std::filesystem::path& path, bool removeWhenReleased) {
    for (int i = 0; i < kTries; ++i) {
        int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd < 0) {
            Fail(errno, path);
        }
        switch (Lock(fd, LOCK_EX, path)) {
            case Attempt::Locked:
                return FileLock(Handle{fd}, removeWhenReleased ? path : std::filesystem::path());
            case Attempt::Held:
                return std::nullopt;
            case Attempt::Stale:
                break;
        }
    }
    return std::nullopt;
}

std::optional<FileLock> FileLock::TryShared(const std::filesystem::path& path) {
    for (int i = 0; i < kTries; ++i) {
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) {
            if (errno == ENOENT) {
                return FileLock(kNone, {});
            }
            Fail(errno, path);
        }
        switch (Lock(fd, LOCK_SH, path)) {
            case Attempt::Locked:
                return FileLock(Handle{fd}, {});
            case Attempt::Held:
                return std::nullopt;
            case Attempt::Stale:
                break;
        }
    }
    return std::nullopt;
}

void FileLock::Release() noexcept {
    if (handle_ == kNone) {
        return;
    }
    // Removed while still locked, so that whoever opens the name next makes a new file; closing the only
    // descriptor of the open file then drops the lock.
    if (!remove_.empty()) {
        ::unlink(remove_.c_str());
    }
    ::close(static_cast<int>(handle_));
    handle_ = kNone;
}

}  // namespace korvel::platform
