#include "platform/FileLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

namespace korvel::platform {

namespace {

// The open descriptor locked as asked; -1 when someone else holds a conflicting lock.
int Lock(int fd, int operation, const std::filesystem::path& path) {
    while (::flock(fd, operation | LOCK_NB) != 0) {
        int error = errno;
        if (error == EINTR) {
            continue;
        }
        ::close(fd);
        if (error == EWOULDBLOCK) {
            return -1;
        }
        throw std::system_error(error, std::generic_category(), path.string());
    }
    return fd;
}

}  // namespace

std::optional<FileLock> FileLock::TryExclusive(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) {
        throw std::system_error(errno, std::generic_category(), path.string());
    }
    fd = Lock(fd, LOCK_EX, path);
    if (fd < 0) {
        return std::nullopt;
    }
    return FileLock(fd);
}

std::optional<FileLock> FileLock::TryShared(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        if (errno == ENOENT) {
            return FileLock(-1);
        }
        throw std::system_error(errno, std::generic_category(), path.string());
    }
    fd = Lock(fd, LOCK_SH, path);
    if (fd < 0) {
        return std::nullopt;
    }
    return FileLock(fd);
}

FileLock::FileLock(FileLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

FileLock::~FileLock() {
    if (fd_ >= 0) {
        // Closing the only descriptor of the open file drops its lock.
        ::close(fd_);
    }
}

}  // namespace korvel::platform
