/*
 * Tests reading the package-metadata note from ELF shared libraries, and pulling the version out
 * of the note's JSON text. Each test starts from fixture files on disk. Some tests also damage or
 * truncate copies of the bytes before reading them. Truncated prefixes and damaged copies are read
 * through the same MemoryImage path as whole files.
 */
#include "model/ElfPackageNote.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "fixtures/pe/PeFixtureLayout.h"
#include "support/TestSupport.h"

namespace korvel {
namespace {

using test::GetLe;
using test::PutLe;

// The JSON text that the fixture's note carries. It is also searched for in the raw bytes to
// locate the note.
const char* const kMetadata = R"({"type":"deb","name":"dbupgrade","version":"2.1.0.7"})";

std::string FixtureBytes(const std::string& name) {
    return test::ReadFileBytes(test::SourceDir() / "tests/fixtures/pe" / name);
}

// The image is a string_view, so a prefix of the file can be read without copying it.
std::optional<std::string> MetadataOf(std::string_view image) {
    MemoryImage memory(image);
    return ReadElfPackageMetadata(memory);
}

// Covers three inputs: a library with the note, a library without one, and a PE file that is not
// ELF at all.
TEST(ElfPackageNote, ReadsTheNoteThatTheLinkerWrote) {
    const std::string library = FixtureBytes("package-note.so");
    MemoryImage memory(library);
    EXPECT_TRUE(IsElfImage(memory));
    EXPECT_EQ(ReadElfPackageMetadata(memory), kMetadata);

    const std::string plain = FixtureBytes("no-note.so");
    MemoryImage plainMemory(plain);
    EXPECT_TRUE(IsElfImage(plainMemory));
    EXPECT_EQ(ReadElfPackageMetadata(plainMemory), std::nullopt);

    const std::string pe = FixtureBytes("plain.dll");
    MemoryImage peMemory(pe);
    EXPECT_FALSE(IsElfImage(peMemory));
    EXPECT_EQ(ReadElfPackageMetadata(peMemory), std::nullopt);
}

TEST(ElfPackageNote, TruncatedFilesGiveNothingUntilTheNoteIsWhole) {
    const std::string library = FixtureBytes("package-note.so");
    const std::size_t json = library.find(kMetadata);
    ASSERT_NE(json, std::string::npos);
    // The note's description (the text and its zero) padded to four bytes ends the note area.
    const std::size_t noteEnd = (json + std::strlen(kMetadata) + 1 + 3) & ~std::size_t{3};
    // In a 64-bit ELF header, offsets 32, 54 and 56 hold the program header offset, entry size and
    // count. Only the low four bytes of the offset are read.
    const std::size_t headersEnd = GetLe(library, 32, 4) + GetLe(library, 54, 2) * GetLe(library, 56, 2);
    // The headers must end before the JSON so that the loop below can test truncation at the note
    // alone.
    ASSERT_LT(headersEnd, json);
    // Every prefix length is tried, from empty to the whole file.
    for (std::size_t size = 0; size <= library.size(); ++size) {
        const auto metadata = MetadataOf(std::string_view(library).substr(0, size));
        // Worked example: JSON at 800 with 54 characters gives a note end of (800+54+1+3)&~3 =
        // 856. Every size below that must give nothing, so partial text is never returned.
        if (size < noteEnd) {
            ASSERT_FALSE(metadata) << size;
        } else {
            ASSERT_EQ(metadata, kMetadata) << size;
        }
    }
}

TEST(ElfPackageNote, DamagedHeadersAndNotes) {
    const std::string original = FixtureBytes("package-note.so");
    // A note starts with name size, description size and type, four bytes each, so the owner name
    // begins 12 bytes in. That puts the description size at note+4, the type at note+8 and the
    // name at note+12.
    const std::size_t note = original.find(std::string("FDO\0", 4)) - 12;
    struct Case {
        const char* what;
        std::function<void(std::string&)> damage;
        bool found;
    } cases[] = {
        {"undamaged", [](std::string&) {}, true},
        {"unknown class", [](std::string& i) { i[4] = 3; }, false},
        {"unknown byte order", [](std::string& i) { i[5] = 0; }, false},
        {"program headers past the end", [](std::string& i) { PutLe(i, 32, 4, 0xFFFFFF00); }, false},
        // Program headers that cannot be entries: the note sections still hold the note.
        {"program header entries too small", [](std::string& i) { PutLe(i, 54, 2, 8); }, true},
        {"no program headers, no sections",
         [](std::string& i) {
             // Clears the program header count, and below it the section count at offset 60, so no
             // route to the note remains.
             PutLe(i, 56, 2, 0);
             PutLe(i, 60, 2, 0);
         },
         false},
        {"description longer than the note area", [&](std::string& i) { PutLe(i, note + 4, 4, 0xFFFFFFF0); },
         false},
        {"name longer than the note area", [&](std::string& i) { PutLe(i, note, 4, 0x7FFFFFFF); }, false},
        {"other owner", [&](std::string& i) { i[note + 12] = 'G'; }, false},
        {"other note type", [&](std::string& i) { PutLe(i, note + 8, 4, 1); }, false},
    };
    for (const auto& c : cases) {
        std::string image = original;
        c.damage(image);
        const auto metadata = MetadataOf(image);
        EXPECT_EQ(metadata.has_value(), c.found) << c.what;
        // The text itself is compared only when the note is expected to be found.
        if (c.found && metadata) {
            EXPECT_EQ(*metadata, kMetadata) << c.what;
        }
    }
}

TEST(ElfPackageNote, VersionOfTheMetadata) {
    struct Case {
        const char* json;
        const char* version;
    } cases[] = {
        {kMetadata, "2.1.0.7"},
        {R"({"version":"1.0 beta","name":"x"})", "1.0 beta"},
        {R"({"name":"dbupgrade"})", ""},
        {R"({"version":2})", ""},
        {R"(["version","2.1"])", ""},
        {R"({"version":"2.1")", ""},
        {"", ""},
        {"\xff\xfe", ""},
    };
    // A version is returned only when the text is a JSON object whose "version" is a string.
    // Numbers, arrays, unterminated objects, empty text and invalid bytes all give an empty
    // result.
    for (const auto& c : cases) {
        EXPECT_EQ(PackageMetadataVersion(c.json), c.version) << c.json;
    }
}

}  // namespace
}  // namespace korvel
