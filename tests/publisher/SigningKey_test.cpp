/*
 * Checks where the publisher finds its signing key and how it loads it: SigningKeyPath resolves
 * the SigningKey setting of the settings file, and LoadSigningKey reads that file, asks the
 * interface for a password when the key is encrypted, and reports Loaded, Cancelled or
 * Unavailable. The fixture points HOME at a temporary folder and clears MINISIGN_CONFIG_DIR, so
 * the default place and "~" both resolve inside that folder.
 */
#include "publisher/SigningKey.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "publisher/RecordingPublisherInterface.h"
#include "support/TestSupport.h"

namespace korvel {
namespace {

namespace fs = std::filesystem;
using test::RecordingPublisherInterface;
using test::ScopedEnv;
using test::TempDir;
using test::WriteFileBytes;

// Cheap key derivation: the tests need an encrypted key, not a strong one.
constexpr signing::KdfLimits kTestLimits{1 << 15, 1 << 24};

class SigningKeyTest : public ::testing::Test {
  protected:
    TempDir dir;
    std::string home = dir.path().string();
    ScopedEnv homeEnv{"HOME", &home};
    ScopedEnv configEnv{"MINISIGN_CONFIG_DIR", nullptr};
    fs::path ini = dir / "KorvelUpdater.ini";
    RecordingPublisherInterface ui;

    // Rewrites the settings file with the SigningKey option as its only content, replacing
    // whatever was there.
    void UseKey(const fs::path& key) {
        WriteFileBytes(ini, "[Options]\r\nSigningKey=" + key.string() + "\r\n");
    }
};

TEST_F(SigningKeyTest, WhereTheKeyIsLookedFor) {
    // With no setting, the key is minisign.key under .minisign in HOME, or directly in
    // MINISIGN_CONFIG_DIR while that is set.
    EXPECT_EQ(SigningKeyPath(ini), dir / ".minisign" / "minisign.key");
    {
        std::string config = (dir / "cfg").string();
        ScopedEnv minisignConfig("MINISIGN_CONFIG_DIR", &config);
        EXPECT_EQ(SigningKeyPath(ini), dir / "cfg" / "minisign.key");
    }
    // A relative setting resolves into dir, which here is both HOME and the settings file's
    // folder; "~" stands for HOME.
    const std::pair<std::string, fs::path> settings[] = {
        {"/keys/publisher.key", "/keys/publisher.key"},
        {"keys/publisher.key", dir / "keys" / "publisher.key"},
        {"~/tajno/k.key", dir / "tajno" / "k.key"},
    };
    for (const auto& [setting, expected] : settings) {
        WriteFileBytes(ini, "[Options]\nSigningKey=" + setting + "\n");
        EXPECT_EQ(SigningKeyPath(ini), expected) << setting;
    }
}

TEST_F(SigningKeyTest, KeyOfTheMinisignToolLoadsWithoutAQuestion) {
    fs::create_directories(dir / ".minisign");
    std::string output;
    // Needs the minisign tool on the path; -W writes the secret key without a password, so loading
    // it must not ask for one.
    ASSERT_EQ(test::RunCommand({"minisign", "-G", "-W", "-p", (dir / "minisign.pub").string(), "-s",
                                (dir / ".minisign" / "minisign.key").string()},
                               &output),
              0)
        << output;
    SigningKeyLoad loaded = LoadSigningKey(ini, ui);  // the default place
    ASSERT_EQ(loaded.status, SigningKeyLoad::Loaded);
    EXPECT_EQ(signing::PublicKeyOf(*loaded.key), signing::ReadPublicKeyFile(dir / "minisign.pub"));
    EXPECT_EQ(ui.passwordQuestions, 0);
}

TEST_F(SigningKeyTest, EncryptedKeyAsksForItsPasswordOnce) {
    const signing::KeyPair pair = signing::GenerateKeyPair();
    const fs::path key = dir / "publisher.key";
    WriteFileBytes(key, signing::SecretKeyFileText(pair.secretKey, "ispravna", kTestLimits));
    UseKey(key);

    struct Case {
        const char* what;
        std::optional<std::string> answer;
        SigningKeyLoad::Status status;
    };
    // A wrong and an empty password both end as Unavailable; only a dismissed dialog is Cancelled.
    const Case cases[] = {
        {"right password", "ispravna", SigningKeyLoad::Loaded},
        {"wrong password", "pogresna", SigningKeyLoad::Unavailable},
        {"empty password", "", SigningKeyLoad::Unavailable},
        {"cancelled", std::nullopt, SigningKeyLoad::Cancelled},
    };
    for (const auto& c : cases) {
        // A fresh interface for each case, so the count of one question holds for each case on its
        // own.
        RecordingPublisherInterface asked;
        asked.passwordAnswers.push_back(c.answer);
        SigningKeyLoad loaded = LoadSigningKey(ini, asked);
        EXPECT_EQ(loaded.status, c.status) << c.what;
        EXPECT_EQ(asked.passwordQuestions, 1) << c.what;
        EXPECT_EQ(loaded.key.has_value(), c.status == SigningKeyLoad::Loaded) << c.what;
        if (loaded.key) {
            EXPECT_EQ(*loaded.key, pair.secretKey);
        }
    }
}

TEST_F(SigningKeyTest, NoUsableKeyFileIsUnavailableWithoutAQuestion) {
    fs::create_directories(dir / "folder.key");
    WriteFileBytes(dir / "garbage.key", "untrusted comment: nothing\nnot a key\n");
    WriteFileBytes(dir / "huge.key", std::string(1 << 20, 'A'));
    // A missing file, a folder, text that is not a key and a 1 MiB file are all Unavailable, and
    // none of them leads to a password question.
    for (const char* name : {"missing.key", "folder.key", "garbage.key", "huge.key"}) {
        UseKey(dir / name);
        SigningKeyLoad loaded = LoadSigningKey(ini, ui);
        EXPECT_EQ(loaded.status, SigningKeyLoad::Unavailable) << name;
        EXPECT_FALSE(loaded.key.has_value()) << name;
    }
    EXPECT_EQ(ui.passwordQuestions, 0);
}

}  // namespace
}  // namespace korvel
