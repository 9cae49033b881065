#include "platform/PrivateFolder.h"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

namespace korvel::platform {

namespace fs = std::filesystem;

void CreatePrivateFolders(const fs::path& path) {
    const std::vector<fs::path> missing = MissingFolders(path);
    for (const fs::path& folder : missing) {
        // The mode at creation, not a change afterwards: no moment in which others could look in.
        if (::mkdir(folder.c_str(), S_IRWXU) != 0 && errno != EEXIST) {
            throw std::system_error(errno, std::generic_category(),
                                    "cannot create the folder " + folder.string());
        }
    }
}

}  // namespace korvel::platform
