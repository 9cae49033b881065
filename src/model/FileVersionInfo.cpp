/*
 * Builds a TFileVersionInfo for a path. It checks the path's status, sets the type name, and opens
 * only regular files as a FileImage. An ELF file contributes only the version of its package note.
 * Any other file is read as a PE version resource: its strings are queried through the first
 * translation, and its fixed part is decoded into flags and a type description. The process-wide
 * interface language is the only shared state; ReadVersionResource passes it to
 * ReadPeVersionResource.
 */
#include "model/FileVersionInfo.h"

#include <atomic>
#include <cstdio>
#include <filesystem>

#include "model/ElfPackageNote.h"
#include "model/ImageSource.h"
#include "model/Paths.h"
#include "model/PeVersionResource.h"

namespace korvel {

namespace {

// The shell's type-name field holds 80 characters.
constexpr std::size_t kMaxTypeNameSize = 80;

// Atomic so that reader threads and the setter do not race. Relaxed order is enough because no
// other data is published with the value.
std::atomic<std::uint16_t> userInterfaceLanguage{kNoLanguage};

std::string VersionKeyPath(const Translation& translation, std::string_view key) {
    char table[32];
    std::snprintf(table, sizeof table, "\\StringFileInfo\\%04X%04X\\", translation.language,
                  translation.codePage);
    return table + std::string(key);
}

void ReadVersionResource(ImageSource& image, TFileVersionInfo& info) {
    // Without a resource, info keeps whatever the caller has already put in it, such as TypeName.
    auto resource = ReadPeVersionResource(image, UserInterfaceLanguage());
    if (!resource) {
        return;
    }
    const VersionBlock block(std::move(*resource));
    info.CompanyName = QueryVersionString(block, "CompanyName");
    info.FileDescription = QueryVersionString(block, "FileDescription");
    info.FileVersion = QueryVersionString(block, "FileVersion");
    info.InternalName = QueryVersionString(block, "InternalName");
    info.LegalCopyRight = QueryVersionString(block, "LegalCopyRight");
    info.LegalTradeMarks = QueryVersionString(block, "LegalTradeMarks");
    info.OriginalFileName = QueryVersionString(block, "OriginalFileName");
    info.ProductName = QueryVersionString(block, "ProductName");
    info.ProductVersion = QueryVersionString(block, "ProductVersion");
    info.Comments = QueryVersionString(block, "Comments");
    info.SpecialBuild = QueryVersionString(block, "SpecialBuild");
    info.PrivateBuild = QueryVersionString(block, "PrivateBuild");
    // Without a fixed part, the flags stay false and FileTypeText stays empty.
    if (const auto fixed = block.Fixed()) {
        info.IsDebug = HasFileFlag(*fixed, kFileFlagDebug);
        info.IsPreRelease = HasFileFlag(*fixed, kFileFlagPreRelease);
        info.IsSpecialBuild = HasFileFlag(*fixed, kFileFlagSpecialBuild);
        info.IsPrivateBuild = HasFileFlag(*fixed, kFileFlagPrivateBuild);
        info.IsPatched = HasFileFlag(*fixed, kFileFlagPatched);
        info.IsInfoInferred = HasFileFlag(*fixed, kFileFlagInfoInferred);
        info.FileTypeText = FileTypeDescription(*fixed);
    }
}

}  // namespace

void SetUserInterfaceLanguage(std::uint16_t language) {
    userInterfaceLanguage.store(language, std::memory_order_relaxed);
}

std::uint16_t UserInterfaceLanguage() {
    return userInterfaceLanguage.load(std::memory_order_relaxed);
}

TFileVersionInfo ReadFileVersionInfo(const std::string& path) {
    namespace fs = std::filesystem;
    TFileVersionInfo info;
    std::error_code error;
    // The error is not examined: a failed status reports no existing file, so the empty info is
    // returned.
    const auto status = fs::status(PathFromText(path), error);
    if (path.empty() || !fs::exists(status)) {
        return info;  // nothing the shell could answer for
    }
    // A directory is named "File folder". Devices and other non-regular entries still get an
    // extension-based name before they return.
    info.TypeName = fs::is_directory(status) ? "File folder" : UnregisteredTypeName(path);
    // Only regular files are read: opening a FIFO or a device could block or never end.
    if (!fs::is_regular_file(status)) {
        return info;
    }
    FileImage image(path);
    if (!image.IsOpen()) {
        return info;
    }
    // ELF files never reach the PE reader.
    if (IsElfImage(image)) {
        if (const auto metadata = ReadElfPackageMetadata(image)) {
            info.FileVersion = PackageMetadataVersion(*metadata);
        }
        return info;
    }
    ReadVersionResource(image, info);
    return info;
}

std::string QueryVersionString(const VersionBlock& block, std::string_view key) {
    const auto translations = block.Translations();
    if (translations.empty()) {
        return {};
    }
    // Only the first translation is tried, so a key missing there gives empty text even if a later
    // translation has it.
    return block.QueryText(VersionKeyPath(translations.front(), key)).value_or(std::string());
}

bool HasFileFlag(const FixedFileInfo& fixed, std::uint16_t flag) {
    // Every bit of flag must be in both the mask and the flags. Example: flag 0x02 with mask 0x3F
    // and flags 0x03 gives true; with mask 0x01 it gives false.
    return (flag & fixed.fileFlagsMask & fixed.fileFlags) == flag;
}

std::string FileTypeDescription(const FixedFileInfo& fixed) {
    static const char* const kDrivers[] = {"Unknown Driver",  "Printer Driver",       "Keyboard Driver",
                                           "Language Driver", "Display Driver",       "Mouse Driver",
                                           "Network Driver",  "System Driver",        "InstallableDriver",
                                           "Sound Driver",    "Communications Driver"};
    static const char* const kFonts[] = {"Unknown Font", "Raster Font", "Vector Font", "Truetype Font"};
    const std::uint32_t subtype = fixed.fileSubtype;
    // Types 3 and 4 look up the subtype in their tables and give empty text past the table's end.
    // Type 5 prints the subtype in hexadecimal. Type 6 and values above 7 fall to the default.
    switch (fixed.fileType) {
        case 0:
            return "Unknown";
        case 1:
            return "Application";
        case 2:
            return "DLL";
        case 3:
            return subtype < std::size(kDrivers) ? kDrivers[subtype] : "";
        case 4:
            return subtype < std::size(kFonts) ? kFonts[subtype] : "";
        case 5: {
            char text[48];
            std::snprintf(text, sizeof text, "Virtual Defice Identifier = %08X",
                          static_cast<unsigned>(subtype));
            return text;
        }
        case 7:
            return "Static-link Library";
        default:
            return {};
    }
}

std::string UnregisteredTypeName(const std::string& path) {
    // The first character of the extension is skipped, so an extension of zero or one character
    // gives "File".
    std::string extension = ExtensionPart(FileNamePart(path));
    if (extension.size() <= 1) {
        return "File";
    }
    std::string name;
    for (char c : extension.substr(1)) {
        // Only a to z are raised, so bytes of multi-byte UTF-8 characters pass through untouched.
        name += c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    }
    name += " File";
    if (name.size() > kMaxTypeNameSize) {
        // Cut at a character boundary of the UTF-8 text.
        std::size_t size = kMaxTypeNameSize;
        // Steps back over continuation bytes (10xxxxxx) so the cut falls before the lead byte of a
        // split character. Example: if bytes 79 and 80 form one character, size becomes 79.
        // Reading name[80] is valid here, because name is longer than 80.
        while (size > 0 && (static_cast<unsigned char>(name[size]) & 0xC0) == 0x80) {
            --size;
        }
        name.resize(size);
    }
    return name;
}

std::string GetFileVersionString(const std::string& path) {
    std::error_code error;
    // The status is checked here as well as in ReadFileVersionInfo, because the struct alone
    // cannot tell a missing file from one that has no version.
    const auto status = std::filesystem::status(PathFromText(path), error);
    if (path.empty() || !std::filesystem::exists(status) || std::filesystem::is_directory(status)) {
        return "0.0.0.0";
    }
    return ReadFileVersionInfo(path).FileVersion;
}

}  // namespace korvel
