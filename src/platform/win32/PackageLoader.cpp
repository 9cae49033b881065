#include "platform/PackageLoader.h"

#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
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

// A file by its volume and index, the same under every name it has (any case, a hard link, a link to its
// folder). Empty when the file cannot be opened.
std::optional<std::tuple<DWORD, DWORD, DWORD>> FileIdentity(const wchar_t* path) {
    HANDLE file = ::CreateFileW(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return std::nullopt;
    }
    BY_HANDLE_FILE_INFORMATION information{};
    const bool known = ::GetFileInformationByHandle(file, &information);
    ::CloseHandle(file);
    if (!known) {
        return std::nullopt;
    }
    return std::make_tuple(information.dwVolumeSerialNumber, information.nFileIndexHigh,
                           information.nFileIndexLow);
}

}  // namespace

bool PackageInUse(const std::filesystem::path& path) {
    auto& loaded = Loaded();
    std::lock_guard lock(loaded.mutex);
    // The loader's own view: the name a package was loaded from, whatever file is there now.
    HMODULE byName = nullptr;
    if (::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT, path.c_str(), &byName) &&
        std::find(loaded.modules.begin(), loaded.modules.end(), byName) != loaded.modules.end()) {
        return true;
    }
    // The file of a loaded package under another of its names.
    const auto identity = FileIdentity(path.c_str());
    if (!identity) {
        return false;
    }
    for (HMODULE module : loaded.modules) {
        std::wstring name(MAX_PATH, L'\0');
        DWORD length = 0;
        while ((length = ::GetModuleFileNameW(module, name.data(), static_cast<DWORD>(name.size()))) ==
                   name.size() &&
               name.size() < 32768) {
            name.resize(name.size() * 2);
        }
        if (length == 0) {
            continue;
        }
        name.resize(length);
        if (FileIdentity(name.c_str()) == identity) {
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
