/*
 * Checks, on POSIX systems, which owner, group and mode WriteFileAtomically gives its result. A
 * new file gets 0666, or 0777 when its bytes begin with an ELF or PE magic, reduced by the umask,
 * while NewFileAccess::OwnerOnly gives 0600 whatever the umask. When root replaces a file, its
 * owner, group and full mode stay, including set-user-ID. When an ordinary user replaces one,
 * AsOrdinaryUser forks a child that drops to user 4321: the file becomes that user's, keeps its
 * group only if the user belongs to it, and loses set-user-ID. The tests that hand files to other
 * users skip unless run as root.
 */
#include "platform/FileAccess.h"

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/AtomicFile.h"
#include "support/TestSupport.h"

namespace korvel::platform {
namespace {

namespace fs = std::filesystem;
using test::ReadFileBytes;
using test::TempDir;
using test::WriteFileBytes;

// The process's umask for the guard's lifetime.
class ScopedUmask {
  public:
    // umask returns the previous mask, which is kept so the destructor can put it back; the mask
    // is process-wide, so it affects everything created while the guard lives.
    explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
    ~ScopedUmask() { ::umask(old_); }
    // A copy would restore the old mask twice, the second time possibly over a newer one.
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

  private:
    mode_t old_;
};

// EXPECT rather than ASSERT, because ASSERT cannot be used in a function returning a value; on
// failure the zeroed stat comes back.
struct stat StatOf(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st;
}

unsigned ModeOf(const fs::path& path) {
    // Keeps the permission bits together with set-user-ID, set-group-ID and sticky, and drops the
    // file-type bits.
    return StatOf(path).st_mode & 07777u;
}

std::size_t EntriesIn(const fs::path& dir) {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

// The literal is split so the hex escape cannot run on into the letters that follow, since E and F
// are hex digits; the length keeps the embedded NULs.
const std::string kElf = std::string(
                             "\x7f"
                             "ELF\x02\x01\x01",
                             7) +
                         std::string(64, '\0');
// Three bytes, then 61 NULs, put the second marker at offset 64.
const std::string kPe = "MZ\x90" + std::string(61, '\0') + "PE";

TEST(FileAccess, ANewFileGetsTheDefaultModeUnderTheUmaskAndProgramsAreExecutable) {
    struct Case {
        const char* what;
        mode_t umask;
        std::string bytes;
        NewFileAccess access;
        unsigned mode;
    };
    // Only a complete magic at byte 0, in exact case, counts. With umask 022, for example, a
    // program gets 0777 & ~022 = 0755 and text gets 0666 & ~022 = 0644.
    const Case cases[] = {
        {"text, umask 022", 022, "[Options]\r\n", NewFileAccess::Default, 0644},
        {"text, umask 027", 027, "plain", NewFileAccess::Default, 0640},
        {"text, umask 0", 0, "plain", NewFileAccess::Default, 0666},
        {"empty", 022, "", NewFileAccess::Default, 0644},
        {"ELF program, umask 022", 022, kElf, NewFileAccess::Default, 0755},
        {"PE program, umask 077", 077, kPe, NewFileAccess::Default, 0700},
        {"PE program, umask 002", 002, kPe, NewFileAccess::Default, 0775},
        {"only the start of a magic", 022, "M", NewFileAccess::Default, 0644},
        {"ELF without its first byte", 022, "ELF and more", NewFileAccess::Default, 0644},
        {"magic in lower case", 022, "mz and more", NewFileAccess::Default, 0644},
        {"magic not at the start", 022, " MZ", NewFileAccess::Default, 0644},
        {"settings, umask 022", 022, "[Options]\r\n", NewFileAccess::OwnerOnly, 0600},
        {"settings, umask 0", 0, "[Options]\r\n", NewFileAccess::OwnerOnly, 0600},
        {"settings, a umask that takes the owner's bits", 0277, "[Options]\r\n", NewFileAccess::OwnerOnly,
         0600},
        {"settings that look like a program", 0, kElf, NewFileAccess::OwnerOnly, 0600},
    };
    TempDir dir;
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh name for each case, so every write creates a new file rather than replacing one.
        const fs::path target = dir / ("file" + std::to_string(++n));
        {
            // The mask applies only to the write, so reading and the temporary folder are not
            // affected.
            ScopedUmask mask(c.umask);
            WriteFileAtomically(target, c.bytes, c.access);
        }
        EXPECT_EQ(ReadFileBytes(target), c.bytes);
        EXPECT_EQ(ModeOf(target), c.mode) << std::oct << ModeOf(target);
    }
    // One entry per case shows that no temporary was left behind.
    EXPECT_EQ(EntriesIn(dir.path()), std::size(cases));
}

TEST(FileAccess, AReplacedFileKeepsItsOwnerGroupAndMode) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "only an administrator can give files to other users";
    }
    struct Case {
        const char* what;
        uid_t user;
        gid_t group;
        unsigned mode;
        std::string bytes;
        NewFileAccess access;
    };
    const Case cases[] = {
        {"another user's data file", 4321, 4321, 0640, "new data", NewFileAccess::Default},
        {"another user's program, now plain text", 4321, 4400, 0750, "no program", NewFileAccess::Default},
        {"a data file that becomes a program", 4321, 4321, 0644, kElf, NewFileAccess::Default},
        {"a set-user-ID program", 4321, 4321, 04755, kElf, NewFileAccess::Default},
        {"settings that others may read", 4321, 4321, 0644, "[Options]\r\n", NewFileAccess::OwnerOnly},
        {"root's own, group-writable", 0, 4400, 0664, "x", NewFileAccess::Default},
    };
    TempDir dir;
    // A umask that would change every mode: a replacement takes none of it.
    ScopedUmask mask(077);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path target = dir / "target";
        WriteFileBytes(target, "old");
        // ASSERT stops the case, since a file that was never handed over would prove nothing.
        ASSERT_EQ(::chown(target.c_str(), c.user, c.group), 0);
        ASSERT_EQ(::chmod(target.c_str(), c.mode), 0);

