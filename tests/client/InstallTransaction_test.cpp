/*
 * Tests the install transaction and crash recovery. Staging writes each file's new bytes to a
 * temporary file beside its target, named after the target with a random part and ".korvel-tmp".
 * Commit renames the staged add-files into place before the one item; if any add-file fails, the
 * item is held back with kItemHeldBack. Whatever is staged but not committed is gone once the
 * transaction leaves its scope. A journal records the pending renames so that
 * RecoverInterruptedCommit can finish them after a crash, with the same held-back rule. A package
 * this process has loaded is never replaced, and RemoveLeftoverTemporaryFiles clears stray
 * temporaries from one folder.
 */
#include "client/InstallTransaction.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>

#include "platform/PackageLoader.h"
#include "support/TestSupport.h"

namespace korvel {
namespace {

namespace fs = std::filesystem;
using test::ReadFileBytes;
using test::WriteFileBytes;

// Every entry below folder, by relative path, for telling that nothing was left behind.
std::vector<std::string> Listing(const fs::path& folder) {
    // Folders are listed too, so a leftover empty folder, temporary file or journal shows up as a
    // difference.
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        names.push_back(entry.path().lexically_relative(folder).string());
    }
    // Sorted so that comparisons do not depend on the directory iteration order.
    std::sort(names.begin(), names.end());
    return names;
}

// Each test starts in a fresh temporary folder holding help/toc.xml and help/toc.htm under app,
// and guide.bpl under mods, all with "old" contents.
class InstallTransactionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(app_ / "help");
        fs::create_directories(mods_);
        WriteFileBytes(app_ / "help/toc.xml", "old toc");
        WriteFileBytes(app_ / "help/toc.htm", "old htm");
        WriteFileBytes(mods_ / "guide.bpl", "old guide");
    }

    // The functions under test take targets as strings.
    std::string Target(const fs::path& path) const { return path.string(); }

    // dir_ must be declared before the paths below, because members are initialised in declaration
    // order and those paths are built from it.
    test::TempDir dir_;
    fs::path app_ = dir_ / "app";
    fs::path mods_ = dir_ / "mods";
    fs::path journal_ = app_ / "KorvelUpdater.journal";
};

TEST_F(InstallTransactionTest, ACommitPutsEveryStagedFileInPlaceAndLeavesNothingElse) {
    // The expected mode 0744 after commit depends on this added exec bit, which shows the
    // replacement keeps the old file's mode.
    fs::permissions(mods_ / "guide.bpl", fs::perms::owner_exec, fs::perm_options::add);
    // The module belongs to the user who runs the host; an administrator's update leaves it theirs.
    const bool root = ::geteuid() == 0;
    // Only root may hand a file to another user. The owner 4321 must survive the commit, which
    // checks that ownership is copied from the old file.
    if (root) {
        ASSERT_EQ(::chown((mods_ / "guide.bpl").c_str(), 4321, 4321), 0);
    }
    // banner.gif has no earlier file whose mode could be copied, so under umask 022 it must come
    // out as 0644. The old umask is restored once the checks no longer depend on it.
    const mode_t umask = ::umask(022);
    // Taken before staging so the final listing can show that only banner.gif was added, with no
    // temporary files or journal left behind.
    const auto before = Listing(dir_.path());
    {
        // The inner scope makes the transaction's destructor run before the contents are checked.
        InstallTransaction group(journal_);
        group.StageItem(Target(mods_ / "guide.bpl"), "new guide", "guide.bpl");
        group.StageAddFile(Target(app_ / "help/toc.xml"), "new toc", "toc.xml");
        group.StageAddFile(Target(app_ / "help/banner.gif"), "new banner", "banner.gif");
        // Staged is not installed.
        EXPECT_EQ(ReadFileBytes(mods_ / "guide.bpl"), "old guide");
        EXPECT_FALSE(fs::exists(app_ / "help/banner.gif"));
        // An empty list of failures means every staged file was put in place.
        EXPECT_EQ(group.Commit(), std::vector<CommitFailure>{});
    }
    EXPECT_EQ(ReadFileBytes(mods_ / "guide.bpl"), "new guide");
    EXPECT_EQ(ReadFileBytes(app_ / "help/toc.xml"), "new toc");
    EXPECT_EQ(ReadFileBytes(app_ / "help/banner.gif"), "new banner");
    ::umask(umask);
    struct stat guide {};
    ASSERT_EQ(::stat((mods_ / "guide.bpl").c_str(), &guide), 0);
    // The mask 07777 also covers the setuid, setgid and sticky bits, so none of them may appear.
    EXPECT_EQ(guide.st_mode & 07777, 0744u);
    if (root) {
        EXPECT_EQ(guide.st_uid, 4321u);
        EXPECT_EQ(guide.st_gid, 4321u);
    }
    EXPECT_EQ(fs::status(app_ / "help/banner.gif").permissions(), static_cast<fs::perms>(0644));
    auto expected = before;
    expected.push_back("app/help/banner.gif");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Listing(dir_.path()), expected);
}

