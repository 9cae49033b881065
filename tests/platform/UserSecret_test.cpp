/*
 * Checks ProtectForUser and UnprotectForUser. Sealing gives one line of text that does not show
 * the secret and opens back to the same bytes. On POSIX, a 32-byte key is made on the first
 * sealing under XDG_CONFIG_HOME, or under HOME/.config when that is unset, with mode 0600 in a
 * 0700 folder. Altered or malformed text, another user's key or a lost key opens to nullopt, and a
 * damaged key file makes sealing throw and is left as it was. The fixture points both variables at
 * a temporary folder.
 */
#include "platform/UserSecret.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/TestSupport.h"

namespace korvel::platform {
namespace {

namespace fs = std::filesystem;
using test::ReadFileBytes;
using test::ScopedEnv;
using test::TempDir;
using test::WriteFileBytes;

// Every test gets its own configuration folder, so no real user key is ever touched.
class UserSecretTest : public ::testing::Test {
  protected:
    TempDir home;
    // Members are built in the order they are declared, so `config` and `homeText` exist before
    // the ScopedEnv members that take pointers to them.
    std::string config = (home / "config").string();
    std::string homeText = home.path().string();
    ScopedEnv xdg{"XDG_CONFIG_HOME", &config};
    ScopedEnv homeEnv{"HOME", &homeText};
    fs::path keyPath = home / "config" / "korvel-updater" / "user.key";
};

TEST_F(UserSecretTest, SealedTextOpensToTheSameBytesAndHidesThem) {
    const std::vector<std::string> secrets = {
        "",
        "tajna",
        "Lozinka sa razmacima i znakovima: ćčžšđ \"&<>",
        std::string("nul\0inside", 10),
        std::string(5000, 'x'),
    };
    for (const auto& secret : secrets) {
        std::string sealed = ProtectForUser(secret);
        EXPECT_EQ(sealed.find_first_of("\r\n"), std::string::npos);
        // A secret of three bytes or fewer could turn up in the sealed text by chance, so only
        // longer ones are searched for.
        if (secret.size() > 3) {
            EXPECT_EQ(sealed.find(secret), std::string::npos) << "the secret shows in the clear";
        }
        auto opened = UnprotectForUser(sealed);
        ASSERT_TRUE(opened.has_value()) << secret;
        EXPECT_EQ(*opened, secret);
    }
}

#ifndef _WIN32
// The per-user key file is the POSIX side's; Windows seals with the system's data protection (DPAPI), which
// keeps its keys itself.
unsigned Mode(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    // 07777 keeps the setuid, setgid and sticky bits, so any of them being set would fail the
    // exact checks below.
    return st.st_mode & 07777;
}

TEST_F(UserSecretTest, KeyIsCreatedOnFirstUseForTheUserOnly) {
    EXPECT_FALSE(fs::exists(keyPath));
    std::string first = ProtectForUser("a");
    ASSERT_TRUE(fs::exists(keyPath));
    EXPECT_EQ(Mode(keyPath), 0600u);
    EXPECT_EQ(Mode(keyPath.parent_path()), 0700u);
    EXPECT_EQ(fs::file_size(keyPath), 32u);

    // The same key serves later calls; each sealing has its own nonce.
    std::string key = ReadFileBytes(keyPath);
    std::string second = ProtectForUser("a");
    EXPECT_EQ(ReadFileBytes(keyPath), key);
    // The same secret sealed twice must differ, because each sealing draws its own nonce.
    EXPECT_NE(first, second);
    EXPECT_EQ(UnprotectForUser(first), "a");
    EXPECT_EQ(UnprotectForUser(second), "a");
    // Only the key sits in the folder: no temporary file is left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(keyPath.parent_path()), fs::directory_iterator()), 1);
}

TEST_F(UserSecretTest, WithoutXdgTheKeyLivesInHomeConfig) {
    // Destroyed before the fixture's own ScopedEnv, so XDG_CONFIG_HOME is put back in the right
    // order.
    ScopedEnv noXdg("XDG_CONFIG_HOME", nullptr);
    std::string sealed = ProtectForUser("p");
    EXPECT_TRUE(fs::exists(home / ".config" / "korvel-updater" / "user.key"));
    EXPECT_FALSE(fs::exists(keyPath));
    EXPECT_EQ(UnprotectForUser(sealed), "p");
}
#endif

TEST_F(UserSecretTest, TextThatCannotBeOpenedGivesNothing) {
    std::string sealed = ProtectForUser("secret");
    std::string tampered = sealed;
    // Changes the middle character to 'A', or to 'B' if it already was 'A', so it always differs
    // and stays a base64 character.
    tampered[tampered.size() / 2] = tampered[tampered.size() / 2] == 'A' ? 'B' : 'A';

    struct Case {
        const char* what;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"altered", tampered},
        {"cut short", sealed.substr(0, sealed.size() - 8)},
        {"plain password", "secret"},
        {"empty", ""},
        {"not base64", "!!!!****"},
        {"too short for a nonce", "AAAA"},
        {"trailing garbage", sealed + "%"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(UnprotectForUser(c.text), std::nullopt) << c.what;
    }
}

#ifndef _WIN32
TEST_F(UserSecretTest, AnotherUsersOrALostKeyOpensNothing) {
    std::string sealed = ProtectForUser("secret");

    TempDir other;
    std::string otherConfig = other.path().string();
    {
        ScopedEnv otherUser("XDG_CONFIG_HOME", &otherConfig);
        // A different configuration folder stands for another user, with no key of its own.
        EXPECT_EQ(UnprotectForUser(sealed), std::nullopt);
        // Opening never creates a key.
        EXPECT_FALSE(fs::exists(other / "korvel-updater" / "user.key"));
        std::string theirs = ProtectForUser("secret");
        EXPECT_EQ(UnprotectForUser(theirs), "secret");
    }
    // With XDG_CONFIG_HOME restored, the first key opens the first text again.
    EXPECT_EQ(UnprotectForUser(sealed), "secret");

    fs::remove(keyPath);
    // Without its key file, opening fails instead of making a new key.
    EXPECT_EQ(UnprotectForUser(sealed), std::nullopt);
}

TEST_F(UserSecretTest, DamagedKeyFileIsNeitherUsedNorReplaced) {
    fs::create_directories(keyPath.parent_path());
    WriteFileBytes(keyPath, "short");
    // A key file of the wrong size makes sealing throw rather than overwrite it.
    EXPECT_THROW(ProtectForUser("x"), std::runtime_error);
    EXPECT_EQ(ReadFileBytes(keyPath), "short");
    EXPECT_EQ(UnprotectForUser("AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"),
              std::nullopt);
}
#endif

TEST_F(UserSecretTest, ProgramsStartingTogetherAgreeOnOneKey) {
    std::vector<std::string> sealed(6);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < sealed.size(); ++i) {
        // Six threads start with no key file and race to make it; if two of them kept different
        // keys, some texts would not open in the check below.
        threads.emplace_back([&sealed, i] { sealed[i] = ProtectForUser("p" + std::to_string(i)); });
    }
    for (auto& t : threads) {
        t.join();
    }
    for (std::size_t i = 0; i < sealed.size(); ++i) {
        EXPECT_EQ(UnprotectForUser(sealed[i]), "p" + std::to_string(i));
    }
}

}  // namespace
}  // namespace korvel::platform
