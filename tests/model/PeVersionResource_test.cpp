#include "model/PeVersionResource.h"

#include <gtest/gtest.h>

#include <functional>

#include "fixtures/pe/PeFixtureLayout.h"
#include "model/FileVersionInfo.h"
#include "model/VersionBlock.h"
#include "support/TestSupport.h"

namespace korvel {
namespace {

using test::GetLe;
using test::PutLe;

std::string FixtureBytes(const std::string& name) {
    return test::ReadFileBytes(test::SourceDir() / "tests/fixtures/pe" / name);
}

std::string FileVersionOf(std::string_view image) {
    const auto resource = ReadPeVersionResource(image);
    return resource ? QueryVersionString(VersionBlock(*resource), "FileVersion") : "<none>";
}

// File offsets of the resource directories on the way to the version resource of a fixture.
struct ResourcePath {
    std::size_t root = 0;
    std::size_t typeEntry = 0;  // the root's entry for type 16
    std::size_t nameDirectory = 0;
    std::size_t languageDirectory = 0;
    std::size_t dataEntry = 0;  // RVA, size, code page, reserved
};

ResourcePath LocateVersionResource(const std::string& image) {
    ResourcePath path;
    path.root = test::LocatePe(image).resourceRoot;
    const std::size_t named = GetLe(image, path.root + 12, 2);
    const std::size_t ids = GetLe(image, path.root + 14, 2);
    for (std::size_t i = named; i < named + ids; ++i) {
        const std::size_t entry = path.root + 16 + 8 * i;
        if (GetLe(image, entry, 4) == 16) {
            path.typeEntry = entry;
        }
    }
    if (path.typeEntry == 0) {
        throw std::runtime_error("fixture without version resource");
    }
    path.nameDirectory = path.root + (GetLe(image, path.typeEntry + 4, 4) & 0x7FFFFFFF);
    path.languageDirectory = path.root + (GetLe(image, path.nameDirectory + 20, 4) & 0x7FFFFFFF);
    path.dataEntry = path.root + GetLe(image, path.languageDirectory + 20, 4);
    return path;
}

TEST(PeVersionResource, ReadsTheResourceOfPe32AndPe32Plus) {
    // mismatch.exe and commas.dll are 32-bit (PE32), the rest PE32+.
    EXPECT_EQ(
        GetLe(FixtureBytes("mismatch.exe"), test::LocatePe(FixtureBytes("mismatch.exe")).optionalHeader, 2),
        0x10Bu);
    EXPECT_EQ(FileVersionOf(FixtureBytes("mismatch.exe")), "3.1.1.4");
    EXPECT_EQ(FileVersionOf(FixtureBytes("commas.dll")), "5, 1, 2600, 0");
    EXPECT_EQ(FileVersionOf(FixtureBytes("plain.dll")), "2.1.0.7");
    EXPECT_EQ(FileVersionOf(FixtureBytes("noversion.dll")), "<none>");
    EXPECT_EQ(FileVersionOf(FixtureBytes("noresource.dll")), "<none>");
    EXPECT_EQ(FileVersionOf(FixtureBytes("package-note.so")), "<none>");
    EXPECT_EQ(FileVersionOf(""), "<none>");
}

// Every prefix of a file: nothing while the version resource is cut, all of it once it is whole.
TEST(PeVersionResource, TruncatedFilesGiveNothingUntilTheResourceIsWhole) {
    for (const char* name : {"plain.dll", "mismatch.exe", "translations.dll", "languages.dll", "named.dll"}) {
        SCOPED_TRACE(name);
        const std::string image = FixtureBytes(name);
        const auto full = ReadPeVersionResource(image);
        ASSERT_TRUE(full);
        const std::size_t end = image.find(*full) + full->size();
        ASSERT_LE(end, image.size());
        for (std::size_t size = 0; size <= image.size(); ++size) {
            const auto part = ReadPeVersionResource(std::string_view(image).substr(0, size));
            if (size < end) {
                ASSERT_FALSE(part) << size;
            } else {
                ASSERT_EQ(part, full) << size;
            }
        }
    }
}

TEST(PeVersionResource, DamagedStructuresGiveNothing) {
    const std::string original = FixtureBytes("plain.dll");
    const test::PeLayout pe = test::LocatePe(original);
    const ResourcePath res = LocateVersionResource(original);
    struct Case {
        const char* what;
        std::function<void(std::string&)> damage;
    } cases[] = {
        {"no MZ signature", [](std::string& i) { i[0] = 'X'; }},
        {"PE header past the end",
         [&](std::string& i) { PutLe(i, 0x3C, 4, static_cast<std::uint32_t>(i.size())); }},
        {"PE header offset near 4 GiB", [](std::string& i) { PutLe(i, 0x3C, 4, 0xFFFFFFF0); }},
        {"no PE signature", [&](std::string& i) { i[pe.peHeader + 2] = 'X'; }},
        {"unknown optional header", [&](std::string& i) { PutLe(i, pe.optionalHeader, 2, 0x107); }},
        {"resource directory not among the data directories",
         [&](std::string& i) { PutLe(i, pe.directoryCountField, 4, 2); }},
        {"optional header too short for its directories",
         [&](std::string& i) { PutLe(i, pe.peHeader + 20, 2, 100); }},
        {"no resource directory", [&](std::string& i) { PutLe(i, pe.resourceDirectory, 4, 0); }},
        {"resources outside every section",
         [&](std::string& i) { PutLe(i, pe.resourceDirectory, 4, 0x7FFF0000); }},
        {"section table past the end", [&](std::string& i) { PutLe(i, pe.sectionCountField, 2, 0xFFFF); }},
        {"no sections", [&](std::string& i) { PutLe(i, pe.sectionCountField, 2, 0); }},
        {"raw data of every section past the end",
         [&](std::string& i) {
             for (std::size_t s = 0; s < pe.sectionCount; ++s) {
                 PutLe(i, pe.sectionTable + 40 * s + 20, 4, 0xFFFFF000);
             }
         }},
        {"root claims 65535 more entries than it has",
         [&](std::string& i) { PutLe(i, res.root + 14, 2, 0xFFFF); }},
        {"type entry points back at the root",
         [&](std::string& i) { PutLe(i, res.typeEntry + 4, 4, 0x80000000); }},
        {"name directory points at itself",
         [&](std::string& i) {
             PutLe(i, res.nameDirectory + 20, 4,
                   0x80000000u | static_cast<std::uint32_t>(res.nameDirectory - res.root));
         }},
        {"type entry is a data entry",
         [&](std::string& i) {
             PutLe(i, res.typeEntry + 4, 4, GetLe(i, res.typeEntry + 4, 4) & 0x7FFFFFFF);
         }},
        {"name directory is empty", [&](std::string& i) { PutLe(i, res.nameDirectory + 12, 4, 0); }},
        {"directory offset past the resources",
         [&](std::string& i) { PutLe(i, res.typeEntry + 4, 4, 0xFFFFFFF0); }},
        {"version data of more than 64 KiB",
         [&](std::string& i) { PutLe(i, res.dataEntry + 4, 4, 0x10001); }},
        {"version data of 4 GiB", [&](std::string& i) { PutLe(i, res.dataEntry + 4, 4, 0xFFFFFFFF); }},
        {"empty version data", [&](std::string& i) { PutLe(i, res.dataEntry + 4, 4, 0); }},
        {"version data outside every section",
         [&](std::string& i) { PutLe(i, res.dataEntry, 4, 0xFFFFFF00); }},
    };
    ASSERT_EQ(FileVersionOf(original), "2.1.0.7");
    for (const auto& c : cases) {
        std::string image = original;
        c.damage(image);
        EXPECT_EQ(FileVersionOf(image), "<none>") << c.what;
    }
}

std::string FileVersionOf(std::string_view image, std::uint16_t language) {
    const auto resource = ReadPeVersionResource(image, language);
    return resource ? QueryVersionString(VersionBlock(*resource), "FileVersion") : "<none>";
}

// The version resource is the one of id 1: with its id changed there is none, whatever else is there.
TEST(PeVersionResource, OnlyTheResourceOfIdOneIsTheVersion) {
    const std::string original = FixtureBytes("plain.dll");
    const ResourcePath res = LocateVersionResource(original);
    ASSERT_EQ(GetLe(original, res.nameDirectory + 16, 4), 1u);
    for (const std::uint32_t id : {0u, 2u, 0x10001u}) {
        std::string image = original;
        PutLe(image, res.nameDirectory + 16, 4, id);
        EXPECT_EQ(FileVersionOf(image), "<none>") << id;
    }
    EXPECT_EQ(FileVersionOf(FixtureBytes("named.dll")), "3.0.0.0");
    EXPECT_EQ(FileVersionOf(FixtureBytes("namedonly.dll")), "<none>");
    EXPECT_EQ(FileVersionOf(FixtureBytes("onlyid2.dll")), "<none>");
}

// The languages are chosen by their identifiers, not by where the directory lists them.
TEST(PeVersionResource, LanguagesAreChosenWhereverTheDirectoryListsThem) {
    // Turns the entries of the version resource's language directory round by one: the first goes last.
    const auto rotated = [](const std::string& name) {
        std::string image = FixtureBytes(name);
        const ResourcePath res = LocateVersionResource(image);
        const std::size_t count = GetLe(image, res.languageDirectory + 14, 2);
        const std::size_t entries = res.languageDirectory + 16;
        std::string moved = image.substr(entries + 8, 8 * (count - 1)) + image.substr(entries, 8);
        image.replace(entries, moved.size(), moved);
        return image;
    };
    const std::string neutral = rotated("neutral.dll");  // 0409, 081A, 0000
    ASSERT_EQ(GetLe(neutral, LocateVersionResource(neutral).languageDirectory + 16, 4), 0x0409u);
    EXPECT_EQ(FileVersionOf(neutral, kNoLanguage), "3.0.0.0 neutralni");
    EXPECT_EQ(FileVersionOf(neutral, 0x081A), "3.0.0.0 neutralni");
    const std::string serbian = rotated("serbian.dll");  // 081A, 0409
    EXPECT_EQ(FileVersionOf(serbian, kNoLanguage), "1.0.0.0 english");
    EXPECT_EQ(FileVersionOf(serbian, 0x0407), "1.0.0.0 english");
    EXPECT_EQ(FileVersionOf(serbian, 0x081A), "2.0.0.0 srpski");
    const std::string noEnglish = rotated("noenglish.dll");  // 041A, 0407
    EXPECT_EQ(FileVersionOf(noEnglish, kNoLanguage), "7.0.0.0 hrvatski");
    EXPECT_EQ(FileVersionOf(noEnglish, 0x0407), "4.0.0.0 deutsch");
}

// Alignment inside the block counts from the block's start, wherever the block sits in the file.
TEST(PeVersionResource, VersionDataAtAnOddOffsetIsReadTheSame) {
    std::string image = FixtureBytes("plain.dll");
    const auto full = ReadPeVersionResource(image);
    ASSERT_TRUE(full);
    const std::size_t at = image.find(*full);
    ASSERT_EQ(image[at + full->size()], '\0') << "the fixture needs one spare byte after its version data";
    image.replace(at, full->size() + 1, "\x55" + *full);
    const ResourcePath res = LocateVersionResource(image);
    PutLe(image, res.dataEntry, 4, GetLe(image, res.dataEntry, 4) + 1);
    EXPECT_EQ(ReadPeVersionResource(image), full);
}

// A 32 MiB file whose resources sit at its end costs a handful of small reads.
TEST(PeVersionResource, ReadsOnlyHeadersTablesAndTheResource) {
    class CountingImage final : public ImageSource {
      public:
        explicit CountingImage(ImageSource& inner) : inner_(inner) {}
        std::uint64_t Size() const override { return inner_.Size(); }
        bool ReadAt(std::uint64_t offset, std::size_t size, std::string& out) override {
            bytes += size;
            ++reads;
            return inner_.ReadAt(offset, size, out);
        }
        std::uint64_t bytes = 0;
        int reads = 0;

      private:
        ImageSource& inner_;
    };

    test::TempDir dir;
    const auto path = dir / "large.bpl";
    test::WritePaddedPe(FixtureBytes("plain.dll"), 32u << 20, test::ProgramLikeData(1 << 20), path);
    FileImage file(path.string());
    ASSERT_TRUE(file.IsOpen());
    ASSERT_GT(file.Size(), 32u << 20);
    CountingImage counting(file);
    const auto resource = ReadPeVersionResource(counting);
    ASSERT_TRUE(resource);
    EXPECT_EQ(QueryVersionString(VersionBlock(*resource), "FileVersion"), "2.1.0.7");
    EXPECT_LT(counting.bytes, 4096u + resource->size());
    EXPECT_LE(counting.reads, 12);
    EXPECT_EQ(GetFileVersionString(path.string()), "2.1.0.7");
}

// Damaged version blocks: every length is checked against the block and its parent.
TEST(VersionBlock, DamagedBlocksReadOnlyWhatIsWhole) {
    const std::string original = *ReadPeVersionResource(FixtureBytes("plain.dll"));
    const auto entryOf = [&](const std::string& key) {
        std::string utf16;
        for (char c : key) {
            utf16 += c;
            utf16 += '\0';
        }
        const std::size_t at = original.find(utf16);
        if (at == std::string::npos) {
            throw std::runtime_error("no entry " + key);
        }
        return at - 6;
    };
    const std::size_t fileVersion = entryOf("FileVersion");
    const std::size_t translation = entryOf("Translation");
    const std::size_t stringFileInfo = entryOf("StringFileInfo");
    struct Case {
        const char* what;
        std::function<void(std::string&)> damage;
        const char* fileVersion;
        const char* internalName;  // the entry after FileVersion
        const char* companyName;   // the first entry
        bool fixed;
    } cases[] = {
        {"undamaged", [](std::string&) {}, "2.1.0.7", "dbupgrade", "Korvel d.o.o.", true},
        {"text without its terminating zero",
         [&](std::string& b) { PutLe(b, fileVersion + GetLe(b, fileVersion, 2) - 2, 2, 'x'); }, "",
         "dbupgrade", "Korvel d.o.o.", true},
        {"entry longer than its parent ends the list",
         [&](std::string& b) { PutLe(b, fileVersion, 2, 0xFFFF); }, "2.1.0.7", "", "Korvel d.o.o.", true},
        {"entry of length zero ends the list", [&](std::string& b) { PutLe(b, fileVersion, 2, 0); }, "", "",
         "Korvel d.o.o.", true},
        {"entry shorter than its header", [&](std::string& b) { PutLe(b, fileVersion, 2, 5); }, "", "",
         "Korvel d.o.o.", true},
        {"value longer than its entry", [&](std::string& b) { PutLe(b, fileVersion + 2, 2, 0x7FFF); },
         "2.1.0.7", "dbupgrade", "Korvel d.o.o.", true},
        {"root longer than the block", [](std::string& b) { PutLe(b, 0, 2, 0xFFFF); }, "2.1.0.7", "dbupgrade",
         "Korvel d.o.o.", true},
        {"root shorter than its header", [](std::string& b) { PutLe(b, 0, 2, 4); }, "", "", "", false},
        {"root without fixed information", [](std::string& b) { PutLe(b, 2, 2, 0); }, "", "", "", false},
        {"fixed information cut short", [](std::string& b) { PutLe(b, 2, 2, 51); }, "2.1.0.7", "dbupgrade",
         "Korvel d.o.o.", false},
        {"translation table without a whole entry", [&](std::string& b) { PutLe(b, translation + 2, 2, 3); },
         "", "", "", true},
        {"key without its terminating zero",
         [&](std::string& b) { PutLe(b, stringFileInfo + 6 + 2 * 14, 2, 'x'); }, "", "", "", true},
        {"block cut after the fixed information", [](std::string& b) { b.resize(92); }, "", "", "", true},
        {"block cut to three bytes", [](std::string& b) { b.resize(3); }, "", "", "", false},
    };
    for (const auto& c : cases) {
        std::string bytes = original;
        c.damage(bytes);
        const VersionBlock block(bytes);
        EXPECT_EQ(QueryVersionString(block, "FileVersion"), c.fileVersion) << c.what;
        EXPECT_EQ(QueryVersionString(block, "InternalName"), c.internalName) << c.what;
        EXPECT_EQ(QueryVersionString(block, "CompanyName"), c.companyName) << c.what;
        EXPECT_EQ(block.Fixed().has_value(), c.fixed) << c.what;
    }
}

TEST(VersionBlock, FixedInformationOfTheRoot) {
    const auto fixed = VersionBlock(*ReadPeVersionResource(FixtureBytes("plain.dll"))).Fixed();
    ASSERT_TRUE(fixed);
    EXPECT_EQ(fixed->signature, 0xFEEF04BDu);
    EXPECT_EQ(fixed->fileVersionMS, 0x00020001u);
    EXPECT_EQ(fixed->fileVersionLS, 0x00000007u);
    EXPECT_EQ(fixed->fileFlagsMask, 0x3Fu);
    EXPECT_EQ(fixed->fileType, 2u);
    EXPECT_FALSE(VersionBlock().Fixed());
}

// Every prefix of a block: no read past its end, and each value is either whole or missing.
TEST(VersionBlock, TruncatedBlocksNeverGiveAPartOfAValue) {
    const std::string original = *ReadPeVersionResource(FixtureBytes("plain.dll"));
    const std::string full = QueryVersionString(VersionBlock(original), "Comments");
    for (std::size_t size = 0; size <= original.size(); ++size) {
        const std::string comments = QueryVersionString(VersionBlock(original.substr(0, size)), "Comments");
        ASSERT_TRUE(comments.empty() || comments == full) << size;
    }
}

}  // namespace
}  // namespace korvel
