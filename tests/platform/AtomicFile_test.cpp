/*
 * Tests the atomic-write helpers: WriteFileAtomically, or WriteTemporaryFile followed by
 * ReplaceFile, puts the new bytes into a sibling temporary file first and only then moves it over
 * the target, so the target holds either the old bytes or the new ones. A failure must throw
 * std::system_error and leave the old file with no temporary behind, which EntriesIn checks by
 * counting the folder. TemporaryFile removes its file when destroyed unless Keep was called first,
 * and IsTemporaryFileName recognises such leftovers by name alone.
 */
#include "platform/AtomicFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <thread>

#include "support/TestSupport.h"

namespace korvel {
namespace {

namespace fs = std::filesystem;
using test::ReadFileBytes;
using test::TempDir;
using test::WriteFileBytes;

// Counts every entry in the folder, so a stray temporary file shows up as one entry too many.
std::size_t EntriesIn(const fs::path& dir) {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

// Windows has no execute bit to keep: its C runtime derives one from the name's extension. There a replaced
// file keeps its attributes and security descriptor instead (ReplaceFileW).
#ifndef _WIN32
bool OwnerMayRun(const fs::path& path) {
    return (fs::status(path).permissions() & fs::perms::owner_exec) != fs::perms::none;
}
#endif

TEST(AtomicFile, CreatesAndReplacesKeepingTheMode) {
    TempDir dir;
    auto target = dir / "corelib.bpl";
    // The length is given so the string keeps the bytes after the embedded NUL, proving content is
    // written as binary.
    platform::WriteFileAtomically(target, std::string("one\0two", 7));
    EXPECT_EQ(ReadFileBytes(target), std::string("one\0two", 7));

    fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write | fs::perms::owner_exec);
    platform::WriteFileAtomically(target, "new");
    EXPECT_EQ(ReadFileBytes(target), "new");
#ifndef _WIN32
    EXPECT_TRUE(OwnerMayRun(target));
#endif
    EXPECT_EQ(EntriesIn(dir.path()), 1u);
}

TEST(AtomicFile, FailureLeavesTheOldFileAndNoTemporaryFile) {
    TempDir dir;
    auto target = dir / "arbis.exe";
    WriteFileBytes(target, "old");
    // With only the owner's read bit set, the write is expected to fail and must not touch the old
    // bytes.
    fs::permissions(target, fs::perms::owner_read);
    EXPECT_THROW(platform::WriteFileAtomically(target, "new"), std::system_error);
    EXPECT_EQ(ReadFileBytes(target), "old");
    EXPECT_EQ(EntriesIn(dir.path()), 1u);

    // A missing parent folder makes the write fail without creating that folder.
    EXPECT_THROW(platform::WriteFileAtomically(dir / "missing" / "x", "new"), std::system_error);
    EXPECT_FALSE(fs::exists(dir / "missing"));
    EXPECT_THROW(platform::WriteFileAtomically(dir.path(), "new"), std::system_error);
}

TEST(AtomicFile, ATemporaryFileIsNamedAfterItsTargetAndEndsInTheSuffix) {
    TempDir dir;
    auto target = dir / "toc.xml";
    WriteFileBytes(target, "old");
    // The execute bit is added here so the temporaries below can show they take the target's mode
    // before replacing it.
    fs::permissions(target, fs::perms::owner_exec, fs::perm_options::add);
    auto first = platform::WriteTemporaryFile(target, "new");
    auto second = platform::WriteTemporaryFile(target, "newer");
    EXPECT_NE(first, second);
    for (const auto& temp : {first, second}) {
        EXPECT_EQ(temp.parent_path(), dir.path());
        const std::string name = temp.filename().string();
        EXPECT_EQ(name.rfind("toc.xml.", 0), 0u) << name;
        EXPECT_TRUE(platform::IsTemporaryFileName(name)) << name;
        // Target name, a dot, six characters, then the suffix: 8 + 6 + 11 = 25 characters.
        EXPECT_EQ(name.size(), std::string("toc.xml.XXXXXX.korvel-tmp").size()) << name;
#ifndef _WIN32
        // The mode of the file it replaces, before it replaces it.
        EXPECT_TRUE(OwnerMayRun(temp));
#endif
    }
    // Writing temporaries never touches the target; only ReplaceFile does.
    EXPECT_EQ(ReadFileBytes(target), "old");
    fs::remove(first);
    platform::ReplaceFile(second, target);
    EXPECT_EQ(ReadFileBytes(target), "newer");
    EXPECT_FALSE(fs::exists(second));
    // The move consumed the temporary, so replacing from it again must throw and leave the target
    // as it was.
    EXPECT_THROW(platform::ReplaceFile(second, target), std::system_error);
    EXPECT_EQ(ReadFileBytes(target), "newer");
    platform::SyncFolder(dir.path());
    EXPECT_THROW(platform::SyncFolder(dir / "missing"), std::system_error);

    // Work done while the disk writes may refuse the bytes: the temporary file goes.
    int calls = 0;
    // The callback runs exactly once and the temporary survives when it returns normally.
    auto kept = platform::WriteTemporaryFile(target, "checked", [&] { ++calls; });
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(ReadFileBytes(kept), "checked");
    fs::remove(kept);
    // The callback's own exception passes through unchanged, and the temporary is removed before
    // it does.
    EXPECT_THROW(platform::WriteTemporaryFile(target, "refused", [] { throw std::runtime_error("refused"); }),
                 std::runtime_error);
    EXPECT_EQ(EntriesIn(dir.path()), 1u);

    // A temporary file is its owner's until kept; flushed on another thread, it is whole when kept.
    {
        // Destroyed without Keep, the temporary file is deleted.
        platform::TemporaryFile dropped(target, "dropped");
        EXPECT_TRUE(fs::exists(dropped.Path()));
    }
    EXPECT_EQ(EntriesIn(dir.path()), 1u);
    fs::path path;
    {
        platform::TemporaryFile temp(target, "flushed elsewhere");
        std::thread([&] { temp.Flush(); }).join();
        // Keep hands the path over, so the destructor at the end of this block leaves the file in
        // place.
        path = temp.Keep();
    }
    EXPECT_EQ(ReadFileBytes(path), "flushed elsewhere");
    fs::remove(path);

    // The suffix alone is not a temporary name, and the suffix must end the name; folders in a
    // path are ignored.
    EXPECT_FALSE(platform::IsTemporaryFileName(".korvel-tmp"));
    EXPECT_FALSE(platform::IsTemporaryFileName("toc.xml.korvel-tmp.bak"));
    EXPECT_TRUE(platform::IsTemporaryFileName("/a/b/toc.xml.Ab12Cd.korvel-tmp"));
}

}  // namespace
}  // namespace korvel
