#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "model/VersionBlock.h"

namespace korvel {

// File flags of the fixed file information.
inline constexpr std::uint16_t kFileFlagDebug = 0x01;         // VS_FF_DEBUG
inline constexpr std::uint16_t kFileFlagPreRelease = 0x02;    // VS_FF_PRERELEASE
inline constexpr std::uint16_t kFileFlagPatched = 0x04;       // VS_FF_PATCHED
inline constexpr std::uint16_t kFileFlagPrivateBuild = 0x08;  // VS_FF_PRIVATEBUILD
inline constexpr std::uint16_t kFileFlagInfoInferred = 0x10;  // VS_FF_INFOINFERRED
inline constexpr std::uint16_t kFileFlagSpecialBuild = 0x20;  // VS_FF_SPECIALBUILD

// What a file's version resource and the shell say about it. A text that cannot be read is empty, a flag
// that cannot be read is false.
struct TFileVersionInfo {
    std::string TypeName;
    std::string CompanyName;
    std::string FileDescription;
    std::string FileVersion;
    std::string InternalName;
    std::string LegalCopyRight;
    std::string LegalTradeMarks;
    std::string OriginalFileName;
    std::string ProductName;
    std::string ProductVersion;
    std::string Comments;
    std::string SpecialBuild;
    std::string PrivateBuild;
    std::string FileTypeText;
    bool IsDebug = false;
    bool IsPreRelease = false;
    bool IsSpecialBuild = false;
    bool IsPrivateBuild = false;
    bool IsPatched = false;
    bool IsInfoInferred = false;

    bool operator==(const TFileVersionInfo&) const = default;
};

// The user's interface language (a Windows language identifier, kNoLanguage for none), which the reader
// prefers among the languages of a version resource after the language-neutral one (ReadPeVersionResource).
// Each program sets it once at start, from the platform, before it reads any file.
void SetUserInterfaceLanguage(std::uint16_t language);
std::uint16_t UserInterfaceLanguage();

// Everything known about the file at path. Windows program files (PE) give their version resource; Linux
// programs and libraries (ELF) give only FileVersion, the version of their package-metadata note.
TFileVersionInfo ReadFileVersionInfo(const std::string& path);

// The value of key in the string table of the block's first translation (language and code page as four
// upper-case hexadecimal digits each, language first); empty text when there is none.
std::string QueryVersionString(const VersionBlock& block, std::string_view key);

// True exactly when flag is both valid (in the flags mask) and set.
bool HasFileFlag(const FixedFileInfo& fixed, std::uint16_t flag);

// The description of the file type and subtype, for example "DLL" or "Truetype Font"; empty for numbers
// that have none.
std::string FileTypeDescription(const FixedFileInfo& fixed);

// The type name that Windows shows for a file of an extension no program has registered: the extension in
// capitals followed by " File" ("BPL File"), "File" without an extension.
std::string UnregisteredTypeName(const std::string& path);

// The "FileVersion" text of a file's version resource: "0.0.0.0" when no file exists at path (a directory
// does not count), empty text when the file has no readable version string.
std::string GetFileVersionString(const std::string& path);

}  // namespace korvel
