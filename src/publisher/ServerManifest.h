#pragma once

#include <string>
#include <string_view>
#include <vector>

// The server manifest, built from the publisher's own installation: what the server offers, in which
// version, where each file is installed and downloaded from, and which add-files travel with it.
namespace korvel {

// One server item: its name is the file name of path, its version that of the file at path.
std::string BuildServerItemXml(const std::string& path, std::string_view itemType,
                               std::string_view installDir, std::string_view addFilesXml,
                               std::string_view baseUrl);

// The "addfiles" element of one item; prompts[i] belongs to files[i] (an empty prompt writes no attribute).
// Throws std::invalid_argument when the two lists differ in length. No files give empty text.
std::string BuildAddFilesXml(const std::vector<std::string>& files, const std::vector<std::string>& prompts,
                             std::string_view downloadDir, std::string_view installDir,
                             std::string_view baseUrl);

// The whole manifest of the installation in appDir, in catalogue order.
std::string BuildServerManifest(const std::string& appDir, std::string_view baseUrl);

// Writes the manifest beside the program (appDir/vazedorivevire.xml): built first, then put in place in one
// step, so an existing manifest is never left empty or half-written. Throws UpdateBaseUrlError for a base
// URL that names no folder (nothing is written then), and an error when the file cannot be written.
void WriteServerManifest(const std::string& appDir, std::string_view baseUrl);

}  // namespace korvel
