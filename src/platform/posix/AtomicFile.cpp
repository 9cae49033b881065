#include "platform/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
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
    TemporaryFile(const std::filesystem::path& target, NewFileAccess access, std::string_view bytes) {
        for (int attempt = 0;; ++attempt) {
            path_ = TemporaryName(target);
            try {
                fd_ = CreateNewFile(path_, access, bytes);
                return;
            } catch (const std::system_error& e) {
                if (e.code() != std::errc::file_exists || attempt == 100) {
                    Fail(e.code().value(), target);
                }
            }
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

std::filesystem::path WriteTemporaryFile(const std::filesystem::path& target, std::string_view bytes,
                                         const std::function<void()>& whileFlushing, NewFileAccess access) {
    std::optional<FileAccess> existing;
    try {
        existing = AccessOf(target);
    } catch (const std::system_error& e) {
        Fail(e.code().value(), target);
    }
    // A read-only file stays as it is, also for root, who could otherwise rename over it.
    if (existing &&
        ((existing->mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 || ::access(target.c_str(), W_OK) != 0)) {
        Fail(EACCES, target);
    }

    // A replacement is its writer's alone until it has the old file's owner and mode.
    TemporaryFile temp(target, existing ? NewFileAccess::OwnerOnly : access, bytes);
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
    if (existing) {
        try {
            GiveAccess(temp.fd(), *existing);
        } catch (const std::system_error& e) {
            Fail(e.code().value(), target);
        }
    }
    if (::fsync(temp.fd()) != 0) {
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

void WriteFileAtomically(const std::filesystem::path& target, std::string_view bytes, NewFileAccess access) {
    std::filesystem::path temp = WriteTemporaryFile(target, bytes, {}, access);
    try {
        ReplaceFile(temp, target);
    } catch (...) {
        ::unlink(temp.c_str());
        throw;
    }
    SyncFolder(FolderOf(target));
}

}  // namespace korvel::platform
