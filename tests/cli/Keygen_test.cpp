// korvel-update keygen from outside: the folders it makes and leaves alone, and the password it asks for on a
// real (pseudo-)terminal.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli/CommandLine.h"
#include "cli/ProgramRun.h"
#include "signing/Minisign.h"
#include "support/TestSupport.h"

namespace korvel {
namespace {

namespace fs = std::filesystem;
using test::ReadFileBytes;
using test::RunProgram;
using test::TempDir;

unsigned Mode(const fs::path& path) {
    struct stat status {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
}

// A folder made for the key is its owner's alone; a folder that was there keeps its mode, shared or not; a
// key that exists is refused before any folder is made or changed.
TEST(KeygenTest, MakesMissingFoldersPrivateAndLeavesExistingOnesAlone) {
    TempDir dir;
    const fs::path shared = dir / "shared";
    fs::create_directories(shared);
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    const fs::path open = dir / "open";
    fs::create_directories(open);
    ASSERT_EQ(::chmod(open.c_str(), 0755), 0);

    auto keygen = [](const fs::path& secret, const fs::path& publicKey) {
        return RunProgram(
            {"keygen", "-W", "--secret-key", secret.string(), "--public-key", publicKey.string()});
    };
    for (const fs::path& folder : {shared, open}) {
        const auto outcome = keygen(folder / "minisign.key", dir / (folder.filename().string() + ".pub"));
        EXPECT_EQ(outcome.status, cli::kExitOk) << outcome.err;
        EXPECT_EQ(Mode(folder), folder == shared ? 01777u : 0755u);
        EXPECT_EQ(Mode(folder / "minisign.key") & 077u, 0u);
    }

    const auto nested = keygen(dir / "novi" / "kljucevi" / "minisign.key", dir / "nested.pub");
    EXPECT_EQ(nested.status, cli::kExitOk) << nested.err;
    EXPECT_EQ(Mode(dir / "novi"), 0700u);
    EXPECT_EQ(Mode(dir / "novi" / "kljucevi"), 0700u);

    const std::string key = ReadFileBytes(shared / "minisign.key");
    const auto again = keygen(shared / "minisign.key", dir / "nema" / "drugi.pub");
    EXPECT_EQ(again.status, cli::kExitFailed);
    EXPECT_NE(again.err.find("already exists"), std::string::npos) << again.err;
    EXPECT_EQ(ReadFileBytes(shared / "minisign.key"), key);
    EXPECT_EQ(Mode(shared), 01777u);
    const auto publicExists = keygen(dir / "treci" / "minisign.key", dir / "open.pub");
    EXPECT_EQ(publicExists.status, cli::kExitFailed);
    EXPECT_FALSE(fs::exists(dir / "treci"));
}

// The password typed at a terminal: an empty one is asked again once, and an empty answer then stores the
// key without a password and says so.
TEST(KeygenTest, EmptyPasswordIsAskedAgainOnceAndThenStoresTheKeyWithoutOne) {
    const test::ScopedEnv noPassword("KORVEL_SIGNING_KEY_PASSWORD", nullptr);
    const struct {
        const char* what;
        const char* answers;  // JSON, one typed line each
        int status;
        bool encrypted;
        std::vector<std::string> shown;     // pieces of what the terminal showed
        std::vector<std::string> notShown;  // and pieces it must not have shown
    } cases[] = {
        {"empty twice",
         R"(["", ""])",
         cli::kExitOk,
         false,
         {"Lozinka novog ključa: ", "Lozinka je prazna.", "Ključ je sačuvan bez lozinke."},
         {"Ponovite lozinku"}},
        {"empty, then a password",
         R"(["", "tajna", "tajna"])",
         cli::kExitOk,
         true,
         {"Lozinka je prazna.", "Ponovite lozinku: "},
         {"sačuvan bez lozinke", "tajna"}},
        {"two different passwords",
         R"(["tajna", "druga"])",
         cli::kExitFailed,
         false,
         {"Ponovite lozinku: ", "the two passwords differ"},
         {"Lozinka je prazna.", "tajna"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const fs::path secret = dir / "minisign.key";
        std::string shown;
        const int status = test::RunCommand(
            {"/usr/bin/python3", (test::SourceDir() / "tests" / "cli" / "terminal_session.py").string(),
             c.answers, KORVEL_CLI_PATH, "keygen", "--secret-key", secret.string(), "--public-key",
             (dir / "minisign.pub").string()},
            &shown, {}, {{"HOME", dir.path().string()}});
        EXPECT_EQ(status, c.status) << shown;
        for (const auto& piece : c.shown) {
            EXPECT_NE(shown.find(piece), std::string::npos) << piece << " missing from\n" << shown;
        }
        for (const auto& piece : c.notShown) {
            EXPECT_EQ(shown.find(piece), std::string::npos) << piece << " shown in\n" << shown;
        }
        if (c.status == cli::kExitOk) {
            EXPECT_EQ(signing::SecretKeyIsEncrypted(ReadFileBytes(secret)), c.encrypted);
        } else {
            EXPECT_FALSE(fs::exists(secret));
        }
    }
}

}  // namespace
}  // namespace korvel
