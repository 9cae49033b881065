/*
 * Checks that FileLock works as a reader-writer lock on a path: TryExclusive and TryShared give an
 * empty optional when refused, and a lock is let go when its holder object or its process goes
 * away. A shared attempt on a path with no file succeeds without making one. Passing true to
 * TryExclusive makes the file leave with its holder. A lock file that cannot be made throws
 * std::system_error rather than giving an empty optional.
 */
#include "platform/FileLock.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <system_error>

#include "support/TestSupport.h"

namespace korvel {
namespace {

namespace fs = std::filesystem;
using platform::FileLock;

TEST(FileLockTest, OneExclusiveHolderAtATime) {
    test::TempDir dir;
    const fs::path path = dir / "KorvelUpdater.lock";
    {
        auto first = FileLock::TryExclusive(path);
        ASSERT_TRUE(first.has_value());
        // Refusal holds within one process too: while the first exclusive holder lives, both a
        // second exclusive attempt and a shared one fail.
        EXPECT_FALSE(FileLock::TryExclusive(path).has_value());
        EXPECT_FALSE(FileLock::TryShared(path).has_value());
        // Moving the lock keeps it held.
        FileLock moved = std::move(*first);
        // Destroying the moved-from FileLock must not let go of the lock, because `moved` still
        // holds it; the next attempt proves that.
        first.reset();
        EXPECT_FALSE(FileLock::TryExclusive(path).has_value());
    }
    // Both `first` and `moved` have left scope here, so the lock is free again.
    EXPECT_TRUE(FileLock::TryExclusive(path).has_value());
}

TEST(FileLockTest, ReadersShareAndKeepAWriterOut) {
    test::TempDir dir;
    const fs::path path = dir / "KorvelUpdater.lock";
    // Without a lock file no one can hold it, and a reader makes none.
    {
        auto reader = FileLock::TryShared(path);
        ASSERT_TRUE(reader.has_value());
        // A shared holder on a missing file keeps no writer out, because the file does not exist.
        EXPECT_FALSE(fs::exists(path));
    }
    // The returned lock is dropped at once; the call only leaves the lock file behind, free, so
    // the readers below have a file to share.
    FileLock::TryExclusive(path);
    ASSERT_TRUE(fs::exists(path));
    auto one = FileLock::TryShared(path);
    auto two = FileLock::TryShared(path);
    ASSERT_TRUE(one.has_value());
    ASSERT_TRUE(two.has_value());
    EXPECT_FALSE(FileLock::TryExclusive(path).has_value());
    one.reset();
    // One reader left is still enough to keep the writer out.
    EXPECT_FALSE(FileLock::TryExclusive(path).has_value());
    two.reset();
    EXPECT_TRUE(FileLock::TryExclusive(path).has_value());
}

TEST(FileLockTest, AHolderMayTakeItsFileAlong) {
    test::TempDir dir;
    const fs::path path = dir / "KorvelUpdater.lock";
    {
        auto holder = FileLock::TryExclusive(path, true);
        ASSERT_TRUE(holder.has_value());
        EXPECT_TRUE(fs::exists(path));
        // Passing true on a refused attempt must not remove the holder's file, as the next check
        // shows.
        EXPECT_FALSE(FileLock::TryExclusive(path, true).has_value());
        EXPECT_FALSE(FileLock::TryShared(path).has_value());
        // The refused attempt did not take the file away from the holder.
        EXPECT_TRUE(fs::exists(path));
    }
    // The holder was made with true, so destroying it removed the file.
    EXPECT_FALSE(fs::exists(path));
    // A file left behind (its holder was killed) is taken over, and goes with the new holder.
    test::WriteFileBytes(path, "");
    {
        // The exclusive lock is granted on a file no one holds, and since true was passed, the
        // file goes with this holder too.
        auto next = FileLock::TryExclusive(path, true);
        ASSERT_TRUE(next.has_value());
    }
    EXPECT_FALSE(fs::exists(path));
}

#ifndef _WIN32
// The holder is a forked process; Windows programs under Wine have no fork.
TEST(FileLockTest, AKilledHolderLetsGo) {
    test::TempDir dir;
    const fs::path path = dir / "KorvelUpdater.lock";
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(ready[0]);
        auto lock = FileLock::TryExclusive(path);
        // The child reports over the pipe whether it got the lock, then waits in pause for good,
        // so it ends only through the signal below.
        char answer = lock ? 'y' : 'n';
        (void)::write(ready[1], &answer, 1);
        for (;;) {
            ::pause();
        }
    }
    ::close(ready[1]);
    char answer = 0;
    // The read blocks until the child has written, so the refusal checked next happens while the
    // child holds the lock.
    ASSERT_EQ(::read(ready[0], &answer, 1), 1);
    ::close(ready[0]);
    EXPECT_EQ(answer, 'y');
    EXPECT_FALSE(FileLock::TryExclusive(path).has_value());

    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    // SIGKILL runs no destructor in the child, so the lock being free afterwards comes from the
    // system releasing it with the process.
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_TRUE(FileLock::TryExclusive(path).has_value());
}
#endif

TEST(FileLockTest, ALockFileThatCannotBeMadeIsAnError) {
    test::TempDir dir;
    // The parent folder does not exist, so the file cannot be created.
    EXPECT_THROW(FileLock::TryExclusive(dir / "missing" / "KorvelUpdater.lock"), std::system_error);
    fs::create_directory(dir / "folder.lock");
    // A directory already sits at the lock path, so no lock file can be opened there.
    EXPECT_THROW(FileLock::TryExclusive(dir / "folder.lock"), std::system_error);
}

}  // namespace
}  // namespace korvel
