/*
 * Looks up the user's profile folder through the known-folder API.
 */
#include "platform/UserFolders.h"

#include <windows.h>
// These need windows.h before them.
#include <knownfolders.h>
#include <shlobj.h>

namespace korvel::platform {

std::filesystem::path HomeFolder() {
    wchar_t* path = nullptr;
    std::filesystem::path home;
    // On failure the result stays an empty path; the buffer is freed either way.
    if (SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_Profile, 0, nullptr, &path))) {
        home = path;
    }
    ::CoTaskMemFree(path);
    return home;
}

}  // namespace korvel::platform