        WriteFileAtomically(target, c.bytes, c.access);
        EXPECT_EQ(ReadFileBytes(target), c.bytes);
        const struct stat st = StatOf(target);
        EXPECT_EQ(st.st_uid, c.user);
        EXPECT_EQ(st.st_gid, c.group);
        EXPECT_EQ(st.st_mode & 07777u, c.mode) << std::oct << (st.st_mode & 07777u);
        EXPECT_EQ(EntriesIn(dir.path()), 1u);
        // Removed so the next case starts from a freshly created file.
        fs::remove(target);
    }
}

// Runs body in a child process that has become user 4321 (group 4321, also a member of group 4400); answers
// its exit status, 0 when body returned true.
template <typename Body>
int AsOrdinaryUser(Body body) {
    // In the child, groups and gid must be changed before uid, because once uid is 4321 the
    // process may no longer change them. _exit skips the parent's exit handlers and test teardown.
    // It exits with 2 when the switch fails, 3 on an exception and 1 when body returns false.
    pid_t pid = ::fork();
    if (pid == 0) {
        const gid_t groups[] = {4400};
        if (::setgroups(1, groups) != 0 || ::setgid(4321) != 0 || ::setuid(4321) != 0) {
            ::_exit(2);
        }
        bool ok = false;
        try {
            ok = body();
        } catch (...) {
            ::_exit(3);
        }
        ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // -1 when the child did not exit normally, for example when a signal killed it.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(FileAccess, AnOrdinaryUserKeepsWhatTheyMayOfTheOldFile) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs an administrator to set up files of several users";
    }
    struct Case {
        const char* what;
        gid_t group;  // of the old file, owned by user 4322
        unsigned mode;
        gid_t newGroup;
        unsigned newMode;
    };
    // The set-user-ID case keeps 0775 but drops 04000, while set-group-ID stays only where the
    // replacer is in that group.
    const Case cases[] = {
        // A member of the old group keeps it; a program must not turn into one that runs as its replacer.
        {"set-user-ID, group the replacer is in", 4400, 04775, 4400, 0775},
        {"set-group-ID, group the replacer is in", 4400, 02775, 4400, 02775},
        // Not a member: the file gets the replacer's own group and loses the set-group-ID bit.
        {"set-group-ID, foreign group", 4401, 02666, 4321, 0666},
        {"plain, foreign group", 4401, 0646, 4321, 0646},
    };
    TempDir dir;
    const fs::path shared = dir / "shared";
    fs::create_directory(shared);
    // The outer folder only lets group and others pass through, but shared is 0777, so user 4321
    // may create and rename files there, and the replacement it creates becomes its own file.
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::others_exec | fs::perms::group_exec);
    fs::permissions(shared, fs::perms::all);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path target = shared / "corelib.bpl";
        WriteFileBytes(target, "old");
        ASSERT_EQ(::chown(target.c_str(), 4322, c.group), 0);
        ASSERT_EQ(::chmod(target.c_str(), c.mode), 0);

        EXPECT_EQ(AsOrdinaryUser([&] {
                      WriteFileAtomically(target, "new");
                      return true;
                  }),
                  0);
        EXPECT_EQ(ReadFileBytes(target), "new");
        const struct stat st = StatOf(target);
        EXPECT_EQ(st.st_uid, 4321u);
        EXPECT_EQ(st.st_gid, c.newGroup);
        EXPECT_EQ(st.st_mode & 07777u, c.newMode) << std::oct << (st.st_mode & 07777u);
        EXPECT_EQ(EntriesIn(shared), 1u);
        fs::remove(target);
    }
}

TEST(FileAccess, AccessOfAnswersNothingForAMissingFileAndRefusesAFolder) {
    TempDir dir;
    // A missing file gives nullopt rather than an error; a folder throws is_a_directory.
    EXPECT_EQ(AccessOf(dir / "missing"), std::nullopt);
    WriteFileBytes(dir / "file", "x");
    ASSERT_EQ(::chmod((dir / "file").c_str(), 0640), 0);
    const auto access = AccessOf(dir / "file");
    ASSERT_TRUE(access.has_value());
    // The owner is the effective user that created the file.
    EXPECT_EQ(access->user, ::geteuid());
    EXPECT_EQ(access->mode, 0640u);
    try {
        AccessOf(dir.path());
        ADD_FAILURE() << "a folder";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code(), std::errc::is_a_directory);
    }
    // Nothing is created where something is.
    EXPECT_THROW(CreateNewFile(dir / "file", NewFileAccess::Default, "y"), std::system_error);
    EXPECT_EQ(ReadFileBytes(dir / "file"), "x");
}

}  // namespace
}  // namespace korvel::platform
