#include "platform/FileAccess.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace korvel::platform {

namespace {

[[noreturn]] void Fail(int error, const std::string& what) {
    throw std::system_error(error, std::generic_category(), what);
}

// Errors that say this process may not give the file to that owner or group.
bool NotPermitted(int error) {
    return error == EPERM || error == EINVAL;
}

}  // namespace

std::optional<FileAccess> AccessOf(const std::filesystem::path& path) {
    struct stat existing {};
    if (::stat(path.c_str(), &existing) != 0) {
        if (errno == ENOENT) {
            return std::nullopt;
        }
        Fail(errno, path.string());
    }
    if (!S_ISREG(existing.st_mode)) {
        Fail(EISDIR, path.string());
    }
    return FileAccess{existing.st_uid, existing.st_gid, existing.st_mode & 07777u};
}

int CreateNewFile(const std::filesystem::path& path, NewFileAccess access, std::string_view bytes) {
    // The system applies the umask (or the folder's default access list) to the mode asked for here, as it
    // does for every program's new files.
    mode_t mode = 0666;
    if (access == NewFileAccess::OwnerOnly) {
        mode = 0600;
    } else if (IsProgramImage(bytes)) {
        mode = 0777;
    }
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) {
        Fail(errno, path.string());
    }
    // A umask that takes the owner's own bits away would leave a settings file that its next save refuses.
    if (access == NewFileAccess::OwnerOnly && ::fchmod(fd, 0600) != 0) {
        int error = errno;
        ::close(fd);
        ::unlink(path.c_str());
        Fail(error, path.string());
    }
    return fd;
}

void WriteNewFile(const std::filesystem::path& path, std::string_view bytes, NewFileAccess access) {
    const int fd = CreateNewFile(path, access, bytes);
    std::size_t done = 0;
    int error = 0;
    while (done < bytes.size() && error == 0) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n >= 0) {
            done += static_cast<std::size_t>(n);
        } else if (errno != EINTR) {
            error = errno;
        }
    }
    if (error == 0 && ::fsync(fd) != 0) {
        error = errno;
    }
    if (::close(fd) != 0 && error == 0) {
        error = errno;
    }
    if (error != 0) {
        ::unlink(path.c_str());
        Fail(error, path.string());
    }
}

void GiveAccess(int file, const FileAccess& access) {
    struct stat own {};
    if (::fstat(file, &own) != 0) {
        Fail(errno, "fstat");
    }
    mode_t mode = access.mode & 07777u;
    if (own.st_uid != access.user || own.st_gid != access.group) {
        if (::fchown(file, access.user, access.group) != 0) {
            if (!NotPermitted(errno)) {
                Fail(errno, "fchown");
            }
            // Not ours to give away: the file stays this user's, and must not run as this user where it ran
            // as its owner.
            mode &= ~static_cast<mode_t>(S_ISUID);
            if (own.st_gid != access.group && ::fchown(file, static_cast<uid_t>(-1), access.group) != 0) {
                if (!NotPermitted(errno)) {
                    Fail(errno, "fchown");
                }
                mode &= ~static_cast<mode_t>(S_ISGID);
            }
        }
    }
    // After the owner: a change of owner clears the set-ID bits.
    if (::fchmod(file, mode) != 0) {
        Fail(errno, "fchmod");
    }
}

}  // namespace korvel::platform
