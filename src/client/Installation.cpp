#include "client/Installation.h"

#include <exception>

#include "codec/DataProc.h"
#include "model/Paths.h"
#include "platform/AtomicFile.h"
#include "platform/LargeBuffer.h"

namespace korvel {

namespace {

// The app dir as the directory part of a path gives it: no trailing separator unless it is a root.
std::string_view WithoutTrailingSeparator(std::string_view dir) {
    while (dir.size() > 1 && (dir.back() == '/' || dir.back() == '\\') &&
           !IsPathDelimiter(dir[dir.size() - 2])) {
        dir.remove_suffix(1);
    }
    return dir;
}

bool Save(std::string_view data, const std::string& path, bool expand, std::string* error) {
    try {
        if (expand) {
            platform::WriteFileAtomically(
                path, DecompressStream(data, kMaxExpandedSize, platform::PrepareLargeBuffer));
        } else {
            platform::WriteFileAtomically(path, data);
        }
        return true;
    } catch (const std::exception& e) {
        if (error != nullptr) {
            *error = e.what();
        }
        return false;
    }
}

}  // namespace

std::string ExpandInstallPath(std::string_view installTemplate, std::string_view originPath,
                              std::string_view appDir) {
    std::string path =
        ReplaceAll(ToNativeSeparators(installTemplate), kAppToken, WithoutTrailingSeparator(appDir));
    return ReplaceAll(path, kOrigToken, DirectoryPart(originPath));
}

bool SaveDecompressed(std::string_view data, const std::string& path, std::string* error) {
    return Save(data, path, true, error);
}

bool SaveRaw(std::string_view data, const std::string& path, std::string* error) {
    return Save(data, path, false, error);
}

}  // namespace korvel
