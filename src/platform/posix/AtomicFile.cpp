#include "platform/AtomicFile.h"

#include <fcntl.h>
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

// Removes the temporary file unless it was renamed into place.
class TemporaryFile {
public:
    TemporaryFile(const std::filesystem::path& target) : path_(target.string() + ".XXXXXX") {
        fd_ = ::mkstemp(path_.data());
        if (fd_ < 0) {
            Fail(errno, target);
        }
    }
    ~TemporaryFile() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        if (!committed_) {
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
    void Commit() { committed_ = true; }

private:
    std::string path_;
    int fd_ = -1;
    bool committed_ = false;
};

}  // namespace

void WriteFileAtomically(const std::filesystem::path& target, std::string_view bytes) {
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
    if (::fchmod(temp.fd(), mode) != 0 || ::fsync(temp.fd()) != 0) {
        Fail(errno, target);
    }
    if (temp.Close() != 0) {
        Fail(errno, target);
    }
    if (::rename(temp.path().c_str(), target.c_str()) != 0) {
        Fail(errno, target);
    }
    temp.Commit();

    // The rename itself must reach the disk too.
    auto folder = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
    int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

}  // namespace korvel::platform
