/*
 * Builds the catalogue walk from two fixed tables. kCatalogue sets the order and gives for each
 * row either a fixed file or a host INI section whose values name modules. AddFileRules attaches
 * add-files to a module by item type and file name. WalkCatalogue reads the INI file found by
 * FindHostIni, re-parses it through decode when one is given, and turns each row into
 * CatalogueEntry values with MakeEntry.
 */
#include "model/ModuleCatalogue.h"

#include <string_view>

#include "model/AsciiCase.h"
#include "model/IniFile.h"
#include "model/Paths.h"

namespace korvel {

namespace {

// A row of the catalogue: one fixed file, or every value of one section of the host INI file.
struct CatalogueRow {
    std::string_view file;        // the fixed file's name; empty for a module row
    std::string_view iniSection;  // the section that lists the modules of a module row
    std::string_view itemType;
    std::string_view installTemplate;
};

// The add-files that travel with one module, selected by its exact file name within its item type.
struct AddFileRule {
    std::string_view itemType;
    std::string_view module;
    std::string_view folder;  // below the app dir, where the publisher's copies lie and where they install
    std::vector<std::string_view> addFiles;
};

// Row order is walk order. A row with an empty iniSection gives one entry; any other row gives one
// entry per value of that section.
constexpr CatalogueRow kCatalogue[] = {
    {"corelib.bpl", "", "common", "{app}\\"}, {"printlib.bpl", "", "common", "{app}\\"},
    {"arbis.exe", "", "common", "{app}\\"},   {"", "Snapin", "snapin", "{orig}\\"},
    {"", "Wizard", "wizard", "{orig}\\"},     {kDatabaseUpdaterName, "", "updater", "{app}\\"},
};

// This is a function-local static, built on the first call and shared by every later MakeEntry.
const std::vector<AddFileRule>& AddFileRules() {
    static const std::vector<AddFileRule> rules = {
        {"common", "printlib.bpl", "report\\", {"mainreport.rav"}},
        {"common", "arbis.exe", "", {"terms.rtf"}},
        {"snapin",
         "guide.bpl",
         "help\\",
         {"toc.xml", "toc.htm", "toc.bmp", "banner.gif", "support-contact.jpg"}},
        {"snapin", "payments.bpl", "", {"alfa.xtr", "beta.xtr", "gama.xtr", "delta.xtr"}},
        {"snapin", "records.bpl", "", {"InListToDp.xtr", "InListToXml.xtr", "RatesToDp.xtr"}},
        {"snapin", "plant.bpl", "", {"plcdriver.bpl", "OutListToDp.xtr", "OutListToXml.xtr"}},
        {"snapin", "frontdesk.bpl", "", {"palette.bpl"}},
        {"wizard", "shipsimportwizard.bpl", "", {"ShipToDp.xtr"}},
        {"wizard", "tradenetimportwizard.bpl", "", {"ziparch70.bpl"}},
    };
    return rules;
}

CatalogueEntry MakeEntry(const std::string& appDir, const CatalogueRow& row, std::string name,
                         std::string localPath) {
    CatalogueEntry entry{std::string(row.itemType),
                         std::move(name),
                         std::move(localPath),
                         std::string(row.installTemplate),
                         {}};
    for (const auto& rule : AddFileRules()) {
        if (rule.itemType == entry.itemType && rule.module == entry.name) {
            std::string installTemplate = "{app}\\" + std::string(rule.folder);
            for (std::string_view addFile : rule.addFiles) {
                std::string relative = std::string(rule.folder) + std::string(addFile);
                entry.addFiles.push_back({std::string(addFile), installTemplate, AppPath(appDir, relative)});
            }
            break;
        }
    }
    return entry;
}

}  // namespace

std::optional<std::filesystem::path> FindHostIni(const std::string& appDir) {
    namespace fs = std::filesystem;
    const fs::path exact = PathFromText(AppPath(appDir, kHostIniName));
    std::error_code error;
    // symlink_status does not follow a link, so an entry with that exact name counts even if it
    // links to nothing; a failed query falls through to the scan.
    if (fs::exists(fs::symlink_status(exact, error))) {
        return exact;
    }
    std::optional<fs::path> found;
    // An error opening or advancing the iterator ends the scan and keeps only what was found
    // before it; a second case-insensitive match gives nothing.
    for (fs::directory_iterator entry(PathFromText(appDir), error), end; !error && entry != end;
         entry.increment(error)) {
        if (EqualsIgnoringAsciiCase(PathText(entry->path().filename()), kHostIniName)) {
            if (found) {
                return std::nullopt;
            }
            found = entry->path();
        }
    }
    return found;
}

std::vector<CatalogueEntry> WalkCatalogue(const std::string& appDir, HostTextDecoder decode) {
    const auto hostIniPath = FindHostIni(appDir);
    // Without a host INI file the sections are empty and only the fixed rows remain; a file that
    // exists but cannot be read throws from the IniFile constructor.
    IniFile hostIni = hostIniPath ? IniFile(*hostIniPath) : IniFile();
    if (decode != nullptr) {
        // The decoded text is parsed again, and any byte order mark is part of what decode
        // receives.
        hostIni = IniFile::FromText(decode(hostIni.Text()));
    }
    std::vector<CatalogueEntry> walk;
    for (const auto& row : kCatalogue) {
        if (row.iniSection.empty()) {
            walk.push_back(MakeEntry(appDir, row, std::string(row.file), AppPath(appDir, row.file)));
            continue;
        }
        // Only the values are used, not the keys, and a key repeated within the section yields its
        // first value twice. The name is taken before the value is moved into localPath.
        for (auto& keyValue : hostIni.ReadSectionValues(row.iniSection)) {
            std::string name = FileNamePart(keyValue.second);
            walk.push_back(MakeEntry(appDir, row, std::move(name), std::move(keyValue.second)));
        }
    }
    return walk;
}

}  // namespace korvel
