#include "platform/PackageLoader.h"

#include <windows.h>

#include <filesystem>
#include <mutex>
#include <vector>

#include "platform/win32/WideText.h"

namespace korvel::platform {

namespace {

// The packages this process has loaded, by their module handles: a later load of the same file, under any
// of its names, answers the same module.
struct LoadedPackages {
    std::mutex mutex;
    std::vector<HMODULE> modules;
};

LoadedPackages& Loaded() {
    static LoadedPackages loaded;
    return loaded;
}

}  // namespace

bool PackageInUse(const std::filesystem::path& path) {
    // The loader's own view: a module of this process whose file is the one at path.
    HMODULE module = nullptr;
    if (!::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT, path.c_str(), &module) ||
        module == nullptr) {
        return false;
    }
    auto& loaded = Loaded();
    std::lock_guard lock(loaded.mutex);
    for (HMODULE known : loaded.modules) {
        if (known == module) {
            return true;
        }
    }
    return false;
}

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
    auto& loaded = Loaded();
    std::lock_guard lock(loaded.mutex);
    loaded.modules.push_back(module);
    return Package(module);
}

Package::Procedure Package::Find(const std::string& name) const {
    // GetProcAddress reads the package's own export table only.
    FARPROC procedure = ::GetProcAddress(static_cast<HMODULE>(handle_), name.c_str());
    return reinterpret_cast<Procedure>(reinterpret_cast<void*>(procedure));
}

}  // namespace korvel::platform
