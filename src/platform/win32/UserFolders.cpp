#include "platform/UserFolders.h"

#include <knownfolders.h>
#include <shlobj.h>
#include <windows.h>

namespace korvel::platform {

std::filesystem::path HomeFolder() {
    wchar_t* path = nullptr;
    std::filesystem::path home;
    if (SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_Profile, 0, nullptr, &path))) {
        home = path;
    }
    ::CoTaskMemFree(path);
    return home;
}

}  // namespace korvel::platform
