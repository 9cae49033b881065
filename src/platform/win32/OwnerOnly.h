#pragma once

#include <windows.h>

namespace korvel::platform::win32 {

// Security attributes that give the current user, and no one else, full access (a protected DACL with a
// single entry for the user's SID, inherited by what is created inside a folder). For the folders and files
// that hold secrets: they are private from the moment they exist. Throws std::system_error.
class OwnerOnlySecurity {
  public:
    OwnerOnlySecurity();
    ~OwnerOnlySecurity();
    OwnerOnlySecurity(const OwnerOnlySecurity&) = delete;
    OwnerOnlySecurity& operator=(const OwnerOnlySecurity&) = delete;

    SECURITY_ATTRIBUTES* Attributes() { return &attributes_; }

  private:
    PSECURITY_DESCRIPTOR descriptor_ = nullptr;
    SECURITY_ATTRIBUTES attributes_{};
};

}  // namespace korvel::platform::win32