TEST_F(InstallTransactionTest, AnItemWaitsForItsAddFiles) {
    {
        InstallTransaction group(journal_);
        group.StageItem(Target(mods_ / "guide.bpl"), "new guide", "guide.bpl");
        group.StageAddFile(Target(app_ / "help/toc.xml"), "new toc", "toc.xml");
        group.StageAddFile(Target(app_ / "help/toc.htm"), "new htm", "toc.htm");
        // Between staging and commit the add-file's target has become a folder with something in it.
        fs::remove(app_ / "help/toc.xml");
        fs::create_directories(app_ / "help/toc.xml/inside");
        auto failures = group.Commit();
        // The failed add-file is reported first, then the item it held back. toc.htm is an
        // add-file that did not fail, so it is still installed.
        ASSERT_EQ(failures.size(), 2u);
        EXPECT_EQ(failures[0].label, "toc.xml");
        EXPECT_EQ(failures[1].label, "guide.bpl");
        EXPECT_EQ(failures[1].reason, kItemHeldBack);
    }
    EXPECT_EQ(ReadFileBytes(mods_ / "guide.bpl"), "old guide");
    EXPECT_EQ(ReadFileBytes(app_ / "help/toc.htm"), "new htm");
    // Neither the held-back item's temporary file nor the failed add-file's is left in the
    // listing.
    EXPECT_EQ(Listing(dir_.path()),
              (std::vector<std::string>{"app", "app/help", "app/help/toc.htm", "app/help/toc.xml",
                                        "app/help/toc.xml/inside", "mods", "mods/guide.bpl"}));
}

TEST_F(InstallTransactionTest, WhatIsNotCommittedIsRemoved) {
    const auto before = Listing(dir_.path());
    {
        InstallTransaction group(journal_);
        group.StageItem(Target(mods_ / "guide.bpl"), "new guide", "guide.bpl");
        group.StageAddFile(Target(app_ / "help/toc.xml"), "new toc", "toc.xml");
        // DiscardItem returns the item's label and drops its staged bytes, so only the add-file
        // remains staged.
        EXPECT_EQ(group.DiscardItem(), "guide.bpl");
        EXPECT_FALSE(group.HasItem());
        // A target that cannot be written is refused while staging; nothing of it stays.
        fs::permissions(app_ / "help/toc.htm", fs::perms::owner_write, fs::perm_options::remove);
        EXPECT_THROW(group.StageAddFile(Target(app_ / "help/toc.htm"), "new htm", "toc.htm"),
                     std::system_error);
        // A target whose folder does not exist is refused as well.
        EXPECT_THROW(group.StageAddFile(Target(app_ / "nofolder/x"), "x", "x"), std::system_error);
        // Bytes that their check refuses while they are written are not staged either.
        bool checked = false;
        // The check passed as the fourth argument runs while the bytes are written. Its exception
        // propagates to the caller, and the half-staged item is dropped.
        EXPECT_THROW(group.StageItem(Target(mods_ / "guide.bpl"), "bad guide", "guide.bpl",
                                     [&] {
                                         checked = true;
                                         throw std::runtime_error("refused");
                                     }),
                     std::runtime_error);
        EXPECT_TRUE(checked);
        EXPECT_FALSE(group.HasItem());
    }
    // The toc.xml add-file was staged but never committed, so its temporary file is gone and the
    // old contents remain.
    EXPECT_EQ(Listing(dir_.path()), before);
    EXPECT_EQ(ReadFileBytes(app_ / "help/toc.xml"), "old toc");
    EXPECT_EQ(ReadFileBytes(mods_ / "guide.bpl"), "old guide");
}

