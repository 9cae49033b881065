#pragma once

#include <string>

namespace korvel {

// The "FileVersion" text of a file's version resource: "0.0.0.0" when no file exists at path (a directory
// does not count), empty text when the file has no readable version string.
std::string GetFileVersionString(const std::string& path);

// ... TFileVersionInfo, ReadFileVersionInfo, QueryVersionString, HasFileFlag and FileTypeDescription follow
// with the file-version work.

}  // namespace korvel
