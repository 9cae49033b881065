#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "model/ReleaseIndex.h"

// Putting a downloaded file in place.
namespace korvel {

inline constexpr std::string_view kAppToken = "{app}";
inline constexpr std::string_view kOrigToken = "{orig}";

// The install path that a manifest's template names: every "{app}" replaced by appDir, then every "{orig}"
// by the directory part of originPath (the installed copy of the item), both case-sensitively; the
// template's backslashes become the platform's separator. The directory parts carry no trailing separator
// but for a root ("C:\", "/"), so a template writes the separator after the token itself ("{app}\help\").
// Where the result may write is ConfineInstallPath's question (InstallTarget.h).
std::string ExpandInstallPath(std::string_view installTemplate, std::string_view originPath,
                              std::string_view appDir);

// A download whose content does not match its entry in the release index.
class InstallError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The bytes that a download installs: for a compressed download (".zlib") its expansion, made whole in
// memory and never larger than the listed expanded size, else the download itself. They must have the listed
// expanded size and SHA-256. Throws InstallError (or CodecError for data that does not expand) with the
// reason.
std::string InstalledBytes(std::string download, bool compressed, const IndexedFile& listed);

// InstalledBytes in two steps, so that the costly check can overlap the writing of the bytes: the expansion,
// with its size checked, and then the check of size and SHA-256.
std::string ExpandedBytes(std::string download, bool compressed, const IndexedFile& listed);
void CheckInstalledBytes(std::string_view bytes, const IndexedFile& listed);

// Empty when data has the listed size and SHA-256, else why not.
std::string DigestMismatch(std::string_view data, const Digest& listed);

}  // namespace korvel