// A package that this process has loaded stays in use: a group that would replace it fails there as for any
// other file that cannot be replaced, and the file on disk stays the copy that runs.
TEST_F(InstallTransactionTest, ALoadedPackageIsNotReplaced) {
    const fs::path package = app_ / "dbupgrade.bpl";
    // The build supplies KORVEL_DBUPGRADE_PACKAGE as a loadable package to copy.
    fs::copy_file(KORVEL_DBUPGRADE_PACKAGE, package);
    const std::string loaded = ReadFileBytes(package);
    {
        // Staged before the package was loaded, committed after.
        InstallTransaction group(journal_);
        group.StageItem(Target(mods_ / "guide.bpl"), "new guide", "guide.bpl");
        group.StageAddFile(Target(app_ / "help/toc.xml"), "new toc", "toc.xml");
        group.StageAddFile(Target(package), "new package", "dbupgrade.bpl");
        // The package is loaded after the group was staged, so the refusal must come at commit
        // time, not during staging.
        platform::Package::Load(package.string());
        const auto before = Listing(dir_.path());

        // Staged after it was loaded: refused at once, nothing written.
        InstallTransaction later(journal_);
        try {
            later.StageItem(Target(package), "newer package", "dbupgrade.bpl");
            ADD_FAILURE() << "staged";
        } catch (const std::system_error& e) {
            // The refusal carries errc::text_file_busy and names the package path in its message.
            EXPECT_EQ(e.code(), std::errc::text_file_busy);
            EXPECT_NE(std::string(e.what()).find(package.string()), std::string::npos) << e.what();
        }
        EXPECT_FALSE(later.HasItem());
        EXPECT_EQ(Listing(dir_.path()), before);

        // The package add-file fails and holds back the item, while the other add-file, toc.xml,
        // is still committed.
        auto failures = group.Commit();
        ASSERT_EQ(failures.size(), 2u);
        EXPECT_EQ(failures[0].label, "dbupgrade.bpl");
        EXPECT_NE(failures[0].reason.find("loaded by this program"), std::string::npos) << failures[0].reason;
        EXPECT_EQ(failures[1], (CommitFailure{"guide.bpl", std::string(kItemHeldBack)}));
    }
    // The bytes on disk are still those of the loaded copy.
    EXPECT_EQ(ReadFileBytes(package), loaded);
    EXPECT_EQ(ReadFileBytes(app_ / "help/toc.xml"), "new toc");
    EXPECT_EQ(ReadFileBytes(mods_ / "guide.bpl"), "old guide");
    EXPECT_EQ(Listing(dir_.path()),
              (std::vector<std::string>{"app", "app/dbupgrade.bpl", "app/help", "app/help/toc.htm",
                                        "app/help/toc.xml", "mods", "mods/guide.bpl"}));
}

// A journal as a commit of several files leaves it when the process dies between its renames.
class RecoveryTest : public InstallTransactionTest {
  protected:
    // Builds the temporary name the same way staging does: the target, a six-character random
    // part, then ".korvel-tmp". Recovery accepts only a temporary file of this form that belongs
    // to the entry's own target.
    fs::path Staged(const fs::path& target, const std::string& bytes, const std::string& random = "a1B2c3") {
        fs::path temp = target.string() + "." + random + ".korvel-tmp";
        WriteFileBytes(temp, bytes);
        return temp;
    }
    // The journal format is a header line, then one tab-separated line per rename: role, temporary
    // file, target. Here "A" marks an add-file and "I" the item.
    void WriteJournal(const std::vector<std::array<std::string, 3>>& entries) {
        std::string text = "korvel-update journal 1\n";
        for (const auto& [role, temp, target] : entries) {
            text += role + "\t" + temp + "\t" + target + "\n";
        }
        WriteFileBytes(journal_, text);
    }
};

