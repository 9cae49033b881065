// korvel-update as a program: its output, its exit statuses and the files it writes, checked from outside.

#include "cli/CommandLine.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "cli/ProgramRun.h"
#include "support/TestSupport.h"

namespace korvel {
namespace {

namespace fs = std::filesystem;
using test::ReadFileBytes;
using test::TempDir;
using test::WriteFileBytes;

using Outcome = test::ProgramOutcome;
using test::Describe;
using test::RunProgram;

// One line per file, in the order given: the version resource's FileVersion, "0.0.0.0" for a missing file,
// nothing for a file without a version.
TEST(CommandLineTest, VersionPrintsEachFilesVersionStringOnALineOfItsOwn) {
    TempDir dir;
    WriteFileBytes(dir / "notes.txt", "not a program file\n");
    const fs::path pe = test::SourceDir() / "tests" / "fixtures" / "pe";
    const struct {
        fs::path file;
        std::string version;
    } cases[] = {
        {test::SourceDir() / "demo" / "fixtures" / "new" / "arbis.exe", "3.2.0.0"},
        {pe / "plain.dll", "2.1.0.7"},
        {dir / "missing.bpl", "0.0.0.0"},
        {pe / "noversion.dll", ""},
        {pe / "noresource.dll", ""},
        {dir / "notes.txt", ""},
        {test::SourceDir() / "demo" / "fixtures" / "old" / "arbis.exe", "3.1.0.9"},
    };
    std::vector<std::string> arguments = {"version"};
    std::string expected;
    for (const auto& c : cases) {
        arguments.push_back(c.file.string());
        expected += c.version + "\n";
    }
    const Outcome outcome = RunProgram(arguments);
    EXPECT_EQ(outcome.status, cli::kExitOk) << outcome.err;
    EXPECT_EQ(outcome.out, expected);
    EXPECT_EQ(outcome.err, "");
}

TEST(CommandLineTest, HelpOnEveryLevelExitsZeroAndNamesTheOptionsOfThatLevel) {
    const struct {
        std::vector<std::string> arguments;
        std::vector<std::string> mentions;
    } cases[] = {
        {{"--help"}, {"version", "check", "update", "publish", "manifest", "keygen"}},
        {{"-h"}, {"version", "keygen"}},
        {{"--help-all"}, {"--yes", "--host", "--secret-key", "--app-dir"}},
        {{"version", "--help"}, {"FILE"}},
        {{"check", "--help"}, {"--app-dir", "--base-url"}},
        {{"update", "--help"}, {"--yes", "--no", "--app-dir", "--base-url"}},
        {{"publish", "--help"},
         {"--host", "--user", "--dir", "--port", "--passive", "--active", "--tls", "KORVEL_FTP_PASSWORD",
          "KORVEL_SIGNING_KEY_PASSWORD"}},
        {{"manifest", "--help"}, {"--app-dir", "--base-url"}},
        {{"keygen", "--help"}, {"--secret-key", "--public-key", "--without-password"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Describe(c.arguments));
        const Outcome outcome = RunProgram(c.arguments);
        EXPECT_EQ(outcome.status, cli::kExitOk);
        EXPECT_EQ(outcome.err, "");
        EXPECT_NE(outcome.out.find("Usage"), std::string::npos) << outcome.out;
        for (const auto& mention : c.mentions) {
            EXPECT_NE(outcome.out.find(mention), std::string::npos) << mention << " missing from\n"
                                                                    << outcome.out;
        }
    }
}

TEST(CommandLineTest, WrongCommandLineExitsTwoWithTheErrorOnStandardError) {
    const struct {
        std::vector<std::string> arguments;
        std::string error;  // a piece of what standard error must say
    } cases[] = {
        {{}, "a command is required"},
        {{"--bogus"}, "--bogus"},
        {{"download"}, "download"},
        {{"update", "--bogus"}, "--bogus"},
        {{"update", "--yes", "--no"}, "excludes"},
        {{"publish", "--passive", "--active"}, "excludes"},
        {{"publish", "--port", "dvadeset"}, "dvadeset"},
        {{"version"}, "FILE"},
        {{"check", "--app-dir", "/nonexistent/korvel"}, "/nonexistent/korvel"},
        {{"keygen", "--secret-key"}, "--secret-key"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Describe(c.arguments));
        const Outcome outcome = RunProgram(c.arguments);
        EXPECT_EQ(outcome.status, cli::kExitUsage);
        EXPECT_EQ(outcome.out, "");
        EXPECT_NE(outcome.err.find(c.error), std::string::npos) << outcome.err;
    }
}

// keygen -W: a key pair in the minisign format that the minisign tool signs and verifies with, the public key
// printed for the build, the secret key its owner's alone; a second keygen never overwrites it.
// A base URL given as an option stands even when the environment's is unusable: the run gets as far as
// the server (here nobody listens) instead of stopping at the default it was told not to use.
TEST(CommandLineTest, BaseUrlOptionWinsOverABadDefaultFromTheEnvironment) {
    TempDir dir;
    const std::string url = "http://127.0.0.1:" + std::to_string(test::FreePort()) + "/rivurure/";
    for (const std::vector<std::string>& command : {std::vector<std::string>{"check"}, {"update", "--yes"}}) {
        std::vector<std::string> arguments = command;
        arguments.insert(arguments.end(), {"--app-dir", dir.path().string(), "--base-url", url});
        SCOPED_TRACE(Describe(arguments));
        const Outcome outcome =
            RunProgram(arguments, {{"KORVEL_UPDATE_BASE_URL", "http://host-without-folder"}});
        EXPECT_EQ(outcome.status, cli::kExitFailed) << outcome.out << outcome.err;
        EXPECT_NE((outcome.out + outcome.err).find("Nije moguće ostvariti internet konekciju."),
                  std::string::npos)
            << outcome.out << outcome.err;
    }
}

TEST(CommandLineTest, KeygenWritesAKeyPairThatTheMinisignToolAccepts) {
    TempDir dir;
    const fs::path secretKey = dir / "keys" / "minisign.key";
    const fs::path publicKey = dir / "KorvelUpdater.pub";
    const Outcome outcome =
        RunProgram({"keygen", "-W", "--secret-key", secretKey.string(), "--public-key", publicKey.string()});
    ASSERT_EQ(outcome.status, cli::kExitOk) << outcome.err;

    const std::string publicText = ReadFileBytes(publicKey);
    const auto lineEnd = publicText.find('\n');
    ASSERT_NE(lineEnd, std::string::npos);
    const std::string keyLine =
        publicText.substr(lineEnd + 1, publicText.find('\n', lineEnd + 1) - lineEnd - 1);
    EXPECT_EQ(outcome.out, keyLine + "\n");
    EXPECT_NE(outcome.err.find("-DKORVEL_TRUSTED_PUBLIC_KEY=" + keyLine), std::string::npos) << outcome.err;
    const fs::perms secretPerms = fs::status(secretKey).permissions();
    EXPECT_EQ(secretPerms & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);

    const fs::path data = dir / "corelib.bpl";
    WriteFileBytes(data, test::ProgramLikeData(5000));
    std::string output;
    ASSERT_EQ(test::RunCommand({"minisign", "-S", "-s", secretKey.string(), "-m", data.string()}, &output), 0)
        << output;
    EXPECT_EQ(test::RunCommand({"minisign", "-V", "-p", publicKey.string(), "-m", data.string()}, &output), 0)
        << output;
    EXPECT_NE(output.find("Signature and comment signature verified"), std::string::npos) << output;
    // The key line alone, as the build takes it, names the same key.
    EXPECT_EQ(test::RunCommand({"minisign", "-V", "-P", keyLine, "-m", data.string()}, &output), 0) << output;

    const std::string secretText = ReadFileBytes(secretKey);
    const Outcome again = RunProgram(
        {"keygen", "-W", "--secret-key", secretKey.string(), "--public-key", (dir / "other.pub").string()});
    EXPECT_EQ(again.status, cli::kExitFailed);
    EXPECT_NE(again.err.find("korvel-update: "), std::string::npos) << again.err;
    EXPECT_EQ(ReadFileBytes(secretKey), secretText);
    EXPECT_EQ(ReadFileBytes(publicKey), publicText);
}

}  // namespace
}  // namespace korvel
