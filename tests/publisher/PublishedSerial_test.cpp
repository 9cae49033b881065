#include "publisher/PublishedSerial.h"

#include <gtest/gtest.h>

#include <string>

#include "support/TestSupport.h"

namespace korvel {
namespace {

using test::ReadFileBytes;
using test::TempDir;
using test::WriteFileBytes;

// Anything but a whole, non-negative number reads as no serial, so that the clock decides.
TEST(PublishedSerialTest, ReadingsOfTheSettingsFile) {
    TempDir dir;
    const auto ini = dir / "KorvelUpdater.ini";
    EXPECT_EQ(LoadPublishedSerial(ini), 0);
    const std::pair<const char*, std::int64_t> cases[] = {
        {"[State]\r\nPublishedSerial=1765950000\r\n", 1765950000},
        {"[state]\nPUBLISHEDSERIAL= 42 \n", 42},
        {"[State]\nPublishedSerial=\n", 0},
        {"[State]\nPublishedSerial=-5\n", 0},
        {"[State]\nPublishedSerial=12abc\n", 0},
        {"[State]\nPublishedSerial=99999999999999999999\n", 0},
        {"[Options]\nPublishedSerial=7\n", 0},
        {"[State]\nReleaseSerial=7\n", 0},
    };
    for (const auto& [text, serial] : cases) {
        WriteFileBytes(ini, text);
        EXPECT_EQ(LoadPublishedSerial(ini), serial) << text;
    }
}

TEST(PublishedSerialTest, SavingChangesOnlyTheSerial) {
    TempDir dir;
    const auto ini = dir / "KorvelUpdater.ini";
    const std::string before = "[Options]\r\nHost=ftp.korvel.test\r\n[State]\r\nReleaseSerial=5\r\n";
    WriteFileBytes(ini, before);
    SavePublishedSerial(ini, 1765950001);
    EXPECT_EQ(ReadFileBytes(ini), before + "PublishedSerial=1765950001\r\n");
    SavePublishedSerial(ini, 1765950002);
    EXPECT_EQ(LoadPublishedSerial(ini), 1765950002);
    EXPECT_EQ(ReadFileBytes(ini), before + "PublishedSerial=1765950002\r\n");

    // A settings file that the save creates is its owner's alone (on Windows by its security descriptor,
    // which the mode bits do not show).
    const auto created = dir / "new.ini";
    SavePublishedSerial(created, 7);
    EXPECT_EQ(LoadPublishedSerial(created), 7);
#ifndef _WIN32
    EXPECT_EQ(std::filesystem::status(created).permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
#endif
}

}  // namespace
}  // namespace korvel
