#include "platform/AtomicFile.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

namespace korvel::platform {

namespace {

[[noreturn]] void Fail(int error, const std::filesystem::path& target) {
    throw std::system_error(error, std::generic_category(), target.string());
}

std::filesystem::path FolderOf(const std::filesystem::path& target) {
    return target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
}

// Removes the temporary file unless it was handed over complete.
class TemporaryFile {
  public:
    explicit TemporaryFile(const std::filesystem::path& target)
        : path_(target.string() + ".XXXXXX" + std::string(kTemporarySuffix)) {
        fd_ = ::mkstemps(path_.data(), static_cast<int>(kTemporarySuffix.size()));
        if (fd_ < 0) {
            Fail(errno, target);
        }
    }
    ~TemporaryFile() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        if (!kept_) {
            ::unlink(path_.c_str());
        }
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    int fd() const { return fd_; }
    const std::string& path() const { return path_; }
    int Close() {
        int result = ::close(fd_);
        fd_ = -1;
        return result;
    }
    void Keep() { kept_ = true; }

  private:
    std::string path_;
    int fd_ = -1;
    bool kept_ = false;
};

}  // namespace

bool IsTemporaryFileName(std::string_view name) {
    return name.size() > kTemporarySuffix.size() && name.ends_with(kTemporarySuffix);
}

std::filesystem::path WriteTemporaryFile(const std::filesystem::path& target, std::string_view bytes,
                                         const std::function<void()>& whileFlushing) {
    mode_t mode = 0644;
    struct stat existing {};
    if (::stat(target.c_str(), &existing) == 0) {
        if (!S_ISREG(existing.st_mode)) {
            Fail(EISDIR, target);
        }
        // A read-only file stays as it is, also for root, who could otherwise rename over it.
        if ((existing.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 || ::access(target.c_str(), W_OK) != 0) {
            Fail(EACCES, target);
        }
        mode = existing.st_mode & 07777;
    }

    TemporaryFile temp(target);
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(temp.fd(), bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            Fail(errno, target);
        }
        done += static_cast<std::size_t>(n);
    }
    if (whileFlushing) {
#ifdef __linux__
        // Only starts the writing; the fsync below still waits for all of it.
        ::sync_file_range(temp.fd(), 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
        whileFlushing();
    }
    if (::fchmod(temp.fd(), mode) != 0 || ::fsync(temp.fd()) != 0) {
        Fail(errno, target);
    }
    if (temp.Close() != 0) {
        Fail(errno, target);
    }
    temp.Keep();
    return temp.path();
}

void ReplaceFile(const std::filesystem::path& temporary, const std::filesystem::path& target) {
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        Fail(errno, target);
    }
}

void SyncFolder(const std::filesystem::path& folder) {
    int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) {
        Fail(errno, folder);
    }
    int result = ::fsync(dir);
    int error = errno;
    ::close(dir);
    // Some file systems cannot flush a folder and say so; their renames are as durable as they get.
    if (result != 0 && error != EINVAL && error != ENOTSUP) {
        Fail(error, folder);
    }
}

void WriteFileAtomically(const std::filesystem::path& target, std::string_view bytes) {
    std::filesystem::path temp = WriteTemporaryFile(target, bytes);
    try {
        ReplaceFile(temp, target);
    } catch (...) {
        ::unlink(temp.c_str());
        throw;
    }
    SyncFolder(FolderOf(target));
}

}  // namespace korvel::platform
