/*
 * Decides whether an expanded install path may be written: ConfineInstallPath resolves it against
 * the normalised app folder, throws InstallPathRefused with the first refusal it meets, and
 * otherwise answers the normalised path. Every comparison is lexical and touches no file.
 */
#include "client/InstallTarget.h"

#include <algorithm>

#include "client/UpdaterFiles.h"
#include "model/Paths.h"
#include "platform/AtomicFile.h"

namespace korvel {

namespace fs = std::filesystem;

namespace {

fs::path Normal(const fs::path& path, const fs::path& base) {
    return (path.is_absolute() ? path : base / path).lexically_normal();
}

bool HasParentSegment(const fs::path& path) {
    return std::any_of(path.begin(), path.end(), [](const fs::path& part) { return part == ".."; });
}

// True when path lies below folder (not folder itself).
bool Inside(const fs::path& path, const fs::path& folder) {
    fs::path relative = path.lexically_relative(folder);
    // E.g. under "/opt/app", "help/x.chm" is inside, while the folder itself (".") and
    // "/opt/other" ("../other") are not.
    return !relative.empty() && relative != "." && *relative.begin() != "..";
}

}  // namespace

bool HasControlCharacter(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        // The cast keeps bytes from 0x80 up, as in UTF-8 names, from comparing as negative and
        // counting as control characters.
        auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7F;
    });
}

std::string ConfineInstallPath(std::string_view installPath, std::string_view originPath,
                               std::string_view appDir, const std::vector<fs::path>& updaterFiles) {
    if (HasControlCharacter(installPath)) {
        throw InstallPathRefused("install path holds a control character");
    }
    const fs::path app = fs::absolute(PathFromText(appDir)).lexically_normal();
    const fs::path target = Normal(PathFromText(installPath), app);
    // Runs after normalisation, so only the ".." segments that lexically_normal could not fold
    // away are refused.
    if (HasParentSegment(target)) {
        throw InstallPathRefused("install path climbs out of its folders");
    }
    const std::string originFolder = DirectoryPart(originPath);
    // The origin folder counts only when the origin path has a directory part free of control
    // characters; like the target, it resolves against the app folder.
    const bool inOrigin = !originFolder.empty() && !HasControlCharacter(originFolder) &&
                          Inside(target, Normal(PathFromText(ToNativeSeparators(originFolder)), app));
    if (!Inside(target, app) && !inOrigin) {
        throw InstallPathRefused("install path lies outside the installation");
    }
    // A path that ends in a separator names a folder ("help/" normalises to "help/" with an empty name).
    const std::string name = PathText(target.filename());
    if (name.empty() || name == "." || name == "..") {
        throw InstallPathRefused("install path names a folder");
    }
    // Updater names are refused only directly in the app folder; each listed updater file is
    // resolved against the app folder and compared whole.
    if ((target.parent_path() == app && IsUpdaterFileName(name)) ||
        std::any_of(updaterFiles.begin(), updaterFiles.end(),
                    [&](const fs::path& own) { return Normal(own, app) == target; })) {
        throw InstallPathRefused("install path names a file of the updater itself");
    }
    if (platform::IsTemporaryFileName(name)) {
        throw InstallPathRefused("install path names a temporary file of the updater");
    }
    return PathText(target);
}

}  // namespace korvel
