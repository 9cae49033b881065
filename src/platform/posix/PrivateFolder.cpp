#include "platform/PrivateFolder.h"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>
#include <vector>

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
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        // The mode at creation, not a change afterwards: no moment in which others could look in.
        if (::mkdir(it->c_str(), S_IRWXU) != 0 && errno != EEXIST) {
            throw std::system_error(errno, std::generic_category(),
                                    "cannot create the folder " + it->string());
        }
    }
}

}  // namespace korvel::platform
