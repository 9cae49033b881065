#include "platform/PackageLoader.h"

#include <dlfcn.h>
#include <link.h>

#include <filesystem>

namespace korvel::platform {

Package Package::Load(const std::string& fullPath) {
    if (!std::filesystem::path(fullPath).is_absolute()) {
        throw PackageError(fullPath + ": not a full path");
    }
    void* handle = ::dlopen(fullPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* message = ::dlerror();
        throw PackageError(message != nullptr ? message : fullPath + ": cannot be loaded");
    }
    return Package(handle);
}

Package::Procedure Package::Find(const std::string& name) const {
    void* symbol = ::dlsym(handle_, name.c_str());
    if (symbol == nullptr) {
        return nullptr;
    }
    // dlsym also searches the libraries the package depends on; only the package's own export counts.
    link_map* package = nullptr;
    link_map* owner = nullptr;
    Dl_info info{};
    if (::dlinfo(handle_, RTLD_DI_LINKMAP, &package) != 0 ||
        ::dladdr1(symbol, &info, reinterpret_cast<void**>(&owner), RTLD_DL_LINKMAP) == 0 ||
        owner != package) {
        return nullptr;
    }
    return reinterpret_cast<Procedure>(symbol);
}

}  // namespace korvel::platform
