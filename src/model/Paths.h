#pragma once

#include <filesystem>
#include <string>
#include <string_view>

// Path text as the manifests and INI files carry it: Windows-style templates ("{app}\help\") and local paths.
// Both "\" and "/" separate folders; a drive colon ends the directory part as well.
namespace korvel {

bool IsPathDelimiter(char c);

// The text after the last separator or colon ("C:\Mods\guide.bpl" -> "guide.bpl").
std::string FileNamePart(std::string_view path);

// The path up to its last separator or colon, without that separator unless it is the first character or
// follows a colon or another separator ("C:\Prog\upd.exe" -> "C:\Prog", "C:\upd.exe" -> "C:\",
// "/upd" -> "/"); empty text when there is none.
std::string DirectoryPart(std::string_view path);

// The extension of a path or URL: the text from its last "." to its end, or empty text.
std::string ExtensionPart(std::string_view path);

// Backslashes turned into the platform's separator, so that an expanded template can be opened.
std::string ToNativeSeparators(std::string_view path);

// appDir followed by one separator and the relative name (whose backslashes become the platform's).
std::string AppPath(std::string_view appDir, std::string_view relative);

// A path of the system from the program's path text, which is UTF-8, and back. Elsewhere the bytes stay as
// they are; Windows names files in UTF-16, and there text that is no valid UTF-8 is taken in the system's
// code page, as the host product's own files may be written.
std::filesystem::path PathFromText(std::string_view text);
std::string PathText(const std::filesystem::path& path);

// Every occurrence of what replaced by with, left to right, case-sensitively.
std::string ReplaceAll(std::string_view text, std::string_view what, std::string_view with);

}  // namespace korvel
