#pragma once

#include <string>
#include <string_view>

#include "model/HtmlEntities.h"  // HtmlEncode, which escapes every value

// The manifest text, filled into fixed templates byte for byte: carriage returns as the only line breaks,
// no break at the end. Every value is escaped so that any folder name gives a well-formed document and every
// value reads back as it was written: &, <, > and " as entities, tab, line feed and carriage return as
// character references; text without those characters is written unchanged.
namespace korvel {

// The whole document around the joined item texts.
std::string ManifestDocument(std::string_view itemTexts);

// One installed item: one line beginning with "\r  <item ".
std::string InstalledItemXml(std::string_view itemType, std::string_view name, std::string_view version,
                             std::string_view installPath);

// One server item; downloadRelative is "<item type>/<name>.zlib" (the base URL goes before it); addFilesXml
// is empty for an item without add-files.
std::string ServerItemXml(std::string_view itemType, std::string_view name, std::string_view version,
                          std::string_view installPath, std::string_view baseUrl,
                          std::string_view downloadRelative, std::string_view addFilesXml);

// The "addfiles" element around the joined add-file texts.
std::string AddFilesXml(std::string_view fileTexts);

// One add-file; downloadRelative is "addfiles/<name>" (".zlib" is appended by the template).
std::string AddFileXml(std::string_view prompt, std::string_view baseUrl, std::string_view downloadRelative,
                       std::string_view installPath);

// " prompt=\"<encoded>\"", or empty text for an empty prompt.
std::string PromptAttribute(std::string_view prompt);

}  // namespace korvel
