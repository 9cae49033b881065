#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The fixed knowledge of which files of the host product the updater manages.
namespace korvel {

inline constexpr const char* kHostIniName = "arbis.ini";
inline constexpr const char* kDatabaseUpdaterName = "dbupgrade.bpl";

// An add-file of a catalogue entry.
struct CatalogueAddFile {
    std::string name;             // "toc.xml"
    std::string installTemplate;  // the group's template: "{app}\\help\\"
    std::string localPath;        // where the publisher's copy lies: app dir + "help/" + name
};

// One item of the catalogue walk, in walk order.
struct CatalogueEntry {
    std::string itemType;         // "common", "snapin", "wizard" or "updater"; also the server folder
    std::string name;             // the file name (for a module: the file-name part of its INI value)
    std::string localPath;        // app dir + name, or the module's INI value unchanged
    std::string installTemplate;  // "{app}\\" or "{orig}\\"
    std::vector<CatalogueAddFile> addFiles;
};

// The host INI file of appDir: "arbis.ini" itself when it is there, else the one entry of appDir whose name
// is "arbis.ini" without regard to case (an "Arbis.ini" copied from the users' systems, whose file system
// ignores case). Nothing when there is no such entry, or when there are several and none is spelt exactly:
// which of them the host would read cannot be told, so none is taken.
std::optional<std::filesystem::path> FindHostIni(const std::string& appDir);

// Turns the bytes of a host product's file into the program's UTF-8 text.
using HostTextDecoder = std::string (*)(std::string_view bytes);

// The walk over the installation in appDir: the three core files, every "Snapin" value and every "Wizard"
// value of appDir's host INI file (FindHostIni) in key order (each with the add-files of its rule), then the
// database-updater package. The manifest, which only the upload sends, is not part of it. The INI file's text
// goes through decode when one is given (the system's code page may not be UTF-8), else its bytes are taken
// as they are.
std::vector<CatalogueEntry> WalkCatalogue(const std::string& appDir, HostTextDecoder decode = nullptr);

}  // namespace korvel
