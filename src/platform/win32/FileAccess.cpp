#include "platform/FileAccess.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <optional>
#include <system_error>

#include "platform/win32/OwnerOnly.h"
#include "platform/win32/WideText.h"

namespace korvel::platform {

namespace {

[[noreturn]] void Fail(DWORD error, const std::filesystem::path& path) {
    throw std::system_error(static_cast<int>(error), std::system_category(), win32::PathText(path));
}

}  // namespace

// Windows keeps who may use a file in its security descriptor, which a replacement made by ReplaceFile
// takes over from the old file; only the read-only attribute is read here, as the mode's write bits.
std::optional<FileAccess> AccessOf(const std::filesystem::path& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
            return std::nullopt;
        }
        Fail(error, path);
    }
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        throw std::system_error(std::make_error_code(std::errc::is_a_directory), win32::PathText(path));
    }
    const bool readOnly = (data.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
    return FileAccess{0, 0, readOnly ? 0444u : 0666u};
}

int CreateNewFile(const std::filesystem::path& path, NewFileAccess access, std::string_view bytes) {
    static_cast<void>(bytes);  // what a file may run is not a permission here
    std::optional<win32::OwnerOnlySecurity> ownerOnly;
    if (access == NewFileAccess::OwnerOnly) {
        ownerOnly.emplace();
    }
    HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, ownerOnly ? ownerOnly->Attributes() : nullptr,
                                CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) {
            throw std::system_error(std::make_error_code(std::errc::file_exists), win32::PathText(path));
        }
        Fail(error, path);
    }
    const int descriptor = ::_open_osfhandle(reinterpret_cast<intptr_t>(file), _O_WRONLY | _O_BINARY);
    if (descriptor < 0) {
        ::CloseHandle(file);
        ::DeleteFileW(path.c_str());
        throw std::system_error(std::make_error_code(std::errc::too_many_files_open), win32::PathText(path));
    }
    return descriptor;
}

void WriteNewFile(const std::filesystem::path& path, std::string_view bytes, NewFileAccess access) {
    const int descriptor = CreateNewFile(path, access, bytes);
    const HANDLE file = reinterpret_cast<HANDLE>(::_get_osfhandle(descriptor));
    std::size_t done = 0;
    DWORD error = 0;
    while (done < bytes.size() && error == 0) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
        DWORD written = 0;
        if (::WriteFile(file, bytes.data() + done, chunk, &written, nullptr)) {
            done += written;
        } else {
            error = ::GetLastError();
        }
    }
    if (error == 0 && !::FlushFileBuffers(file)) {
        error = ::GetLastError();
    }
    ::_close(descriptor);
    if (error != 0) {
        ::DeleteFileW(path.c_str());
        Fail(error, path);
    }
}

void GiveAccess(int file, const FileAccess& access) {
    // The old file's security descriptor comes along with ReplaceFile; nothing to copy by hand.
    static_cast<void>(file);
    static_cast<void>(access);
}

}  // namespace korvel::platform
