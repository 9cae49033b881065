#include "platform/FileLock.h"

#include <windows.h>

#include <system_error>
#include <utility>

#include "platform/win32/WideText.h"

namespace korvel::platform {

namespace {

[[noreturn]] void Fail(DWORD error, const std::filesystem::path& path) {
    throw std::system_error(static_cast<int>(error), std::system_category(), win32::PathText(path));
}

// The whole file, as far as a lock can reach: the lock is on the name, not on bytes.
constexpr DWORD kWholeLow = 0xFFFFFFFF;
constexpr DWORD kWholeHigh = 0xFFFFFFFF;

// Locks the open handle as asked without waiting; closes it unless it was locked. False when another
// holder has it.
bool Lock(HANDLE file, DWORD flags, const std::filesystem::path& path) {
    OVERLAPPED from{};
    if (::LockFileEx(file, flags | LOCKFILE_FAIL_IMMEDIATELY, 0, kWholeLow, kWholeHigh, &from)) {
        return true;
    }
    const DWORD error = ::GetLastError();
    ::CloseHandle(file);
    if (error == ERROR_LOCK_VIOLATION || error == ERROR_SHARING_VIOLATION) {
        return false;
    }
    Fail(error, path);
}

}  // namespace

std::optional<FileLock> FileLock::TryExclusive(const std::filesystem::path& path, bool removeWhenReleased) {
    // Others may open and remove the name meanwhile, as on POSIX systems; the byte-range lock is what
    // keeps a second holder out.
    HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_SHARING_VIOLATION) {
            return std::nullopt;
        }
        Fail(error, path);
    }
    if (!Lock(file, LOCKFILE_EXCLUSIVE_LOCK, path)) {
        return std::nullopt;
    }
    return FileLock(reinterpret_cast<Handle>(file), removeWhenReleased ? path : std::filesystem::path());
}

std::optional<FileLock> FileLock::TryShared(const std::filesystem::path& path) {
    HANDLE file =
        ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_FILE_NOT_FOUND) {
            return FileLock(kNone, {});
        }
        if (error == ERROR_SHARING_VIOLATION) {
            return std::nullopt;
        }
        Fail(error, path);
    }
    if (!Lock(file, 0, path)) {
        return std::nullopt;
    }
    return FileLock(reinterpret_cast<Handle>(file), {});
}

void FileLock::Release() noexcept {
    if (handle_ == kNone) {
        return;
    }
    // Removed while still locked, as on POSIX systems; a name that another process holds open goes when it
    // closes its handle.
    if (!remove_.empty()) {
        ::DeleteFileW(remove_.c_str());
    }
    ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
    handle_ = kNone;
}

}  // namespace korvel::platform
