/*
 * Moves hand the handle and removal path over and leave the source empty, so its destructor
 * releases nothing.
 */
#include "platform/FileLock.h"

#include <utility>

namespace korvel::platform {

FileLock::FileLock(FileLock&& other) noexcept
    : handle_(std::exchange(other.handle_, kNone)), remove_(std::exchange(other.remove_, {})) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
    if (this != &other) {
        // Drops the lock this object holds before taking the other's.
        Release();
        handle_ = std::exchange(other.handle_, kNone);
        remove_ = std::exchange(other.remove_, {});
    }
    return *this;
}

FileLock::~FileLock() {
    Release();
}

}  // namespace korvel::platform
