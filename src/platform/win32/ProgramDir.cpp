/*
 * Finds the running executable's full path, growing a buffer until it fits, and derives from it
 * the program's folder and a file beside it with another extension; text crosses in UTF-8 and is
 * widened for the path work.
 */
#include "platform/ProgramDir.h"

#include <windows.h>

#include <filesystem>

#include "platform/win32/WideText.h"

namespace korvel::platform {

std::string ProgramPath() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        DWORD length = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        // A length equal to the buffer size means the path was cut short, so the buffer doubles:
        // 260, then 520, and so on.
        if (length < path.size()) {
            path.resize(length);
            return win32::Narrow(path);
        }
        path.resize(path.size() * 2);
    }
}

namespace {

std::filesystem::path ProgramFile() {
    return std::filesystem::path(win32::Widen(ProgramPath()));
}

}  // namespace

std::string ProgramDir() {
    return win32::Narrow(ProgramFile().parent_path().wstring());
}

std::string ProgramSiblingFile(const std::string& ext) {
    // For "C:\a\app.exe" and ".ini" this gives "C:\a\app.ini".
    return win32::Narrow(ProgramFile().replace_extension(win32::Widen(ext)).wstring());
}

}  // namespace korvel::platform
