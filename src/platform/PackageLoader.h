#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>

namespace korvel::platform {

// A package (shared library) that could not be loaded; the text is the loader's own message.
class PackageError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// A package loaded into the process for the rest of its life: it is never unloaded, since code of it may
// still run (or be referenced) after the call that loaded it returns.
class Package {
  public:
    using Procedure = void (*)();

    // Loads the package at fullPath, resolving all of its symbols at once and running its initialisation.
    // Only a full path is accepted, so that no search path can put a file of the same name in its place.
    // A package that this process has loaded before is not loaded again: the copy in the process answers,
    // whatever the file at that path holds now. Throws PackageError with the loader's message.
    static Package Load(const std::string& fullPath);

    // The exported procedure of that exact name, or nullptr when the package exports none.
    Procedure Find(const std::string& name) const;

  private:
    explicit Package(void* handle) : handle_(handle) {}
    void* handle_;
};

// True when the file at path is a package that this process has loaded, or path names where one was loaded
// from. Such a file is in use for as long as the process runs, and must not be replaced: a later load from
// that path would still answer the copy loaded first.
bool PackageInUse(const std::filesystem::path& path);

}  // namespace korvel::platform
