#include "platform/AtomicFile.h"

#include <io.h>
#include <windows.h>
// windows.h names ReplaceFileA or ReplaceFileW by this macro; ours is the platform layer's function.
#undef ReplaceFile

#include <algorithm>
#include <optional>
#include <system_error>

#include "platform/win32/WideText.h"

namespace korvel::platform {

namespace {

[[noreturn]] void Fail(DWORD error, const std::filesystem::path& target) {
    throw std::system_error(static_cast<int>(error), std::system_category(), win32::PathText(target));
}

[[noreturn]] void Fail(std::errc error, const std::filesystem::path& target) {
    throw std::system_error(std::make_error_code(error), win32::PathText(target));
}

HANDLE HandleOf(int fd) {
    return reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
}

}  // namespace

TemporaryFile::TemporaryFile(const std::filesystem::path& target, std::string_view bytes,
                             NewFileAccess access)
    : target_(target) {
    std::optional<FileAccess> existing;
    try {
        existing = AccessOf(target);
    } catch (const std::system_error& e) {
        throw std::system_error(e.code(), win32::PathText(target));
    }
    // Windows refuses to replace a read-only file, but not every implementation of its calls does.
    if (existing && (existing->mode & 0222u) == 0) {
        Fail(std::errc::permission_denied, target);
    }
    for (int attempt = 0;; ++attempt) {
        path_ = TemporaryName(target);
        try {
            fd_ = CreateNewFile(path_, existing ? NewFileAccess::OwnerOnly : access, bytes);
            break;
        } catch (const std::system_error& e) {
            if (e.code() != std::errc::file_exists || attempt == 100) {
                throw std::system_error(e.code(), win32::PathText(target));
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
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
        DWORD written = 0;
        if (!::WriteFile(HandleOf(fd_), bytes.data() + done, chunk, &written, nullptr)) {
            Fail(::GetLastError(), target);
        }
        done += written;
    }
    undo.done = true;
}

TemporaryFile::~TemporaryFile() {
    Remove();
}

void TemporaryFile::Remove() noexcept {
    if (fd_ >= 0) {
        ::_close(fd_);
        fd_ = -1;
    }
    if (!kept_ && !path_.empty()) {
        ::DeleteFileW(path_.c_str());
        path_.clear();
    }
}

void TemporaryFile::Flush() {
    if (!::FlushFileBuffers(HandleOf(fd_))) {
        Fail(::GetLastError(), target_);
    }
}

std::filesystem::path TemporaryFile::Keep() {
    const int result = ::_close(fd_);
    fd_ = -1;
    if (result != 0) {
        Fail(std::errc::io_error, target_);
    }
    kept_ = true;
    return path_;
}

void ReplaceFile(const std::filesystem::path& temporary, const std::filesystem::path& target) {
    // An existing target keeps its security and attributes through ReplaceFileW; a new one is moved in,
    // written through to the disk before the call returns.
    if (std::filesystem::exists(target)) {
        if (::ReplaceFileW(target.c_str(), temporary.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS,
                           nullptr, nullptr)) {
            return;
        }
        Fail(::GetLastError(), target);
    }
    if (!::MoveFileExW(temporary.c_str(), target.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        Fail(::GetLastError(), target);
    }
}

void SyncFolder(const std::filesystem::path& folder) {
    // NTFS journals its folders: a rename written through is as durable as it gets, and flushing a folder
    // handle needs rights that the updater does not have. What is left is to find the folder there.
    const DWORD attributes = ::GetFileAttributesW(folder.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        Fail(::GetLastError(), folder);
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        Fail(ERROR_DIRECTORY, folder);
    }
}

}  // namespace korvel::platform
