#include "platform/PackageLoader.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/TestSupport.h"

namespace korvel::platform {
namespace {

namespace fs = std::filesystem;
using test::ReadFileBytes;
using test::TempDir;

// The packages write their marks into the file that KORVEL_DBUPGRADE_MARK names.
class PackageLoaderTest : public ::testing::Test {
  protected:
    std::string Mark() const { return fs::exists(mark_) ? ReadFileBytes(mark_) : std::string(); }

    TempDir dir_;
    std::string mark_ = (dir_ / "mark").string();
    test::ScopedEnv env_{"KORVEL_DBUPGRADE_MARK", &mark_};
};

TEST_F(PackageLoaderTest, LoadsThePackageOnceAndCallsItsExecute) {
    Package package = Package::Load(KORVEL_DBUPGRADE_PACKAGE);
    Package::Procedure execute = package.Find("Execute");
    ASSERT_NE(execute, nullptr);
    execute();
    // A second load of the same file is the package already in the process: its initialisation ran once.
    Package again = Package::Load(KORVEL_DBUPGRADE_PACKAGE);
    ASSERT_EQ(again.Find("Execute"), execute);
    execute();
    EXPECT_EQ(Mark(), "Execute loads=1\nExecute loads=1\n");
}

TEST_F(PackageLoaderTest, FindsOnlyThePackagesOwnExportsByExactName) {
    Package package = Package::Load(KORVEL_DBUPGRADE_PACKAGE);
    EXPECT_EQ(package.Find("execute"), nullptr);
    EXPECT_EQ(package.Find("Execute "), nullptr);
    // The C library that the package depends on exports this; it is no procedure of the package.
    EXPECT_EQ(package.Find("getenv"), nullptr);
    EXPECT_EQ(Mark(), "");
}

TEST_F(PackageLoaderTest, APackageWithoutExecuteLoadsAndOffersNothing) {
    Package package = Package::Load(KORVEL_DBUPGRADE_NOEXECUTE);
    EXPECT_EQ(Mark(), "loaded without Execute\n");
    EXPECT_EQ(package.Find("Execute"), nullptr);
}

TEST_F(PackageLoaderTest, FailuresCarryTheLoadersMessage) {
    std::string notALibrary = (dir_ / "dbupgrade.bpl").string();
    test::WriteFileBytes(notALibrary, "this is no library");
    struct Case {
        std::string path;
        std::string message;
    };
    const Case cases[] = {
#ifdef _WIN32
        // The system's message is in the system's language: the path and the message after it.
        {(dir_ / "missing.bpl").string(), (dir_ / "missing.bpl").string() + ": "},
#else
        {(dir_ / "missing.bpl").string(), "No such file or directory"},
#endif
        {notALibrary, notALibrary},
        {dir_.path().string(), dir_.path().string()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        try {
            Package::Load(c.path);
            ADD_FAILURE() << "loaded";
        } catch (const PackageError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

TEST_F(PackageLoaderTest, ALoadedPackageIsInUseUnderEveryNameOfItsFile) {
    // A copy of its own: no other test of this process has loaded it.
    const fs::path app = dir_ / "app";
    fs::create_directory(app);
    const fs::path package = app / "dbupgrade.bpl";
    fs::copy_file(KORVEL_DBUPGRADE_PACKAGE, package);
    fs::copy_file(KORVEL_DBUPGRADE_PACKAGE, dir_ / "copy.bpl");
    fs::create_hard_link(package, dir_ / "hardlink.bpl");
#ifndef _WIN32
    // Symbolic links on Windows need a privilege that users lack.
    fs::create_symlink(package, dir_ / "symlink.bpl");
    fs::create_directory_symlink(app, dir_ / "linked-app");
#endif
    EXPECT_FALSE(PackageInUse(package));

    Package::Load(package.string());
    struct Case {
        fs::path path;
        bool inUse;
    };
    const Case cases[] = {
        {package, true},
        {app / "." / "dbupgrade.bpl", true},
        {dir_ / "hardlink.bpl", true},
#ifdef _WIN32
        // Windows folders do not tell names apart by case: this is the loaded file.
        {app / "DBUPGRADE.BPL", true},
#else
        {dir_ / "symlink.bpl", true},
        {dir_ / "linked-app" / "dbupgrade.bpl", true},
        {app / "DBUPGRADE.BPL", false},
#endif
        {dir_ / "copy.bpl", false},
        {app / "missing.bpl", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(PackageInUse(c.path), c.inUse);
    }
    // A package that failed to load is not in the process.
    test::WriteFileBytes(dir_ / "broken.bpl", "no library");
    EXPECT_THROW(Package::Load((dir_ / "broken.bpl").string()), PackageError);
    EXPECT_FALSE(PackageInUse(dir_ / "broken.bpl"));
}

TEST_F(PackageLoaderTest, AFileReplacedUnderALoadedPathIsNotLoaded) {
    const fs::path package = dir_ / "dbupgrade.bpl";
    fs::copy_file(KORVEL_DBUPGRADE_PACKAGE, package);
    Package first = Package::Load(package.string());
    ASSERT_NE(first.Find("Execute"), nullptr);

    // Renamed over it behind the loader's back: the path answers the first copy, which exports Execute,
    // though the file there now has none. That is why the path stays in use.
    fs::copy_file(KORVEL_DBUPGRADE_NOEXECUTE, dir_ / "new.bpl");
#ifdef _WIN32
    // Windows itself refuses to replace the file of a loaded package.
    EXPECT_THROW(fs::rename(dir_ / "new.bpl", package), fs::filesystem_error);
#else
    fs::rename(dir_ / "new.bpl", package);
#endif
    EXPECT_TRUE(PackageInUse(package));
    Package again = Package::Load(package.string());
    EXPECT_EQ(again.Find("Execute"), first.Find("Execute"));
    EXPECT_EQ(Mark(), "");
}

TEST_F(PackageLoaderTest, RefusesABareNameEvenWhenTheCurrentFolderHoldsThePackage) {
    fs::copy_file(KORVEL_DBUPGRADE_PACKAGE, dir_ / "dbupgrade.bpl");
    auto previous = fs::current_path();
    fs::current_path(dir_.path());
    EXPECT_THROW(Package::Load("dbupgrade.bpl"), PackageError);
    EXPECT_THROW(Package::Load("./dbupgrade.bpl"), PackageError);
    fs::current_path(previous);
}

}  // namespace
}  // namespace korvel::platform
