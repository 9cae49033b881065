/*
 * Builds the server manifest's XML from the installation's catalogue. Each catalogue entry becomes
 * one item with its file version, install path and compressed download path, and its add-files are
 * nested inside it. WriteServerManifest checks the base URL, builds the whole text in memory and
 * only then replaces the manifest beside the program.
 */
#include "publisher/ServerManifest.h"

#include <stdexcept>

#include "model/FileVersionInfo.h"
#include "model/ManifestWriter.h"
#include "model/ModuleCatalogue.h"
#include "model/Paths.h"
#include "model/UpdateBaseUrl.h"
#include "platform/AtomicFile.h"
#include "platform/HostText.h"

namespace korvel {

namespace {
constexpr std::string_view kAddFilesFolder = "addfiles/";
}

std::string BuildServerItemXml(const std::string& path, std::string_view itemType,
                               std::string_view installDir, std::string_view addFilesXml,
                               std::string_view baseUrl) {
    std::string name = FileNamePart(path);
    std::string installPath = std::string(installDir) + name;
    // The download path is relative to the base URL. For example, itemType "plugins" and path
    // ".../foo.dll" give "plugins/foo.dll.zlib". installPath is installDir with the bare name
    // appended directly, with no separator added.
    std::string downloadRelative = std::string(itemType) + "/" + name + ".zlib";
    return ServerItemXml(itemType, name, GetFileVersionString(path), installPath, baseUrl, downloadRelative,
                         addFilesXml);
}

std::string BuildAddFilesXml(const std::vector<std::string>& files, const std::vector<std::string>& prompts,
                             std::string_view downloadDir, std::string_view installDir,
                             std::string_view baseUrl) {
    // This is checked before the empty case, so an empty file list with a non-empty prompt list
    // still throws.
    if (files.size() != prompts.size()) {
        throw std::invalid_argument("every add-file needs its prompt");
    }
    if (files.empty()) {
        return {};
    }
    std::string fileTexts;
    for (std::size_t i = 0; i < files.size(); ++i) {
        std::string name = FileNamePart(files[i]);
        // Only the file name is kept. For example, "x/y/b.txt" with downloadDir "addfiles/"
        // downloads from "addfiles/b.txt" and installs to installDir followed by "b.txt".
        fileTexts +=
            AddFileXml(prompts[i], baseUrl, std::string(downloadDir) + name, std::string(installDir) + name);
    }
    return AddFilesXml(fileTexts);
}

std::string BuildServerManifest(const std::string& appDir, std::string_view baseUrl) {
    std::string items;
    for (const auto& entry : WalkCatalogue(appDir, platform::HostTextToUtf8)) {
        std::string addFiles;
        // An entry without add-files passes empty addFiles text to its item.
        if (!entry.addFiles.empty()) {
            std::vector<std::string> names;
            for (const auto& addFile : entry.addFiles) {
                names.push_back(addFile.name);
            }
            // The add-files of one rule share their group's template; no generated add-file asks a question.
            addFiles = BuildAddFilesXml(names, std::vector<std::string>(names.size()), kAddFilesFolder,
                                        entry.addFiles.front().installTemplate, baseUrl);
        }
        items +=
            BuildServerItemXml(entry.localPath, entry.itemType, entry.installTemplate, addFiles, baseUrl);
    }
    return ManifestDocument(items);
}

void WriteServerManifest(const std::string& appDir, std::string_view baseUrl) {
    // The URL is checked first, so a bad base URL writes nothing and builds nothing.
    CheckUpdateBaseUrl(baseUrl);
    std::string text = BuildServerManifest(appDir, baseUrl);
    platform::WriteFileAtomically(PathFromText(AppPath(appDir, kManifestName)), text);
}

}  // namespace korvel
