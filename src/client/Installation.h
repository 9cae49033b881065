#pragma once

#include <string>
#include <string_view>

// Putting a downloaded file in place.
namespace korvel {

inline constexpr std::string_view kAppToken = "{app}";
inline constexpr std::string_view kOrigToken = "{orig}";

// The install path that a manifest's template names: every "{app}" replaced by appDir, then every "{orig}"
// by the directory part of originPath (the installed copy of the item), both case-sensitively; the
// template's backslashes become the platform's separator. The directory parts carry no trailing separator
// but for a root ("C:\", "/"), so a template writes the separator after the token itself ("{app}\help\").
std::string ExpandInstallPath(std::string_view installTemplate, std::string_view originPath,
                              std::string_view appDir);

// Expands data (one zlib stream) whole in memory, then writes the result to path. False, with the old file
// as it was, when data does not expand or the file cannot be written; error (when given) then says why.
bool SaveDecompressed(std::string_view data, const std::string& path, std::string* error = nullptr);

// Writes data unchanged to path; false as for SaveDecompressed.
bool SaveRaw(std::string_view data, const std::string& path, std::string* error = nullptr);

// Both replace a file in one step (temporary file in the same folder, flushed, renamed over it), so that a
// failure half-way never leaves a damaged file, and neither creates a folder.

}  // namespace korvel
