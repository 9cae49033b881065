#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// Where a manifest may install: the check between the expanded install path and the file system.
namespace korvel {

// An install path that the run refuses; the text is the reason it reports.
class InstallPathRefused : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The file that an expanded install path (ExpandInstallPath) names, as an absolute path without "." or ".."
// segments. A relative path is taken relative to appDir, never to the working folder. Refused:
// - a path with a control character (below 0x20, or DEL);
// - a path that, once normalised, does not lie inside appDir or inside the folder of originPath (the
//   installed copy of the item; a relative one taken relative to appDir as well), or names such a folder
//   itself;
// - one of the updater's own files in appDir (IsUpdaterFileName), any of updaterFiles (the running program,
//   the trusted key file), or a name that the updater uses for its temporary files.
std::string ConfineInstallPath(std::string_view installPath, std::string_view originPath,
                               std::string_view appDir,
                               const std::vector<std::filesystem::path>& updaterFiles = {});

// True when text has a byte below 0x20 or the byte 0x7F.
bool HasControlCharacter(std::string_view text);

}  // namespace korvel
