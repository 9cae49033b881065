/*
 * Tests how LoadFtpSettings reads an INI file, how ParseIniInteger reads numbers, and how
 * SaveFtpSettings writes the settings back. Each test has a temporary folder holding the INI file,
 * with XDG_CONFIG_HOME pointed at a folder inside it. Off Windows, the sealed password depends on
 * that variable: a different value makes a sealed password unreadable. Loads are compared with
 * Defaults(), the values used for every key that is missing. The save tests cover where the
 * password goes, the order of keys, file modes, lines that must stay unchanged and saves that
 * fail.
 */
#include "publisher/FtpSettings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "model/BuildConfig.h"
#include "platform/UserSecret.h"
#include "support/TestSupport.h"

namespace korvel {
namespace {

namespace fs = std::filesystem;
using test::ReadFileBytes;
using test::ScopedEnv;
using test::TempDir;
using test::WriteFileBytes;

// What LoadFtpSettings gives for a missing or unreadable key. The host comes from the build
// configuration, and tls keeps the FtpSettings default, which a file with "Tls=0" also gives.
FtpSettings Defaults() {
    FtpSettings d;
    d.host = build::kFtpHost;
    d.user = "korvel";
    d.pass = "";
    d.dir = "/www/rivurure";
    d.port = 21;
    d.passive = true;
    return d;
}

class FtpSettingsTest : public ::testing::Test {
  protected:
    // The members are built in the order they are declared: dir first, then config from it, then
    // xdg, which is given a pointer to config. Reordering them would hand ScopedEnv a string that
    // has not been built yet.
    TempDir dir;
    std::string config = (dir / "config").string();
    ScopedEnv xdg{"XDG_CONFIG_HOME", &config};
    fs::path ini = dir / "KorvelUpdater.ini";
};

TEST_F(FtpSettingsTest, NoFileGivesTheDefaultsAndCreatesNothing) {
    EXPECT_EQ(LoadFtpSettings(ini), Defaults());
    EXPECT_FALSE(fs::exists(ini));
    EXPECT_FALSE(fs::exists(dir / "config"));
}

TEST_F(FtpSettingsTest, FileValuesAndTheirReadings) {
    struct Case {
        const char* text;
        FtpSettings expected;
    };
    // Each expected value starts from the defaults and changes only what the case's file should
    // change.
    auto with = [](auto change) {
        FtpSettings s = Defaults();
        change(s);
        return s;
    };
    // A value that cannot be read keeps the default, just as a missing key does. Passive takes
    // only an integer equal to 0 or 1 ("0x0" is 0, so it counts), while Tls is true for any
    // integer but 0 ("0x10" is 16). When a key appears twice, the first one wins. Port "0x15" is
    // 21, which is the default anyway, and "0X1f90" is 8080. Port 0 is kept, and its range is
    // checked only by ConnectFtp. Spaces around a value are trimmed. Section and key names match
    // in any case, and keys in other sections are ignored.
    const Case cases[] = {
        {"[Options]\r\nHost=ftp.korvel.test\r\nUser=izdavac\r\nDir=/pub/"
         "rivurure\r\nPort=2121\r\nPassive=0\r\n",
         with([](FtpSettings& s) {
             s.host = "ftp.korvel.test";
             s.user = "izdavac";
             s.dir = "/pub/rivurure";
             s.port = 2121;
             s.passive = false;
         })},
        {"[Options]\nPassive=yes\n", Defaults()},
        {"[Options]\nPassive=0x0\n", with([](FtpSettings& s) { s.passive = false; })},
        {"[Options]\nPassive=0\nPassive=1\n", with([](FtpSettings& s) { s.passive = false; })},
        {"[Options]\nPassive=-1\n", Defaults()},
        {"[Options]\nPassive=2\n", Defaults()},
        {"[Options]\nPort=0x15\n", Defaults()},
        {"[Options]\nPort=0X1f90\n", with([](FtpSettings& s) { s.port = 8080; })},
        {"[Options]\nPort=abc\n", Defaults()},
        {"[Options]\nPort=\n", Defaults()},
        {"[Options]\nPort=21x\n", Defaults()},
        {"[Options]\nPort=99999999999\n", Defaults()},
        {"[Options]\nPort=0\n", with([](FtpSettings& s) { s.port = 0; })},
        {"[Options]\nPort=  990  \n", with([](FtpSettings& s) { s.port = 990; })},
        // Empty values stand: only a missing key takes the default.
        {"[Options]\nHost=\nUser=\nDir=\n", with([](FtpSettings& s) { s.host = s.user = s.dir = ""; })},
        {"[options]\nhost=lower.case\n", with([](FtpSettings& s) { s.host = "lower.case"; })},
        {"[Other]\nHost=elsewhere\nPort=1\n", Defaults()},
        {"[Options]\nPass=u cistom tekstu\n", with([](FtpSettings& s) { s.pass = "u cistom tekstu"; })},
        {"[Options]\nTls=1\n", with([](FtpSettings& s) { s.tls = true; })},
        {"[Options]\nTls=0x10\n", with([](FtpSettings& s) { s.tls = true; })},
        {"[Options]\nTls=0\n", Defaults()},
        {"[Options]\nTls=da\n", Defaults()},
        {"", Defaults()},
    };
    // The same file is written over for each case, so no case can see another case's keys.
    for (const auto& c : cases) {
        WriteFileBytes(ini, c.text);
        EXPECT_EQ(LoadFtpSettings(ini), c.expected) << c.text;
    }
}

// A reading is an optional sign, then decimal or hex after "0x" or "0X", and it must use up the
// whole text. "-0x10" is -16 because the sign comes before the prefix. Anything beyond the range
// of int, such as 2147483648, gives no value, as do empty text, inner spaces, a doubled sign and a
// sign after the prefix.
TEST_F(FtpSettingsTest, IntegerReadings) {
    const std::pair<const char*, std::optional<int>> cases[] = {
        {"21", 21},
        {"0x15", 21},
        {"0XfF", 255},
        {"-5", -5},
        {"+7", 7},
        {"-0x10", -16},
        {"2147483647", INT32_MAX},
        {"2147483648", std::nullopt},
        {"0x", std::nullopt},
        {"x15", std::nullopt},
        {"", std::nullopt},
        {"1 2", std::nullopt},
        {"--1", std::nullopt},
        {"0x-1", std::nullopt},
        {"yes", std::nullopt},
        {"1.5", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(ParseIniInteger(text), expected) << text;
    }
}

TEST_F(FtpSettingsTest, SavedSettingsComeBackWithTheirPasswordNeverInTheClear) {
    FtpSettings settings;
    settings.host = "127.0.0.1";
    settings.user = "izdavac";
    settings.pass = "Vrlo-tajna lozinka";
    settings.dir = "/www/rivurure";
    settings.port = 2121;
    settings.passive = false;
    settings.tls = true;
    SaveFtpSettings(ini, settings);

    std::string text = ReadFileBytes(ini);
    // Only a "Pass=" at the start of a line counts, so the PassProtected key does not match this
    // search.
    EXPECT_EQ(text.find("Vrlo-tajna"), std::string::npos);
    EXPECT_EQ(text.find("\nPass="), std::string::npos);
    EXPECT_EQ(text.rfind("[Options]", 0), 0u);
    // The keys in their order, written as plain text.
    auto host = text.find("Host=127.0.0.1"), user = text.find("User=izdavac"),
         pass = text.find("PassProtected="), folder = text.find("Dir=/www/rivurure"),
         port = text.find("Port=2121"), passive = text.find("Passive=0"), tls = text.find("Tls=1");
    // Only tls is checked for being found: any other key missing would give npos, the largest
    // value, and fail the ordering check.
    ASSERT_NE(tls, std::string::npos) << text;
    EXPECT_TRUE(host < user && user < pass && pass < folder && folder < port && port < passive &&
                passive < tls)
        << text;
    // Every field comes back, including the password, which can only have come from PassProtected.
    EXPECT_EQ(LoadFtpSettings(ini), settings);

#ifndef _WIN32
    // A new settings file is its owner's alone, whatever the umask; a later save keeps the mode given it.
    // (Windows keeps who may read a file in its security descriptor, not in mode bits.)
    EXPECT_EQ(fs::status(ini).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    // A bit added by hand, so the next save can show that it keeps the mode the file has.
    fs::permissions(ini, fs::perms::group_read, fs::perm_options::add);
#endif

    settings.passive = true;
    settings.tls = false;
    settings.pass.clear();
    SaveFtpSettings(ini, settings);
#ifndef _WIN32
    EXPECT_EQ(fs::status(ini).permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
#endif
    EXPECT_NE(ReadFileBytes(ini).find("Passive=1"), std::string::npos);
    EXPECT_NE(ReadFileBytes(ini).find("Tls=0"), std::string::npos);
    // An empty password and the changed booleans also round-trip.
    EXPECT_EQ(LoadFtpSettings(ini), settings);
}

TEST_F(FtpSettingsTest, PlainPasswordIsReadAndGoneAfterTheNextSave) {
    // The text has a comment, another section, a key this code does not know and CRLF line ends,
    // and all of it must stay unchanged after the save.
    const std::string before =
        "; postavke\r\n[Window]\r\nLeft=10\r\n\r\n[Options]\r\nSigningKey=/keys/publisher.key\r\n"
        "Pass=stara lozinka\r\nHost=ftp.old\r\n";
    WriteFileBytes(ini, before);
    FtpSettings settings = LoadFtpSettings(ini);
    EXPECT_EQ(settings.pass, "stara lozinka");
    EXPECT_EQ(settings.host, "ftp.old");

    SaveFtpSettings(ini, settings);
    std::string after = ReadFileBytes(ini);
    EXPECT_EQ(after.find("stara lozinka"), std::string::npos);
    EXPECT_EQ(after.find("Pass="), std::string::npos);
    // Every other line stays as it was.
    EXPECT_EQ(
        after.rfind(
            "; postavke\r\n[Window]\r\nLeft=10\r\n\r\n[Options]\r\nSigningKey=/keys/publisher.key\r\n", 0),
        0u)
        << after;
    // The password survives the rewrite, now read from its sealed form.
    EXPECT_EQ(LoadFtpSettings(ini).pass, "stara lozinka");
}

TEST_F(FtpSettingsTest, ProtectedPasswordWinsAndAnUnreadableOneIsEmpty) {
    std::string sealed = platform::ProtectForUser("zapecacena");
    WriteFileBytes(ini, "[Options]\nPass=obicna\nPassProtected=" + sealed + "\n");
    // When both keys are present, the sealed value is used and the plain one is ignored.
    EXPECT_EQ(LoadFtpSettings(ini).pass, "zapecacena");

#ifndef _WIN32
    // Sealed for another user: no garbage, no fallback to the plain value. (On Windows the seal is the
    // system's, bound to the account, which a test cannot change.)
    TempDir other;
    std::string otherConfig = other.path().string();
    ScopedEnv otherUser("XDG_CONFIG_HOME", &otherConfig);
    // An unreadable seal gives an empty password and never falls back to the plain Pass value.
    EXPECT_EQ(LoadFtpSettings(ini).pass, "");
#endif
    // A PassProtected value that is not a seal is also read as an empty password.
    WriteFileBytes(ini, "[Options]\nPassProtected=nije zapecaceno\n");
    EXPECT_EQ(LoadFtpSettings(ini).pass, "");
}

TEST_F(FtpSettingsTest, FailedSaveRaisesAndLeavesTheFileAlone) {
    const std::string before = "[Options]\r\nHost=ftp.old\r\n";
    WriteFileBytes(ini, before);
    // Read-only: the mode bits on Linux, the read-only attribute on Windows.
    fs::permissions(ini, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read,
                    fs::perm_options::replace);
    // The read-only file makes the save throw, and the file keeps its old bytes.
    EXPECT_ANY_THROW(SaveFtpSettings(ini, Defaults()));
    EXPECT_EQ(ReadFileBytes(ini), before);

    // A save into a missing folder throws and does not create that folder.
    EXPECT_ANY_THROW(SaveFtpSettings(dir / "missing" / "KorvelUpdater.ini", Defaults()));
    EXPECT_FALSE(fs::exists(dir / "missing"));
}

}  // namespace
}  // namespace korvel