// The first entry's temporary file no longer exists because its rename already happened. Recovery
// treats that entry as done and leaves it out of completed, which lists only the renames it made
// itself, in journal order.
TEST_F(RecoveryTest, TheRenamesThatWereLeftAreMade) {
    // The first add-file was renamed before the process died; the second and the item were not.
    WriteFileBytes(app_ / "help/toc.xml", "new toc");
    const fs::path htm = Staged(app_ / "help/toc.htm", "new htm");
    const fs::path guide = Staged(mods_ / "guide.bpl", "new guide");
    WriteJournal({{"A", (app_ / "help/toc.xml.zzzzzz.korvel-tmp").string(), Target(app_ / "help/toc.xml")},
                  {"A", htm.string(), Target(app_ / "help/toc.htm")},
                  {"I", guide.string(), Target(mods_ / "guide.bpl")}});

    Recovery recovery = RecoverInterruptedCommit(journal_);
    EXPECT_EQ(recovery.completed,
              (std::vector<std::string>{Target(app_ / "help/toc.htm"), Target(mods_ / "guide.bpl")}));
    EXPECT_EQ(recovery.problems, std::vector<std::string>{});
    EXPECT_EQ(ReadFileBytes(app_ / "help/toc.xml"), "new toc");
    EXPECT_EQ(ReadFileBytes(app_ / "help/toc.htm"), "new htm");
    EXPECT_EQ(ReadFileBytes(mods_ / "guide.bpl"), "new guide");
    // Once its renames are made, the journal is removed, so a later recovery finds nothing.
    EXPECT_FALSE(fs::exists(journal_));
    EXPECT_EQ(Listing(dir_.path()), (std::vector<std::string>{"app", "app/help", "app/help/toc.htm",
                                                              "app/help/toc.xml", "mods", "mods/guide.bpl"}));

    // Nothing left to do: a second recovery changes nothing.
    EXPECT_EQ(RecoverInterruptedCommit(journal_).completed, std::vector<std::string>{});
}

// A non-empty folder now sits at the add-file's target, so that rename cannot be made, and the
// item listed after it is held back as well.
TEST_F(RecoveryTest, AnItemWhoseAddFileCannotBeCompletedStaysOld) {
    const fs::path xml = Staged(app_ / "help/toc.xml", "new toc");
    const fs::path guide = Staged(mods_ / "guide.bpl", "new guide");
    WriteJournal({{"A", xml.string(), Target(app_ / "help/toc.xml")},
                  {"I", guide.string(), Target(mods_ / "guide.bpl")}});
    fs::remove(app_ / "help/toc.xml");
    fs::create_directories(app_ / "help/toc.xml/inside");

    Recovery recovery = RecoverInterruptedCommit(journal_);
    EXPECT_EQ(recovery.completed, std::vector<std::string>{});
    ASSERT_EQ(recovery.problems.size(), 2u);
    // Each problem reads as the target, then ": ", then the reason.
    EXPECT_EQ(recovery.problems[1], Target(mods_ / "guide.bpl") + ": " + std::string(kItemHeldBack));
    EXPECT_EQ(ReadFileBytes(mods_ / "guide.bpl"), "old guide");
    // Both temporary files and the journal are removed even though nothing was installed.
    EXPECT_FALSE(fs::exists(xml));
    EXPECT_FALSE(fs::exists(guide));
    EXPECT_FALSE(fs::exists(journal_));
}

