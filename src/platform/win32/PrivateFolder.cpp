#include "platform/PrivateFolder.h"

#include <windows.h>

#include <system_error>

#include "platform/win32/OwnerOnly.h"
#include "platform/win32/WideText.h"

namespace korvel::platform {

namespace fs = std::filesystem;

void CreatePrivateFolders(const fs::path& path) {
    const std::vector<fs::path> missing = MissingFolders(path);
    if (missing.empty()) {
        return;
    }
    // The access at creation, not a change afterwards: no moment in which others could look in.
    win32::OwnerOnlySecurity security;
    for (const fs::path& folder : missing) {
        if (!::CreateDirectoryW(folder.c_str(), security.Attributes())) {
            const DWORD error = ::GetLastError();
            if (error != ERROR_ALREADY_EXISTS) {
                throw std::system_error(static_cast<int>(error), std::system_category(),
                                        "cannot create the folder " + win32::PathText(folder));
            }
        }
    }
}

}  // namespace korvel::platform
