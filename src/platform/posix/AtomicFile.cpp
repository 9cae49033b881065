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

}  // namespace

TemporaryFile::TemporaryFile(const std::filesystem::path& target, std::string_view bytes,
                             NewFileAccess access)
    : target_(target) {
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
    for (int attempt = 0;; ++attempt) {
        path_ = TemporaryName(target);
        try {
            fd_ = CreateNewFile(path_, existing ? NewFileAccess::OwnerOnly : access, bytes);
            break;
        } catch (const std::system_error& e) {
            if (e.code() != std::errc::file_exists || attempt == 100) {
                Fail(e.code().value(), target);
            }
        }
    }
    // A constructor that throws runs no destructor: the file is removed here when a step fails.
    struct Undo {
        TemporaryFile& file;
        bool done = false;
        ~Undo() {
            if (!done) {
                file.Remove();
            }
        }
    } undo{*this};
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            Fail(errno, target);
        }
        done += static_cast<std::size_t>(n);
    }
#ifdef __linux__
    // Only starts the writing; Flush still waits for all of it.
    ::sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
    if (existing) {
        try {
            GiveAccess(fd_, *existing);
        } catch (const std::system_error& e) {
            Fail(e.code().value(), target);
        }
    }
    undo.done = true;
}

TemporaryFile::~TemporaryFile() {
    Remove();
}

void TemporaryFile::Remove() noexcept {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!kept_ && !path_.empty()) {
        ::unlink(path_.c_str());
        path_.clear();
    }
}

void TemporaryFile::Flush() {
    if (::fsync(fd_) != 0) {
        Fail(errno, target_);
    }
}

std::filesystem::path TemporaryFile::Keep() {
    const int result = ::close(fd_);
    fd_ = -1;
    if (result != 0) {
        Fail(errno, target_);
    }
    kept_ = true;
    return path_;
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

}  // namespace korvel::platform