// Each malformed journal is rejected as a whole: one problem is reported, the journal is deleted,
// and no rename from it is made. In particular, the unrelated file secret is never moved onto
// guide.bpl.
TEST_F(RecoveryTest, AJournalThatIsNotOursIsRemovedWithoutActingOnIt) {
    const fs::path secret = dir_ / "secret";
    WriteFileBytes(secret, "secret");
    const fs::path guide = Staged(mods_ / "guide.bpl", "new guide");
    struct Case {
        const char* what;
        std::string text;
    };
    const Case cases[] = {
        {"empty", ""},
        {"another header", "journal 2\nI\t" + guide.string() + "\t" + Target(mods_ / "guide.bpl") + "\n"},
        {"a file that is no temporary of its target",
         "korvel-update journal 1\nI\t" + secret.string() + "\t" + Target(mods_ / "guide.bpl") + "\n"},
        {"a temporary of another target",
         "korvel-update journal 1\nI\t" + guide.string() + "\t" + Target(app_ / "help/toc.xml") + "\n"},
        {"an unknown role",
         "korvel-update journal 1\nX\t" + guide.string() + "\t" + Target(mods_ / "guide.bpl") + "\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFileBytes(journal_, c.text);
        Recovery recovery = RecoverInterruptedCommit(journal_);
        EXPECT_EQ(recovery.completed, std::vector<std::string>{});
        EXPECT_EQ(recovery.problems.size(), 1u);
        EXPECT_FALSE(fs::exists(journal_));
        EXPECT_EQ(ReadFileBytes(mods_ / "guide.bpl"), "old guide");
        EXPECT_EQ(ReadFileBytes(app_ / "help/toc.xml"), "old toc");
        EXPECT_EQ(ReadFileBytes(secret), "secret");
    }
    // No journal at all: nothing to do.
    EXPECT_EQ(RecoverInterruptedCommit(journal_).problems, std::vector<std::string>{});
}

// Recovery applies the same rule as Commit: the loaded package keeps its bytes, and the staged
// replacement is deleted instead of being renamed.
TEST_F(RecoveryTest, ALoadedPackageIsNotReplacedEither) {
    const fs::path package = app_ / "dbupgrade.bpl";
    fs::copy_file(KORVEL_DBUPGRADE_PACKAGE, package);
    platform::Package::Load(package.string());
    const std::string loaded = ReadFileBytes(package);
    const fs::path staged = Staged(package, "new package");
    WriteJournal({{"I", staged.string(), Target(package)}});

    Recovery recovery = RecoverInterruptedCommit(journal_);
    EXPECT_EQ(recovery.completed, std::vector<std::string>{});
    ASSERT_EQ(recovery.problems.size(), 1u);
    EXPECT_NE(recovery.problems[0].find("loaded by this program"), std::string::npos) << recovery.problems[0];
    EXPECT_EQ(ReadFileBytes(package), loaded);
    EXPECT_FALSE(fs::exists(staged));
    EXPECT_FALSE(fs::exists(journal_));
}

TEST(RemoveLeftoverTemporaryFilesTest, OnlyTheUpdatersOwnTemporaryFiles) {
    test::TempDir dir;
    // Only these two count as the updater's temporary files, since each has a name, a
    // six-character part and the ".korvel-tmp" suffix.
    for (const char* name : {"corelib.bpl.Ab12Cd.korvel-tmp", "KorvelUpdater.ini.123456.korvel-tmp"}) {
        WriteFileBytes(dir / name, "half written");
    }
    // A bare ".korvel-tmp" and a name with the suffix in the middle do not match that form, so
    // they are kept.
    for (const char* name : {"corelib.bpl", "corelib.bpl.backup", "notes.korvel-tmp.txt", ".korvel-tmp"}) {
        WriteFileBytes(dir / name, "kept");
    }
    // A folder and a symbolic link with a matching name are kept too, as is a matching file one
    // folder down, since only the given folder itself is scanned.
    fs::create_directory(dir / "folder.korvel-tmp");
    fs::create_symlink(dir / "corelib.bpl", dir / "link.korvel-tmp");
    fs::create_directory(dir / "sub");
    WriteFileBytes(dir / "sub/deeper.bpl.aaaaaa.korvel-tmp", "not this folder");

    // The return value counts the files removed.
    EXPECT_EQ(RemoveLeftoverTemporaryFiles(dir.path()), 2u);
    EXPECT_EQ(Listing(dir.path()),
              (std::vector<std::string>{".korvel-tmp", "corelib.bpl", "corelib.bpl.backup",
                                        "folder.korvel-tmp", "link.korvel-tmp", "notes.korvel-tmp.txt", "sub",
                                        "sub/deeper.bpl.aaaaaa.korvel-tmp"}));
    // A folder that does not exist yields zero rather than an error.
    EXPECT_EQ(RemoveLeftoverTemporaryFiles(dir / "missing"), 0u);
}

}  // namespace
}  // namespace korvel
