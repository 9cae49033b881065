#include "platform/PackageLoader.h"

#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace korvel::platform {

namespace {

// The packages loaded into this process, by where they were loaded from and by the file itself (device and
// inode), as the loader tells them apart: it answers a load by a path it has loaded from before, or of a file
// it has loaded by another name, with the copy already there. Their files stay mapped, so their inode numbers
// cannot go to another file while the process runs.
struct LoadedFile {
    std::string path;
    dev_t device;
    ino_t inode;
};

struct LoadedPackages {
    std::mutex mutex;
    std::vector<LoadedFile> files;
};

LoadedPackages& Loaded() {
    static LoadedPackages loaded;
    return loaded;
}

// The path with its links and dot segments resolved, as far as it exists.
std::string Resolved(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::path resolved = std::filesystem::weakly_canonical(std::filesystem::absolute(path), ec);
    return ec ? std::filesystem::absolute(path).lexically_normal().string() : resolved.string();
}

void Remember(const std::string& fullPath) {
    LoadedFile file{Resolved(fullPath), 0, 0};
    struct stat st {};
    if (::stat(fullPath.c_str(), &st) == 0) {
        file.device = st.st_dev;
        file.inode = st.st_ino;
    }
    auto& loaded = Loaded();
    std::lock_guard lock(loaded.mutex);
    for (const auto& known : loaded.files) {
        if (known.path == file.path && known.device == file.device && known.inode == file.inode) {
            return;
        }
    }
    loaded.files.push_back(std::move(file));
}

}  // namespace

bool PackageInUse(const std::filesystem::path& path) {
    struct stat st {};
    const bool exists = ::stat(path.c_str(), &st) == 0;
    const std::string resolved = Resolved(path);
    auto& loaded = Loaded();
    std::lock_guard lock(loaded.mutex);
    for (const auto& known : loaded.files) {
        if (known.path == resolved ||
            (exists && known.inode != 0 && known.device == st.st_dev && known.inode == st.st_ino)) {
            return true;
        }
    }
    return false;
}

Package Package::Load(const std::string& fullPath) {
    if (!std::filesystem::path(fullPath).is_absolute()) {
        throw PackageError(fullPath + ": not a full path");
    }
    void* handle = ::dlopen(fullPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* message = ::dlerror();
        throw PackageError(message != nullptr ? message : fullPath + ": cannot be loaded");
    }
    Remember(fullPath);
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
