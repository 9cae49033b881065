/*
 * Walks from path upward, collecting each folder until one exists, so the outermost comes first.
 */
#include "platform/PrivateFolder.h"

namespace korvel::platform {

namespace fs = std::filesystem;

std::vector<fs::path> MissingFolders(const fs::path& path) {
    std::vector<fs::path> missing;
    for (fs::path folder = path; !folder.empty(); folder = folder.parent_path()) {
        std::error_code error;
        // symlink_status counts a dangling link as existing, and a root equals its own parent,
        // which ends the walk.
        if (fs::exists(fs::symlink_status(folder, error)) || folder == folder.parent_path()) {
            break;
        }
        missing.insert(missing.begin(), folder);
    }
    return missing;
}

}  // namespace korvel::platform
