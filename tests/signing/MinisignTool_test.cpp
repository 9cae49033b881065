/*
 * Checks that the signing code and the external minisign command-line tool accept each other's
 * files, in both directions. Each test writes a deterministic data file into the fixture's
 * TempDir. It then either signs with our code and runs the tool with -V, or has the tool make keys
 * and signatures (-G, -S) and checks them with VerifyFile and the key file readers. The Minisign
 * helper runs the tool through RunCommand, feeds passwords on standard input and returns the exit
 * status with the captured output.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sodium.h>

#include <filesystem>

#include "SignatureFileEdit.h"
#include "signing/Minisign.h"
#include "support/TestSupport.h"

// Interoperability with the standard minisign tool (Debian's 0.11): it must accept what we write and we must
// accept what it writes.
namespace korvel::signing {
namespace {

namespace fs = std::filesystem;
using korvel::test::ReadFileBytes;
using korvel::test::RunCommand;
using korvel::test::TempDir;
using korvel::test::WriteFileBytes;
using ::testing::HasSubstr;
using ::testing::Not;

// The minimum scrypt limits make encrypting our own secret keys cheap, so the encrypted cases run
// fast.
constexpr KdfLimits kFastKdf{crypto_pwhash_scryptsalsa208sha256_OPSLIMIT_MIN,
                             crypto_pwhash_scryptsalsa208sha256_MEMLIMIT_MIN};
// Every test signs and verifies under this name, so the tool's default output file is this name
// plus ".minisig" in the same directory.
const std::string kName = "corelib.bpl.zlib";

struct ToolRun {
    int status;
    std::string output;
};

// Puts the program name in front of the arguments, so callers pass only the tool's options;
// `input` goes to the tool's standard input, for example password lines.
ToolRun Minisign(std::vector<std::string> args, const std::string& input = {}) {
    args.insert(args.begin(), "minisign");
    ToolRun run{};
    run.status = RunCommand(args, &run.output, input);
    return run;
}

class MinisignToolTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // If the tool is missing, every test in the fixture fails here with one clear message
        // instead of failing later on unrelated output.
        ASSERT_EQ(Minisign({"-v"}).status, 0) << "the minisign tool is not installed";
        // The data file exists before any test body runs, because the tool reads it from disk
        // while our code takes `data_` from memory.
        WriteFileBytes(file_, data_);
    }

    // A key pair made by the tool; an empty password makes an unencrypted one (-W).
    void ToolKeyPair(const fs::path& publicPath, const fs::path& secretPath, const std::string& password) {
        std::vector<std::string> args = {"-G", "-p", publicPath.string(), "-s", secretPath.string()};
        if (password.empty()) {
            args.push_back("-W");
        }
        // The tool asks for the password and then its confirmation, so the same line is sent
        // twice; with an empty password this is two empty lines.
        auto run = Minisign(args, password + "\n" + password + "\n");
        ASSERT_EQ(run.status, 0) << run.output;
    }

    TempDir dir_;
    // The fixed seed 7 makes the data identical on every run, so a failure can be reproduced.
    std::string data_ = korvel::test::ProgramLikeData(50000, 7);
    fs::path file_ = dir_ / kName;
};

TEST_F(MinisignToolTest, ToolVerifiesOurSignatures) {
    KeyPair pair = GenerateKeyPair();
    WriteFileBytes(dir_ / "our.pub", PublicKeyFileText(pair.publicKey));
    // The timestamp passed here must appear as the timestamp field of the trusted comment, which
    // the check on the tool's output below relies on.
    WriteFileBytes(dir_ / "sig", SignFile(pair.secretKey, data_, kName, 1700000000));

    auto byFile =
        Minisign({"-V", "-p", (dir_ / "our.pub").string(), "-m", file_.string(), "-x", (dir_ / "sig")});
    // Exit status 0 is the tool's only verdict; the output is printed on failure to show its
    // reason.
    EXPECT_EQ(byFile.status, 0) << byFile.output;
    EXPECT_THAT(byFile.output,
                HasSubstr("Trusted comment: timestamp:1700000000\tfile:corelib.bpl.zlib\thashed"));
    // -H insists on the current (prehashed) form.
    auto byLine = Minisign({"-V", "-H", "-P", PublicKeyBase64(pair.publicKey), "-m", file_.string(), "-x",
                            (dir_ / "sig").string()});
    EXPECT_EQ(byLine.status, 0) << byLine.output;

    // The tool really checks: the same signature over changed data fails.
    std::string changed = data_;
    // The signature file stays unchanged, so only the data differs from what was signed.
    test::FlipBit(changed, 1000);
    WriteFileBytes(file_, changed);
    auto tampered = Minisign(
        {"-V", "-p", (dir_ / "our.pub").string(), "-m", file_.string(), "-x", (dir_ / "sig").string()});
    EXPECT_NE(tampered.status, 0) << tampered.output;
}

TEST_F(MinisignToolTest, WeVerifyToolSignaturesInCurrentAndLegacyForm) {
    ToolKeyPair(dir_ / "tool.pub", dir_ / "tool.key", "");
    PublicKey key = ReadPublicKeyFile(dir_ / "tool.pub");
    // Each pass signs with the tool again and overwrites the same .minisig file, so the second
    // pass never reads the first pass's signature.
    for (bool legacy : {false, true}) {
        SCOPED_TRACE(legacy ? "legacy" : "current");
        std::vector<std::string> args = {"-S", "-s", (dir_ / "tool.key").string(), "-m", file_.string()};
        if (legacy) {
            args.push_back("-l");
        }
        auto run = Minisign(args);
        ASSERT_EQ(run.status, 0) << run.output;
        // With no -x option the tool writes the signature beside the data file, under the data
        // file's name plus ".minisig".
        std::string signature = ReadFileBytes(dir_ / (kName + ".minisig"));

        auto answer = VerifyFile(key, data_, signature, kName);
        EXPECT_TRUE(answer.ok) << answer.reason;
        EXPECT_THAT(answer.trustedComment, HasSubstr("\tfile:corelib.bpl.zlib"));
        // Only the current (prehashed) form ends its trusted comment with the hashed field; a
        // legacy signature from -l lacks it.
        EXPECT_EQ(answer.trustedComment.ends_with("\thashed"), !legacy);

        std::string changed = data_;
        test::FlipBit(changed, data_.size() / 2);
        EXPECT_EQ(VerifyFile(key, changed, signature, kName).reason, kBadSignature);
        // The key and the data are right, so only the expected name differs and the verifier must
        // report kAnotherFile rather than a bad signature.
        EXPECT_EQ(VerifyFile(key, data_, signature, "printlib.bpl.zlib").reason, kAnotherFile);
        EXPECT_EQ(VerifyFile(GenerateKeyPair().publicKey, data_, signature, kName).reason, kAnotherKey);
    }
}

TEST_F(MinisignToolTest, OnlyAWholeFileFieldOfTheTrustedCommentNamesTheFile) {
    ToolKeyPair(dir_ / "tool.pub", dir_ / "tool.key", "");
    PublicKey key = ReadPublicKeyFile(dir_ / "tool.pub");
    struct Case {
        std::string trustedComment;
        bool names;
    };
    // A name counts only as a whole tab-separated field that is exactly "file:" plus the name; a
    // space, a prefix, a suffix or a missing "file:" label does not count.
    std::vector<Case> cases = {
        {"file:corelib.bpl.zlib", true},
        {"timestamp:1\tfile:corelib.bpl.zlib", true},
        {"file:corelib.bpl.zlib\tversion:2.1", true},
        {"timestamp:1\tfile:printlib.bpl.zlib\thashed", false},
        {"note:file:corelib.bpl.zlib", false},
        {"xfile:corelib.bpl.zlib", false},
        {"file:corelib.bpl.zlib.old", false},
        {"file: corelib.bpl.zlib", false},
        {"timestamp:1 file:corelib.bpl.zlib", false},
        {"corelib.bpl.zlib", false},
    };
    for (const auto& c : cases) {
        auto run = Minisign(
            {"-S", "-s", (dir_ / "tool.key").string(), "-m", file_.string(), "-t", c.trustedComment});
        ASSERT_EQ(run.status, 0) << run.output;
        auto answer = VerifyFile(key, data_, ReadFileBytes(dir_ / (kName + ".minisig")), kName);
        EXPECT_EQ(answer.ok, c.names) << c.trustedComment;
        // The trusted comment comes back verbatim even when verification fails, which the next
        // check relies on.
        EXPECT_EQ(answer.reason, c.names ? "" : kAnotherFile) << c.trustedComment;
        EXPECT_EQ(answer.trustedComment, c.trustedComment);
    }
}

TEST_F(MinisignToolTest, ToolKeyPairsSignForUs) {
    // The tool always encrypts with its full-cost derivation, so the password case takes a few seconds.
    for (std::string password : {"", "tool lozinka"}) {
        SCOPED_TRACE(password.empty() ? "unencrypted" : "encrypted");
        // The files are named by password length ("tool0" and "tool12"), so the two key pairs
        // never overwrite each other.
        fs::path pub = dir_ / ("tool" + std::to_string(password.size()) + ".pub");
        fs::path sec = dir_ / ("tool" + std::to_string(password.size()) + ".key");
        ToolKeyPair(pub, sec, password);
        // Whether the tool encrypted the key must be detectable from the file bytes alone, before
        // any password is tried.
        EXPECT_EQ(SecretKeyIsEncrypted(ReadFileBytes(sec)), !password.empty());
        SecretKey secretKey = ReadSecretKeyFile(sec, password);
        EXPECT_EQ(PublicKeyOf(secretKey), ReadPublicKeyFile(pub));
        // Rewriting the tool's public key file with our code must reproduce it byte for byte.
        EXPECT_EQ(PublicKeyFileText(ReadPublicKeyFile(pub)), ReadFileBytes(pub));

        WriteFileBytes(dir_ / "sig", SignFile(secretKey, data_, kName, 42));
        auto run = Minisign({"-V", "-p", pub.string(), "-m", file_.string(), "-x", (dir_ / "sig").string()});
        EXPECT_EQ(run.status, 0) << run.output;
    }
}

TEST_F(MinisignToolTest, OurKeyPairsSignWithTheTool) {
    struct Case {
        const char* what;
        std::string password;
        KdfLimits limits;
    };
    std::vector<Case> cases = {
        {"unencrypted", "", kFastKdf},
        {"encrypted, cheap derivation", "naša lozinka", kFastKdf},
    };
    // The index keeps each case's key files apart.
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        KeyPair pair = GenerateKeyPair();
        fs::path pub = dir_ / ("our" + std::to_string(index) + ".pub");
        fs::path sec = dir_ / ("our" + std::to_string(index) + ".key");
        ++index;
        WriteKeyPair(pair, pub, sec, c.password, c.limits);

        // Given our public key, the tool also checks that its signature would verify with it.
        auto sign =
            Minisign({"-S", "-s", sec.string(), "-p", pub.string(), "-m", file_.string()}, c.password + "\n");
        ASSERT_EQ(sign.status, 0) << sign.output;
        auto answer = VerifyFile(pair.publicKey, data_, ReadFileBytes(dir_ / (kName + ".minisig")), kName);
        EXPECT_TRUE(answer.ok) << answer.reason;

        // The output goes to a separate file so the good signature checked above is not
        // overwritten; for an unencrypted key the wrong password line is irrelevant and signing
        // still succeeds.
        auto wrong = Minisign({"-S", "-s", sec.string(), "-m", file_.string(), "-x", (dir_ / "x").string()},
                              "not the password\n");
        EXPECT_EQ(wrong.status == 0, c.password.empty()) << wrong.output;
    }
}

TEST_F(MinisignToolTest, ToolRecreatesOurPublicKeyFileExactly) {
    KeyPair pair = GenerateKeyPair();
    WriteKeyPair(pair, dir_ / "our.pub", dir_ / "our.key", "lozinka", kFastKdf);
    auto run =
        Minisign({"-R", "-s", (dir_ / "our.key").string(), "-p", (dir_ / "again.pub").string()}, "lozinka\n");
    ASSERT_EQ(run.status, 0) << run.output;
    // Byte equality shows that our public key file is exactly what the tool derives from our
    // secret key.
    EXPECT_EQ(ReadFileBytes(dir_ / "again.pub"), ReadFileBytes(dir_ / "our.pub"));
}

}  // namespace
}  // namespace korvel::signing
