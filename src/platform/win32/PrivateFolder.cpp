#include "platform/PrivateFolder.h"

#include <windows.h>

#include <system_error>
#include <vector>

#include "platform/win32/OwnerOnly.h"
#include "platform/win32/WideText.h"

namespace korvel::platform {

namespace fs = std::filesystem;

void CreatePrivateFolders(const fs::path& path) {
    std::vector<fs::path> missing;
    for (fs::path folder = path; !folder.empty(); folder = folder.parent_path()) {
        std::error_code error;
        if (fs::exists(fs::symlink_status(folder, error)) || folder == folder.parent_path()) {
            break;
        }
        missing.push_back(folder);
    }
    if (missing.empty()) {
        return;
    }
    // The access at creation, not a change afterwards: no moment in which others could look in.
    win32::OwnerOnlySecurity security;
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (!::CreateDirectoryW(it->c_str(), security.Attributes())) {
            const DWORD error = ::GetLastError();
            if (error != ERROR_ALREADY_EXISTS) {
                throw std::system_error(static_cast<int>(error), std::system_category(),
                                        "cannot create the folder " + win32::PathText(*it));
            }
        }
    }
}

}  // namespace korvel::platform
