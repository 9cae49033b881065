/*
 * Turns a download into the bytes to install and reports why they differ from the release index:
 * ExpandedBytes expands and checks the size, CheckInstalledBytes compares size and SHA-256 through
 * DigestMismatch, and InstalledBytes runs both in order. ExpandInstallPath separately fills a
 * template's tokens.
 */
#include "client/Installation.h"

#include <utility>

#include "codec/DataProc.h"
#include "model/Paths.h"
#include "platform/LargeBuffer.h"
#include "signing/Sha256.h"

namespace korvel {

namespace {

// The app dir as the directory part of a path gives it: no trailing separator unless it is a root.
std::string_view WithoutTrailingSeparator(std::string_view dir) {
    // Strips trailing separators one at a time, stopping where the previous character is itself a
    // delimiter; "/opt/app/" becomes "/opt/app", and a lone "/" stays because its size is 1.
    while (dir.size() > 1 && (dir.back() == '/' || dir.back() == '\\') &&
           !IsPathDelimiter(dir[dir.size() - 2])) {
        dir.remove_suffix(1);
    }
    return dir;
}

}  // namespace

std::string ExpandInstallPath(std::string_view installTemplate, std::string_view originPath,
                              std::string_view appDir) {
    std::string path =
        ReplaceAll(ToNativeSeparators(installTemplate), kAppToken, WithoutTrailingSeparator(appDir));
    return ReplaceAll(path, kOrigToken, DirectoryPart(originPath));
}

std::string DigestMismatch(std::string_view data, const Digest& listed) {
    // Size is compared first, so a wrong length is reported without hashing: 10 bytes against a
    // listed 12 reads "10 bytes where the release index lists 12".
    if (data.size() != listed.size) {
        return std::to_string(data.size()) + " bytes where the release index lists " +
               std::to_string(listed.size);
    }
    if (signing::Sha256Hex(data) != listed.sha256) {
        return "SHA-256 differs from the release index";
    }
    return {};
}

std::string ExpandedBytes(std::string download, bool compressed, const IndexedFile& listed) {
    // An uncompressed download has only its size checked here; the SHA-256 is left to
    // CheckInstalledBytes.
    if (!compressed) {
        if (download.size() != listed.expanded.size) {
            throw InstallError("installed content: " + DigestMismatch(download, listed.expanded));
        }
        return download;
    }
    // The listed size is bounded before it is cast and used to size the expansion buffer.
    if (listed.expanded.size > kMaxExpandedSize) {
        throw InstallError("listed expanded size " + std::to_string(listed.expanded.size) +
                           " is beyond the limit of " + std::to_string(kMaxExpandedSize));
    }
    std::string bytes = DecompressKnownSize(download, static_cast<std::size_t>(listed.expanded.size),
                                            platform::PrepareLargeBuffer);
    if (bytes.size() != listed.expanded.size) {
        throw InstallError("installed content: " + DigestMismatch(bytes, listed.expanded));
    }
    return bytes;
}

void CheckInstalledBytes(std::string_view bytes, const IndexedFile& listed) {
    if (std::string mismatch = DigestMismatch(bytes, listed.expanded); !mismatch.empty()) {
        throw InstallError("installed content: " + mismatch);
    }
}

std::string InstalledBytes(std::string download, bool compressed, const IndexedFile& listed) {
    std::string bytes = ExpandedBytes(std::move(download), compressed, listed);
    CheckInstalledBytes(bytes, listed);
    return bytes;
}

}  // namespace korvel
