/*
 * Tests IniFile, which loads INI text from a string or a file, reads values by section and key
 * without regard to letter case, and edits that text in place. The shared kHostIni text drives the
 * reading tests. The writing and deleting tests compare the exact text after a single WriteString
 * or DeleteKey call, so they fix where lines go and which line ending each new line uses. After
 * each write the value is read back to check that writing and reading agree.
 */
#include "model/IniFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace korvel {
namespace {

using Keys = std::vector<std::string>;

// Every line here feeds at least one case below: a key before any section, comments starting with
// ';' and '#', the same key in two letter cases, quotes that pair and quotes that do not, and a
// later [SNAPIN] whose name matches [Snapin] when case is ignored.
const char* const kHostIni =
    "; Korvel Arbis modules\r\n"
    "Orphan=before any section\r\n"
    "[Snapin]\r\n"
    "Guide = C:\\Mods\\guide.bpl \r\n"
    "# switched off: Old=C:\\Mods\\old.bpl\r\n"
    "\r\n"
    "  payments=\tD:\\Mods\\payments.bpl\r\n"
    "GUIDE=C:\\Other\\guide.bpl\r\n"
    "Bare\r\n"
    "=no key\r\n"
    "Quoted=\"C:\\Program Files\\x.bpl\"\r\n"
    "Single='a'\r\n"
    "Lone=\"\r\n"
    "Mixed=\"a'\r\n"
    "Equals=a=b ; not a comment\r\n"
    "Empty=\r\n"
    "[ wizard ]\r\n"
    "w1=C:\\Mods\\shipsimportwizard.bpl\r\n"
    "[SNAPIN]\r\n"
    "Late=C:\\Mods\\late.bpl\r\n";

// Each read passes "fallback" as the default, so a missing key can be told apart from a present
// but empty value such as "Empty=".
TEST(IniFile, ReadsValuesLikeTheProfileFunctions) {
    const IniFile ini = IniFile::FromText(kHostIni);
    struct Case {
        const char* section;
        const char* key;
        const char* expected;
    } cases[] = {
        {"Snapin", "Guide", "C:\\Mods\\guide.bpl"},           // trimmed
        {"snapin", "guide", "C:\\Mods\\guide.bpl"},           // any letter case, the first of two
        {"Snapin", "Payments", "D:\\Mods\\payments.bpl"},     // indented key, tab before the value
        {"Snapin", "Old", "fallback"},                        // commented out
        {"Snapin", "Bare", "fallback"},                       // a key without a value
        {"Snapin", "Quoted", "C:\\Program Files\\x.bpl"},     // one pair of quotes dropped
        {"Snapin", "Single", "a"},                            // single quotes too
        {"Snapin", "Lone", "\""},                             // a lone quote stays
        {"Snapin", "Mixed", "\"a'"},                          // quotes that do not pair stay
        {"Snapin", "Equals", "a=b ; not a comment"},          // the first "=" splits, no inline comments
        {"Snapin", "Empty", ""},                              // empty, not the fallback
        {"Wizard", "W1", "C:\\Mods\\shipsimportwizard.bpl"},  // blanks inside the brackets
        {"Snapin", "Late", "fallback"},                       // only the first section of a name counts
        {"Snapin", "Orphan", "fallback"},                     // keys before any section belong to none
        {"Missing", "Guide", "fallback"},                     // no such section
        {"Snapin", "Missing", "fallback"},                    // no such key
        {"Snapin", "", "fallback"},                           // the nameless "=no key" line
    };
    for (const auto& c : cases) {
        // The streamed section and key name the failing case, because one test loops over many
        // rows.
        EXPECT_EQ(ini.ReadString(c.section, c.key, "fallback"), c.expected) << c.section << "/" << c.key;
    }
}

// Keys come back spelled as in the file, in file order, with duplicates kept and only from the
// first section of a name, so "Late" is absent. "Bare" counts as a key even without '=', while the
// nameless "=no key" line is not listed, which gives ten keys.
TEST(IniFile, ListsKeysInFileOrderWithDuplicates) {
    const IniFile ini = IniFile::FromText(kHostIni);
    EXPECT_EQ(ini.ReadSectionKeys("SnapIn"), (Keys{"Guide", "payments", "GUIDE", "Bare", "Quoted", "Single",
                                                   "Lone", "Mixed", "Equals", "Empty"}));
    EXPECT_EQ(ini.ReadSectionKeys("Wizard"), Keys{"w1"});
    EXPECT_EQ(ini.ReadSectionKeys("Missing"), Keys{});
    // A section that holds only a blank line and a comment lists no keys, and the next header ends
    // it.
    EXPECT_EQ(IniFile::FromText("[Snapin]\n\n; nothing\n[Wizard]\n").ReadSectionKeys("Snapin"), Keys{});

    // KeyExists agrees with the listing: a key without a value exists, while a commented-out key
    // and a key under the later duplicate section do not.
    EXPECT_TRUE(ini.KeyExists("SNAPIN", "bare"));
    EXPECT_TRUE(ini.KeyExists("Snapin", "Empty"));
    EXPECT_FALSE(ini.KeyExists("Snapin", "Old"));
    EXPECT_FALSE(ini.KeyExists("Snapin", "Late"));
    EXPECT_FALSE(ini.KeyExists("Missing", "Guide"));
}

// The values of a whole section in one pass are what listing the keys and reading each would give.
TEST(IniFile, SectionValuesAreTheKeysWithWhatReadingEachGives) {
    const IniFile ini = IniFile::FromText(kHostIni);
    // The empty section name and a missing section are included so that both sides must come out
    // empty for them.
    for (const char* section : {"Snapin", "SNAPIN", "wizard", "Missing", ""}) {
        SCOPED_TRACE(section);
        std::vector<std::pair<std::string, std::string>> expected;
        for (const auto& key : ini.ReadSectionKeys(section)) {
            expected.emplace_back(key, ini.ReadString(section, key));
        }
        EXPECT_EQ(ini.ReadSectionValues(section), expected);
    }
    using Values = std::vector<std::pair<std::string, std::string>>;
    // Index 2 is the duplicate "GUIDE" line, yet its value is that of the first "Guide", because a
    // read takes the first key that matches in any case.
    EXPECT_EQ(IniFile::FromText(kHostIni).ReadSectionValues("snapin")[2],
              (std::pair<std::string, std::string>{"GUIDE", "C:\\Mods\\guide.bpl"}));
    // The first match of "k" is the bare line, whose value is empty, so all three entries,
    // including the later "K=late" and "k=later", read as "".
    EXPECT_EQ(IniFile::FromText("[S]\nk\nK=late\nk=later\n").ReadSectionValues("s"),
              (Values{{"k", ""}, {"K", ""}, {"k", ""}}));
}

TEST(IniFile, LineEndingsAndByteOrderMarkDoNotChangeWhatIsRead) {
    // The four texts differ only in CRLF against LF, a leading byte order mark, and a missing
    // final line break.
    for (const char* text : {"[Options]\r\nHost=ftp.example\r\n", "[Options]\nHost=ftp.example\n",
                             "\xEF\xBB\xBF[Options]\nHost=ftp.example", "[Options]\r\nHost=ftp.example"}) {
        EXPECT_EQ(IniFile::FromText(text).ReadString("options", "host"), "ftp.example") << text;
        // Loading keeps the exact bytes, byte order mark and line endings included, so Text()
        // returns the input unchanged.
        EXPECT_EQ(IniFile::FromText(text).Text(), text);
    }
}

// In these cases a write rewrites only the first matching key line of the first matching section
// as key=value, keeping the file's spelling of the key and dropping its indentation and blanks. A
// new key goes after the section's last key line, and a missing section goes at the end after a
// blank line. For a quoted value, "\"/www\"" is stored as ""/www"", and reading strips one pair of
// quotes, so the value comes back as it was written.
TEST(IniFile, WritingChangesOnlyTheKeyLine) {
    struct Case {
        const char* what;
        const char* before;
        const char* section;
        const char* key;
        const char* value;
        const char* after;
    } cases[] = {
        {"in place, the first of two, spelling of the key kept",
         "; settings\r\n[Options]\r\n  HOST = old \r\nPort=21\r\nhost=second\r\n\r\n[Other]\r\nHost=x\r\n",
         "options", "Host", "new",
         "; settings\r\n[Options]\r\nHOST=new\r\nPort=21\r\nhost=second\r\n\r\n[Other]\r\nHost=x\r\n"},
        {"a key without a value gets one", "[Options]\nPassive\n", "Options", "passive", "1",
         "[Options]\nPassive=1\n"},
        {"appended after the last key, before the blank lines and comments that follow it",
         "[Options]\r\nHost=h\r\n; note\r\n\r\n[Other]\r\nA=1\r\n", "Options", "Port", "21",
         "[Options]\r\nHost=h\r\nPort=21\r\n; note\r\n\r\n[Other]\r\nA=1\r\n"},
        {"appended right after the header of a section without keys", "[Options]\n\n[Other]\nA=1\n",
         "Options", "Port", "21", "[Options]\nPort=21\n\n[Other]\nA=1\n"},
        {"appended to the last section of a file without a final line break", "[Options]\nHost=h", "Options",
         "Port", "21", "[Options]\nHost=h\nPort=21"},
        {"a lone carriage return ending the file counts as a blank", "[Options]\nHost=h\r", "Options", "Port",
         "21", "[Options]\nHost=h\r\nPort=21"},
        {"a missing section goes at the end in the file's line ending", "[Other]\nA=1\n", "Options", "Port",
         "21", "[Other]\nA=1\n\n[Options]\nPort=21\n"},
        {"after a file without a final line break", "[Other]\r\nA=1", "Options", "Port", "21",
         "[Other]\r\nA=1\r\n\r\n[Options]\r\nPort=21"},
        {"a new file uses CRLF", "", "Options", "Host", "ftp.example", "[Options]\r\nHost=ftp.example\r\n"},
        {"a value in quotes keeps them", "[Options]\r\n", "Options", "Dir", "\"/www\"",
         "[Options]\r\nDir=\"\"/www\"\"\r\n"},
        {"names and value trimmed, as reading trims them", "[Options]\r\nHost=h\r\n", " options ", "\thost ",
         "  v w  ", "[Options]\r\nHost=v w\r\n"},
        {"8-bit text kept as bytes", "[Options]\n", "Options", "User", "Đorđe \xff",
         "[Options]\nUser=Đorđe \xff\n"},
    };
    for (const auto& c : cases) {
        IniFile ini = IniFile::FromText(c.before);
        ini.WriteString(c.section, c.key, c.value);
        EXPECT_EQ(ini.Text(), c.after) << c.what;
        // The expected read-back trims spaces only, for example "  v w  " becomes "v w". An
        // all-space value would empty through both erase calls, since npos + 1 wraps to 0.
        std::string value = c.value;
        value.erase(0, value.find_first_not_of(" "));
        value.erase(value.find_last_not_of(" ") + 1);
        EXPECT_EQ(ini.ReadString(c.section, c.key, "fallback"), value) << c.what;
    }
}

// Deleting removes both "Pass" and "pass" in [Options] but leaves [Other] alone. A missing section
// or key leaves the text unchanged and throws nothing.
TEST(IniFile, DeleteKeyRemovesEveryOccurrenceInThatSectionOnly) {
    IniFile ini = IniFile::FromText("[Options]\r\nPass=a\r\nHost=h\r\npass=b\r\n[Other]\r\nPass=c\r\n");
    ini.DeleteKey("OPTIONS", "Pass");
    EXPECT_EQ(ini.Text(), "[Options]\r\nHost=h\r\n[Other]\r\nPass=c\r\n");
    ini.DeleteKey("Missing", "Pass");
    ini.DeleteKey("Options", "Missing");
    EXPECT_EQ(ini.Text(), "[Options]\r\nHost=h\r\n[Other]\r\nPass=c\r\n");
}

// Each case would write a line that parses differently: a line break could start a new section
// such as "[Evil]", a key with '=' or a leading ';', '#' or '[' would split or read as a comment
// or header, and ']' would end the section name early. After the throw the text must be unchanged.
TEST(IniFile, RefusesWritesThatWouldNotReadBack) {
    struct Case {
        const char* section;
        const char* key;
        const char* value;
    } cases[] = {
        {"Options", "Host", "a\r\n[Evil]"},
        {"Options", "Host", "a\nb"},
        {"Opt\nions", "Host", "a"},
        {"Options", "Ho\rst", "a"},
        {"Options", "", "a"},
        {"Options", "  ", "a"},
        {"Options", "a=b", "c"},
        {"Options", "; k", "c"},
        {"Options", "#k", "c"},
        {"Options", "[k]", "c"},
        {"Opt]ions", "Host", "a"},
    };
    for (const auto& c : cases) {
        IniFile ini = IniFile::FromText("[Options]\r\nHost=h\r\n");
        EXPECT_THROW(ini.WriteString(c.section, c.key, c.value), std::invalid_argument) << c.section << c.key;
        EXPECT_EQ(ini.Text(), "[Options]\r\nHost=h\r\n");
    }
}

TEST(IniFile, ReadsFilesFromDisk) {
    test::TempDir dir;
    // A missing file reads as empty text with no keys rather than failing.
    EXPECT_EQ(IniFile(dir / "missing.ini").Text(), "");
    EXPECT_EQ(IniFile(dir / "missing.ini").ReadSectionKeys("Snapin"), Keys{});

    test::WriteFileBytes(dir / "arbis.ini", kHostIni);
    const IniFile ini(dir / "arbis.ini");
    EXPECT_EQ(ini.Text(), kHostIni);
    EXPECT_EQ(ini.ReadString("Snapin", "Guide"), "C:\\Mods\\guide.bpl");

    std::filesystem::create_directory(dir / "folder.ini");
    // A directory in place of the file is an error, unlike a missing file.
    EXPECT_THROW(IniFile(dir / "folder.ini"), std::runtime_error);
}

}  // namespace
}  // namespace korvel
