#include "model/FileVersionInfo.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <filesystem>
#include <nlohmann/json.hpp>
#include <ostream>

#include "model/Paths.h"
#include "model/PeVersionResource.h"
#include "support/TestSupport.h"

namespace korvel {

void PrintTo(const TFileVersionInfo& info, std::ostream* out) {
    *out << "{TypeName=" << info.TypeName << ", CompanyName=" << info.CompanyName
         << ", FileDescription=" << info.FileDescription << ", FileVersion=" << info.FileVersion
         << ", InternalName=" << info.InternalName << ", LegalCopyRight=" << info.LegalCopyRight
         << ", LegalTradeMarks=" << info.LegalTradeMarks << ", OriginalFileName=" << info.OriginalFileName
         << ", ProductName=" << info.ProductName << ", ProductVersion=" << info.ProductVersion
         << ", Comments=" << info.Comments << ", SpecialBuild=" << info.SpecialBuild
         << ", PrivateBuild=" << info.PrivateBuild << ", FileTypeText=" << info.FileTypeText
         << ", flags=" << info.IsDebug << info.IsPreRelease << info.IsSpecialBuild << info.IsPrivateBuild
         << info.IsPatched << info.IsInfoInferred << "}";
}

namespace {

namespace fs = std::filesystem;

std::string Fixture(const std::string& name) {
    return (test::SourceDir() / "tests/fixtures/pe" / name).string();
}

// The six flags as the bits they stand for.
unsigned FlagBits(const TFileVersionInfo& info) {
    return (info.IsDebug ? kFileFlagDebug : 0) | (info.IsPreRelease ? kFileFlagPreRelease : 0) |
           (info.IsPatched ? kFileFlagPatched : 0) | (info.IsPrivateBuild ? kFileFlagPrivateBuild : 0) |
           (info.IsInfoInferred ? kFileFlagInfoInferred : 0) |
           (info.IsSpecialBuild ? kFileFlagSpecialBuild : 0);
}

VersionBlock BlockOf(const std::string& fixture) {
    const std::string image = test::ReadFileBytes(fixture);
    auto resource = ReadPeVersionResource(image);
    if (!resource) {
        throw std::runtime_error("no version resource in " + fixture);
    }
    return VersionBlock(std::move(*resource));
}

TEST(FileVersionInfo, ReadsEveryFieldOfAFullVersionResource) {
    TFileVersionInfo expected;
    expected.TypeName = "DLL File";
    expected.CompanyName = "Korvel d.o.o.";
    expected.FileDescription = "Paket za a\u017Euriranje baze";
    expected.FileVersion = "2.1.0.7";
    expected.InternalName = "dbupgrade";
    // The file spells the standard keys "LegalCopyright", "LegalTrademarks" and "OriginalFilename".
    expected.LegalCopyRight = "\u00A9 2026 Korvel d.o.o.";
    expected.LegalTradeMarks = "Korvel Arbis\u2122";
    expected.OriginalFileName = "dbupgrade.bpl";
    expected.ProductName = "Korvel Arbis";
    expected.ProductVersion = "2.1";
    expected.Comments = "\u010Cuvati \u0161ifre \U0001F600";  // a character outside the BMP: a surrogate pair
    expected.SpecialBuild = "posebna";
    expected.PrivateBuild = "interna";
    expected.FileTypeText = "DLL";
    EXPECT_EQ(ReadFileVersionInfo(Fixture("plain.dll")), expected);
}

TEST(FileVersionInfo, FixturesGiveTheirVersionTypeAndFlags) {
    struct Case {
        const char* file;
        const char* fileVersion;
        const char* fileTypeText;
        unsigned flags;
    } cases[] = {
        {"plain.dll", "2.1.0.7", "DLL", 0},
        // The text wins over the numeric version 1.0.0.0; the debug flag is set but not valid in the mask.
        {"mismatch.exe", "3.1.1.4", "Application", 0},
        {"commas.dll", "5, 1, 2600, 0", "DLL", 0},
        {"beta.dll", "1.0 beta", "DLL", 0},
        // The first translation is 0409/04B0; the string table of 041A04E2 comes first in the file.
        {"translations.dll", "1.4.0.0", "DLL", 0},
        // No translation table: no string can be looked up, the fixed information still is read.
        {"notranslation.dll", "", "DLL", 0},
        {"noversion.dll", "", "", 0},
        {"noresource.dll", "", "", 0},
        // All six flags set, only 0x2A valid.
        {"flags.dll", "1.0.0.0", "Truetype Font",
         kFileFlagPreRelease | kFileFlagPrivateBuild | kFileFlagSpecialBuild},
        {"vxd.dll", "4.0.0.0", "Virtual Defice Identifier = 0000001A", 0},
        // Croatian and English (United States) of the same resource, no user interface language: English.
        {"languages.dll", "6.0.0.0 english", "DLL", 0},
        // The version is the resource of id 1 only: one of id 2 or of a name alone is no version, and a named
        // one beside id 1 (listed before it) is passed over.
        {"onlyid2.dll", "", "", 0},
        {"namedonly.dll", "", "", 0},
        {"named.dll", "3.0.0.0", "DLL", 0},
        {"serbian.dll", "1.0.0.0 english", "DLL", 0},
        {"neutral.dll", "3.0.0.0 neutralni", "DLL", 0},
        // Neither English nor neutral: the first language of the directory (0407).
        {"noenglish.dll", "4.0.0.0 deutsch", "DLL", 0},
        // Linux shared libraries: the version of the package-metadata note, nothing else.
        {"package-note.so", "2.1.0.7", "", 0},
        {"no-note.so", "", "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const TFileVersionInfo info = ReadFileVersionInfo(Fixture(c.file));
        EXPECT_EQ(info.FileVersion, c.fileVersion);
        EXPECT_EQ(info.FileTypeText, c.fileTypeText);
        EXPECT_EQ(FlagBits(info), c.flags);
        EXPECT_EQ(GetFileVersionString(Fixture(c.file)), c.fileVersion);
    }
}

// Sets the user interface language for the reading of a test and puts back the one before.
class UserLanguageScope {
  public:
    explicit UserLanguageScope(std::uint16_t language) : before_(UserInterfaceLanguage()) {
        SetUserInterfaceLanguage(language);
    }
    ~UserLanguageScope() { SetUserInterfaceLanguage(before_); }
    UserLanguageScope(const UserLanguageScope&) = delete;
    UserLanguageScope& operator=(const UserLanguageScope&) = delete;

  private:
    std::uint16_t before_;
};

// Among the languages of the version resource: language-neutral, then the user interface language (exactly
// that language), then English (United States), then the first.
TEST(FileVersionInfo, TheUserInterfaceLanguageChoosesAmongTheLanguagesOfTheResource) {
    struct Case {
        const char* file;
        std::uint16_t language;
        const char* fileVersion;
    } cases[] = {
        {"serbian.dll", kNoLanguage, "1.0.0.0 english"},
        {"serbian.dll", 0x081A, "2.0.0.0 srpski"},
        {"serbian.dll", 0x0409, "1.0.0.0 english"},
        {"serbian.dll", 0x0407, "1.0.0.0 english"},
        {"serbian.dll", 0x0C1A, "1.0.0.0 english"},  // Serbian in Cyrillic script is another language
        {"serbian.dll", 0x001A, "1.0.0.0 english"},
        {"neutral.dll", 0x081A, "3.0.0.0 neutralni"},
        {"neutral.dll", 0x0409, "3.0.0.0 neutralni"},
        {"noenglish.dll", 0x041A, "7.0.0.0 hrvatski"},
        {"noenglish.dll", 0x040C, "4.0.0.0 deutsch"},
        {"languages.dll", 0x041A, "7.0.0.0 hrvatski"},
        {"languages.dll", 0x081A, "6.0.0.0 english"},
        {"named.dll", 0x081A, "3.0.0.0"},
        {"onlyid2.dll", 0x0409, ""},
        {"plain.dll", 0x0409, "2.1.0.7"},  // one language, whichever is asked for
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + std::to_string(c.language));
        const UserLanguageScope language(c.language);
        EXPECT_EQ(GetFileVersionString(Fixture(c.file)), c.fileVersion);
        const auto resource = ReadPeVersionResource(test::ReadFileBytes(Fixture(c.file)), c.language);
        EXPECT_EQ(resource ? QueryVersionString(VersionBlock(*resource), "FileVersion") : "", c.fileVersion);
    }
    EXPECT_EQ(UserInterfaceLanguage(), kNoLanguage);
}

TEST(FileVersionInfo, OnlyTheFirstTranslationIsLookedAt) {
    const TFileVersionInfo info = ReadFileVersionInfo(Fixture("translations.dll"));
    EXPECT_EQ(info.ProductName, "Korvel Arbis");
    EXPECT_EQ(info.Comments, "");  // present only under the second translation

    const VersionBlock block = BlockOf(Fixture("translations.dll"));
    const auto translations = block.Translations();
    ASSERT_EQ(translations.size(), 2u);
    EXPECT_EQ(translations[0].language, 0x0409);
    EXPECT_EQ(translations[0].codePage, 0x04B0);
    EXPECT_EQ(translations[1].language, 0x041A);
    EXPECT_EQ(translations[1].codePage, 0x04E2);
    EXPECT_EQ(block.QueryText("\\StringFileInfo\\041A04E2\\Comments"), "samo u drugom prevodu");
}

TEST(FileVersionInfo, KeysAndPathsMatchWithoutRegardToCase) {
    const VersionBlock block = BlockOf(Fixture("plain.dll"));
    EXPECT_EQ(QueryVersionString(block, "fileversion"), "2.1.0.7");
    EXPECT_EQ(QueryVersionString(block, "ORIGINALFILENAME"), "dbupgrade.bpl");
    EXPECT_EQ(block.QueryText("\\stringfileinfo\\041a04e2\\FileVersion"), "2.1.0.7");
    EXPECT_EQ(block.QueryText("StringFileInfo\\041A04E2\\\\FileVersion\\"), "2.1.0.7");
    EXPECT_EQ(QueryVersionString(block, "FileVersio"), "");
    EXPECT_EQ(QueryVersionString(block, "Nepostojeci"), "");
    EXPECT_EQ(QueryVersionString(VersionBlock(), "FileVersion"), "");
}

TEST(FileVersionInfo, MissingFilesAndFilesWithoutVersionDiffer) {
    test::TempDir dir;
    test::WriteFileBytes(dir / "empty.bpl", "");
    test::WriteFileBytes(dir / "readme.txt", "Korvel Arbis\r\n");
    test::WriteFileBytes(dir / "short.exe", "MZ");
    fs::create_directory(dir / "folder.bpl");
    fs::copy_file(Fixture("plain.dll"), dir / "dbupgrade.bpl");
    fs::copy_file(Fixture("plain.dll"), dir.path() / PathFromText("Đorđe čćž.bpl"));
#ifndef _WIN32
    // Links and FIFOs are POSIX files: symbolic links on Windows need a privilege that users lack.
    fs::create_symlink(dir / "dbupgrade.bpl", dir / "link.bpl");
    fs::create_symlink(dir / "gone.bpl", dir / "dangling.bpl");
    ASSERT_EQ(::mkfifo((dir / "pipe.bpl").c_str(), 0600), 0);
#endif

    struct Case {
        std::string path;
        const char* version;
    } cases[] = {
        {"", "0.0.0.0"},
        {(dir / "missing.bpl").string(), "0.0.0.0"},
        {(dir / "folder.bpl").string(), "0.0.0.0"},
        {(dir / "empty.bpl").string(), ""},
        {(dir / "readme.txt").string(), ""},
        {(dir / "short.exe").string(), ""},
        {(dir / "dbupgrade.bpl").string(), "2.1.0.7"},
        {PathText(dir.path() / PathFromText("Đorđe čćž.bpl")), "2.1.0.7"},  // the path's text is UTF-8
        {PathText(dir.path() / PathFromText("Đorđe čćž2.bpl")), "0.0.0.0"},
#ifndef _WIN32
        {(dir / "dangling.bpl").string(), "0.0.0.0"},
        {(dir / "pipe.bpl").string(), ""},  // a FIFO is not opened (that would block)
        {(dir / "link.bpl").string(), "2.1.0.7"},
#endif
    };
    for (const auto& c : cases) {
        EXPECT_EQ(GetFileVersionString(c.path), c.version) << c.path;
    }
}

TEST(FileVersionInfo, TypeNameIsTheUnregisteredExtensionName) {
    test::TempDir dir;
    test::WriteFileBytes(dir / "guide.Bpl", "");
    EXPECT_EQ(ReadFileVersionInfo((dir / "guide.Bpl").string()).TypeName, "BPL File");
    EXPECT_EQ(ReadFileVersionInfo((dir / "missing.bpl").string()), TFileVersionInfo());

    struct Case {
        std::string path;
        std::string name;
    } cases[] = {
        {"C:\\Prog\\dbupgrade.bpl", "BPL File"},
        {"/opt/korvel/KorvelUpdater.exe", "EXE File"},
        {"/opt/korvel.d/upd", "File"},
        {"/opt/korvel/upd.", "File"},
        {"/opt/korvel/arhiva.tar.gz", "GZ File"},
        {"/x/a." + std::string(100, 'e'), std::string(80, 'E')},  // the shell's field holds 80 characters
        {"/x/a." + std::string(79, 'e') + "\u0161", std::string(79, 'E')},  // not cut inside a character
    };
    for (const auto& c : cases) {
        EXPECT_EQ(UnregisteredTypeName(c.path), c.name) << c.path;
    }
}

TEST(FileVersionInfo, FileTypeDescriptionTable) {
    struct Case {
        std::uint32_t type;
        std::uint32_t subtype;
        const char* text;
    } cases[] = {
        {0, 0, "Unknown"},
        {0, 7, "Unknown"},
        {1, 0, "Application"},
        {1, 99, "Application"},
        {2, 0, "DLL"},
        {3, 0, "Unknown Driver"},
        {3, 1, "Printer Driver"},
        {3, 2, "Keyboard Driver"},
        {3, 3, "Language Driver"},
        {3, 4, "Display Driver"},
        {3, 5, "Mouse Driver"},
        {3, 6, "Network Driver"},
        {3, 7, "System Driver"},
        {3, 8, "InstallableDriver"},
        {3, 9, "Sound Driver"},
        {3, 10, "Communications Driver"},
        {3, 11, ""},
        {3, 0xFFFFFFFF, ""},
        {4, 0, "Unknown Font"},
        {4, 1, "Raster Font"},
        {4, 2, "Vector Font"},
        {4, 3, "Truetype Font"},
        {4, 4, ""},
        {5, 0x1A, "Virtual Defice Identifier = 0000001A"},
        {5, 0, "Virtual Defice Identifier = 00000000"},
        {5, 0xDEADBEEF, "Virtual Defice Identifier = DEADBEEF"},
        {6, 0, ""},
        {7, 3, "Static-link Library"},
        {8, 0, ""},
        {0x80000001, 0, ""},
    };
    for (const auto& c : cases) {
        FixedFileInfo fixed;
        fixed.fileType = c.type;
        fixed.fileSubtype = c.subtype;
        EXPECT_EQ(FileTypeDescription(fixed), c.text) << c.type << "/" << c.subtype;
    }
}

TEST(FileVersionInfo, AFlagMustBeValidAndSet) {
    struct Case {
        std::uint32_t mask;
        std::uint32_t flags;
        std::uint16_t flag;
        bool expected;
    } cases[] = {
        {0x00, 0x01, kFileFlagDebug, false},  // set but not valid
        {0x01, 0x00, kFileFlagDebug, false},  // valid but not set
        {0x01, 0x01, kFileFlagDebug, true},
        {0x3F, 0x3F, kFileFlagInfoInferred, true},
        {0x2A, 0x3F, kFileFlagPatched, false},
        {0x2A, 0x3F, kFileFlagSpecialBuild, true},
        {0xFFFFFFFF, 0xFFFF0000, kFileFlagPreRelease, false},
        {0x3F, 0x3F, kFileFlagDebug | kFileFlagPreRelease, true},
        {0x3F, 0x01, kFileFlagDebug | kFileFlagPreRelease, false},  // every bit of the asked flag counts
    };
    for (const auto& c : cases) {
        FixedFileInfo fixed;
        fixed.fileFlagsMask = c.mask;
        fixed.fileFlags = c.flags;
        EXPECT_EQ(HasFileFlag(fixed, c.flag), c.expected)
            << std::hex << c.mask << " " << c.flags << " " << c.flag;
    }
}

#ifndef _WIN32
// A second opinion: Python's pefile must read the same texts, flags and type from every PE fixture, for no
// user interface language and for two that some fixtures carry. (A Linux program: not for the Windows tests.)
TEST(FileVersionInfo, AgreesWithPefile) {
    const char* keys[] = {"CompanyName",    "FileDescription", "FileVersion",      "InternalName",
                          "LegalCopyRight", "LegalTradeMarks", "OriginalFileName", "ProductName",
                          "ProductVersion", "Comments",        "SpecialBuild",     "PrivateBuild"};
    const std::string script = (test::SourceDir() / "tests/fixtures/pe/pefile_dump.py").string();
    int compared = 0;
    for (const std::uint16_t language : {kNoLanguage, std::uint16_t{0x081A}, std::uint16_t{0x041A}}) {
        const UserLanguageScope scope(language);
        for (const auto& entry : fs::directory_iterator(test::SourceDir() / "tests/fixtures/pe")) {
            const std::string extension = entry.path().extension().string();
            if (extension != ".dll" && extension != ".exe") {
                continue;
            }
            const std::string path = entry.path().string();
            SCOPED_TRACE(path + " " + std::to_string(language));
            std::string output;
            ASSERT_EQ(test::RunCommand({"/usr/bin/python3", script, path, std::to_string(language)}, &output),
                      0)
                << output;
            const auto expected = nlohmann::json::parse(output);
            const TFileVersionInfo info = ReadFileVersionInfo(path);
            const std::string values[] = {info.CompanyName,      info.FileDescription, info.FileVersion,
                                          info.InternalName,     info.LegalCopyRight,  info.LegalTradeMarks,
                                          info.OriginalFileName, info.ProductName,     info.ProductVersion,
                                          info.Comments,         info.SpecialBuild,    info.PrivateBuild};
            for (std::size_t i = 0; i < std::size(keys); ++i) {
                EXPECT_EQ(values[i], expected["strings"][keys[i]].get<std::string>()) << keys[i];
            }
            if (expected["has_version"].get<bool>()) {
                EXPECT_EQ(FlagBits(info), expected["valid_flags"].get<unsigned>() & 0x3F);
                FixedFileInfo fixed;
                fixed.fileType = expected["file_type"].get<std::uint32_t>();
                fixed.fileSubtype = expected["file_subtype"].get<std::uint32_t>();
                EXPECT_EQ(info.FileTypeText, FileTypeDescription(fixed));
            } else {
                EXPECT_EQ(FlagBits(info), 0u);
                EXPECT_EQ(info.FileTypeText, "");
            }
            ++compared;
        }
    }
    EXPECT_EQ(compared, 3 * 17);
}
#endif

}  // namespace
}  // namespace korvel
