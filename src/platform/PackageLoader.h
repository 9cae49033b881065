#pragma once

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
    // Throws PackageError with the loader's message.
    static Package Load(const std::string& fullPath);

    // The exported procedure of that exact name, or nullptr when the package exports none.
    Procedure Find(const std::string& name) const;

  private:
    explicit Package(void* handle) : handle_(handle) {}
    void* handle_;
};

}  // namespace korvel::platform
