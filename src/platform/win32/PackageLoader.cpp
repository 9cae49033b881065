#include "platform/PackageLoader.h"

#include <windows.h>

#include <filesystem>

#include "platform/win32/WideText.h"

namespace korvel::platform {

Package Package::Load(const std::string& fullPath) {
    const std::filesystem::path path(win32::Widen(fullPath));
    if (!path.is_absolute()) {
        throw PackageError(fullPath + ": not a full path");
    }
    // The package's own dependencies are looked for beside it first, as for a program started from there.
    HMODULE module = ::LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (module == nullptr) {
        throw PackageError(fullPath + ": " + win32::SystemMessage(::GetLastError()));
    }
    return Package(module);
}

Package::Procedure Package::Find(const std::string& name) const {
    // GetProcAddress reads the package's own export table only.
    FARPROC procedure = ::GetProcAddress(static_cast<HMODULE>(handle_), name.c_str());
    return reinterpret_cast<Procedure>(reinterpret_cast<void*>(procedure));
}

}  // namespace korvel::platform
