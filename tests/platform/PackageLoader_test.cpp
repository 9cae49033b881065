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
        {(dir_ / "missing.bpl").string(), "No such file or directory"},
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
