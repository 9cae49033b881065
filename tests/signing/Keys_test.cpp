/*
 * Checks the minisign key formats: reading and writing public keys in the tool's text form, secret
 * key files plain or encrypted with a password, fresh key pairs, and pairs written to disk. Fixed
 * texts from the tool show that both directions match its format byte for byte, and
 * WithDecodedLine edits the decoded bytes of one line to build damaged inputs. A secret key blob
 * is 158 bytes: algorithm tags at 0, 2 and 4, the salt from 6, the two derivation limits at 38 and
 * 46, the 64 secret bytes at 62 (seed first, public half after) and a 32-byte checksum at 126.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sodium.h>

#include <filesystem>
#include <functional>

#include "SignatureFileEdit.h"
#include "signing/Minisign.h"
#include "support/TestSupport.h"

namespace korvel::signing {
namespace {

namespace fs = std::filesystem;
using test::DecodeBase64;
using test::FlipBit;
using test::Lines;
using test::WithDecodedLine;
using ::testing::HasSubstr;

// A throwaway key pair that `minisign -G -W` (0.11) wrote.
const std::string kToolPublicKeyLine = "RWQiWz/ddYCYs9vesUiUg7VYN7kq0LbzsH5AM9VDQP8HpVfv0ITKaKil";
const std::string kToolPublicKeyFile =
    "untrusted comment: minisign public key B3988075DD3F5B22\n" + kToolPublicKeyLine + "\n";
const std::string kToolSecretKeyFile =
    "untrusted comment: minisign encrypted secret key\n"
    "RWQAAEIyAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAIls/"
    "3XWAmLOGh5tCcTJlPu5fZza6u6vi5dsBaio"
    "es6wU+5GVugRUGtvesUiUg7VYN7kq0LbzsH5AM9VDQP8HpVfv0ITKaKilAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=\n";

// The cheapest derivation libsodium allows, so that tests of the encrypted form stay fast; the tool reads the
// limits from the file, so this is still the format it uses.
constexpr KdfLimits kFastKdf{crypto_pwhash_scryptsalsa208sha256_OPSLIMIT_MIN,
                             crypto_pwhash_scryptsalsa208sha256_MEMLIMIT_MIN};

// Reads eight bytes at offset as a little-endian number, shifting in the last byte first: the
// bytes 01 00 00 00 00 00 00 00 give 1, and at() throws when fewer than eight bytes remain.
std::uint64_t Le64At(const std::string& bytes, std::size_t offset) {
    std::uint64_t value = 0;
    for (std::size_t i = 8; i-- > 0;) {
        value = (value << 8) | static_cast<unsigned char>(bytes.at(offset + i));
    }
    return value;
}

TEST(PublicKeyTest, ToolKeyParsesAndIsWrittenBackByteForByte) {
    PublicKey key = ParsePublicKey(kToolPublicKeyFile);
    // The id is kept in file order, and KeyIdHex prints it from the last byte down: 22 5b 3f dd 75
    // 80 98 b3 gives B3988075DD3F5B22.
    std::array<unsigned char, 8> id = {0x22, 0x5b, 0x3f, 0xdd, 0x75, 0x80, 0x98, 0xb3};
    EXPECT_EQ(key.keyId, id);
    EXPECT_EQ(KeyIdHex(key.keyId), "B3988075DD3F5B22");
    // The tool prints no leading zeros: an id whose top byte is small has fewer digits.
    EXPECT_EQ(KeyIdHex({0x97, 0x5b, 0xf5, 0xf4, 0x98, 0xf3, 0x4b, 0x0c}), "C4BF398F4F55B97");
    // Writing it back reproduces the tool's own comment line, which names the key id.
    EXPECT_EQ(PublicKeyFileText(key), kToolPublicKeyFile);
    EXPECT_EQ(PublicKeyBase64(key), kToolPublicKeyLine);
}

TEST(PublicKeyTest, FileTextAndBareLineFormsAreAccepted) {
    PublicKey expected = ParsePublicKey(kToolPublicKeyFile);
    // The comment line is optional; CRLF endings, a missing final newline and extra trailing blank
    // lines all read as the same key.
    for (std::string text : {
             kToolPublicKeyLine,
             kToolPublicKeyLine + "\n",
             kToolPublicKeyLine + "\r\n",
             kToolPublicKeyFile.substr(0, kToolPublicKeyFile.size() - 1),
             kToolPublicKeyFile + "\n\n",
             "untrusted comment: any comment\r\n" + kToolPublicKeyLine + "\r\n",
         }) {
        EXPECT_EQ(ParsePublicKey(text), expected) << text;
    }
}

TEST(PublicKeyTest, AnythingElseIsRefused) {
    // Changing the second decoded byte turns the tag "Ed" into "ED", an algorithm the parser does
    // not take.
    std::string blobWithAlgorithm =
        WithDecodedLine(kToolPublicKeyLine + "\n", 0, [](auto& b) { b[1] = 'D'; });
    // A blank line before the key counts as a missing comment line, and a 5000-character comment
    // is refused for size even though the key itself is valid.
    std::vector<std::pair<const char*, std::string>> cases = {
        {"empty", ""},
        {"comment only", "untrusted comment: minisign public key B3988075DD3F5B22\n"},
        {"key line without comment line before it", "\n" + kToolPublicKeyLine + "\n"},
        {"first line not a comment", "comment: x\n" + kToolPublicKeyLine + "\n"},
        {"a third line", kToolPublicKeyFile + "extra\n"},
        {"two key lines", kToolPublicKeyLine + "\n" + kToolPublicKeyLine + "\n"},
        {"space before the key", " " + kToolPublicKeyLine},
        {"key a byte short", WithDecodedLine(kToolPublicKeyLine, 0, [](auto& b) { b.pop_back(); })},
        {"key a byte long", WithDecodedLine(kToolPublicKeyLine, 0, [](auto& b) { b += 'x'; })},
        {"another algorithm", blobWithAlgorithm},
        {"control character in the comment", "untrusted comment: \x01\n" + kToolPublicKeyLine + "\n"},
        {"a secret key file", kToolSecretKeyFile},
        {"too large", "untrusted comment: " + std::string(5000, 'x') + "\n" + kToolPublicKeyLine + "\n"},
    };
    for (const auto& [what, text] : cases) {
        EXPECT_THROW(ParsePublicKey(text), SignatureError) << what;
    }
}

TEST(SecretKeyTest, ToolUnencryptedKeyParsesAndMatchesItsPublicKey) {
    // The tool's file reads as unencrypted although its comment line says encrypted, so the flag
    // comes from the blob and not the comment; the password given is then ignored.
    EXPECT_FALSE(SecretKeyIsEncrypted(kToolSecretKeyFile));
    SecretKey key = ParseSecretKey(kToolSecretKeyFile, "a password is ignored");
    EXPECT_EQ(PublicKeyOf(key), ParsePublicKey(kToolPublicKeyFile));
}

TEST(SecretKeyTest, KeyFilesRoundTripWithAndWithoutPassword) {
    KeyPair pair = GenerateKeyPair();
    const std::string plainSecret(pair.secretKey.key.begin(), pair.secretKey.key.end());
    // An empty password writes the key in the clear; the others cover non-ASCII bytes and a long
    // password.
    for (std::string password : {std::string(), std::string("lozinka"), std::string("šifra sa razmacima ž"),
                                 std::string(1000, 'p')}) {
        std::string text = SecretKeyFileText(pair.secretKey, password, kFastKdf);
        auto lines = Lines(text);
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0], "untrusted comment: minisign encrypted secret key");
        std::string blob = DecodeBase64(lines[1]);
        // Every file carries the tags "Ed" and "B2"; the derivation tag is "Sc" when encrypted and
        // two zero bytes otherwise.
        ASSERT_EQ(blob.size(), 158u);
        EXPECT_EQ(blob.substr(0, 2), "Ed");
        EXPECT_EQ(blob.substr(4, 2), "B2");
        bool encrypted = !password.empty();
        EXPECT_EQ(SecretKeyIsEncrypted(text), encrypted);
        if (encrypted) {
            EXPECT_EQ(blob.substr(2, 2), "Sc");
            EXPECT_EQ(Le64At(blob, 38), kFastKdf.opsLimit);
            EXPECT_EQ(Le64At(blob, 46), kFastKdf.memLimit);
            // The first 32 secret bytes are the seed; once encrypted, they must not appear
            // anywhere in the blob.
            EXPECT_EQ(blob.find(plainSecret.substr(0, 32)), std::string::npos) << "seed stored in the clear";
        } else {
            EXPECT_EQ(blob.substr(2, 2), std::string(2, '\0'));
            // Unencrypted, the 64 secret bytes sit unchanged at offset 62.
            EXPECT_EQ(blob.substr(62, 64), plainSecret);
        }
        EXPECT_EQ(ParseSecretKey(text, password), pair.secretKey) << password;
    }
}

// A random salt per file makes two encryptions of the same key with the same password differ.
TEST(SecretKeyTest, EachFileGetsItsOwnSaltSoEqualPasswordsGiveDifferentFiles) {
    KeyPair pair = GenerateKeyPair();
    EXPECT_NE(SecretKeyFileText(pair.secretKey, "lozinka", kFastKdf),
              SecretKeyFileText(pair.secretKey, "lozinka", kFastKdf));
}

TEST(SecretKeyTest, WrongPasswordIsAClearErrorNeverAWrongKey) {
    KeyPair pair = GenerateKeyPair();
    std::string text = SecretKeyFileText(pair.secretKey, "lozinka", kFastKdf);
    // Near misses in case, spacing and length are each refused with an error naming the password,
    // so a failed decryption is caught instead of yielding some other key.
    for (std::string password : {"", "Lozinka", "lozinka ", "lozink", "lozinkaa"}) {
        try {
            ParseSecretKey(text, password);
            ADD_FAILURE() << "accepted the password '" << password << "'";
        } catch (const SignatureError& error) {
            EXPECT_THAT(error.what(), HasSubstr("password")) << password;
        }
    }
}

TEST(SecretKeyTest, DamagedOrForeignKeyFilesAreRefused) {
    KeyPair pair = GenerateKeyPair();
    std::string plain = SecretKeyFileText(pair.secretKey, "", kFastKdf);
    std::string encrypted = SecretKeyFileText(pair.secretKey, "lozinka", kFastKdf);
    auto changed = [](const std::string& text, const std::function<void(std::string&)>& change) {
        return WithDecodedLine(text, 1, change);
    };
    struct Case {
        const char* what;
        std::string text;
    };
    // Offset 157 is the last checksum byte, 70 lies in the seed, 100 in the public half and 80 in
    // the encrypted secret; a zeroed checksum still lets neither a changed seed nor a changed
    // public half through.
    std::vector<Case> cases = {
        {"checksum flipped", changed(plain, [](auto& b) { FlipBit(b, 157); })},
        {"seed flipped", changed(plain, [](auto& b) { FlipBit(b, 70); })},
        {"seed flipped, checksum cleared as the tool leaves it", changed(plain,
                                                                         [](auto& b) {
                                                                             FlipBit(b, 70);
                                                                             b.replace(126, 32, 32, '\0');
                                                                         })},
        {"public half flipped, checksum cleared", changed(plain,
                                                          [](auto& b) {
                                                              FlipBit(b, 100);
                                                              b.replace(126, 32, 32, '\0');
                                                          })},
        {"encrypted key part flipped", changed(encrypted, [](auto& b) { FlipBit(b, 80); })},
        {"salt flipped", changed(encrypted, [](auto& b) { FlipBit(b, 6); })},
        {"signature algorithm ED", changed(plain, [](auto& b) { b[1] = 'D'; })},
        {"unknown key derivation", changed(plain, [](auto& b) { b.replace(2, 2, "Ar"); })},
        {"unknown checksum", changed(plain, [](auto& b) { b.replace(4, 2, "B3"); })},
        {"a byte short", changed(plain, [](auto& b) { b.pop_back(); })},
        {"a public key file", kToolPublicKeyFile},
        {"no comment line", Lines(plain)[1] + "\n"},
        {"empty", ""},
    };
    // Each case fails with SignatureError even with the right password, including the unknown tags
    // ED, Ar and B3.
    for (const auto& c : cases) {
        EXPECT_THROW(ParseSecretKey(c.text, "lozinka"), SignatureError) << c.what;
    }
}

TEST(KeyPairTest, GeneratedPairsAreFreshAndMatchingHalves) {
    KeyPair first = GenerateKeyPair();
    KeyPair second = GenerateKeyPair();
    // Two fresh pairs share neither id nor key, while each secret half carries its public half's
    // id.
    EXPECT_NE(first.publicKey.keyId, second.publicKey.keyId);
    EXPECT_NE(first.publicKey.key, second.publicKey.key);
    EXPECT_EQ(first.publicKey.keyId, first.secretKey.keyId);
    EXPECT_EQ(PublicKeyOf(first.secretKey), first.publicKey);
    // A file signed with the secret half verifies with the matching public half.
    std::string signature = SignFile(first.secretKey, "data", "x.zlib", 1);
    EXPECT_TRUE(VerifyFile(first.publicKey, "data", signature, "x.zlib").ok);
}

TEST(SecretKeyTest, ByDefaultTheKeyIsProtectedAsTheToolProtectsItsOwn) {
    // One full-cost derivation (about 1 GiB and a few seconds); the tool reads the limits from the file,
    // which the cheap cases show.
    KeyPair pair = GenerateKeyPair();
    // With no limits given, SecretKeyFileText uses libsodium's SENSITIVE limits.
    std::string blob = DecodeBase64(Lines(SecretKeyFileText(pair.secretKey, "lozinka")).at(1));
    EXPECT_EQ(Le64At(blob, 38), crypto_pwhash_scryptsalsa208sha256_OPSLIMIT_SENSITIVE);
    EXPECT_EQ(Le64At(blob, 46), crypto_pwhash_scryptsalsa208sha256_MEMLIMIT_SENSITIVE);
}

TEST(KeyFilesTest, WrittenPairReadsBackAndTheSecretIsOwnerOnly) {
    korvel::test::TempDir dir;
    KeyPair pair = GenerateKeyPair();
    WriteKeyPair(pair, dir / "k.pub", dir / "k.key", "lozinka", kFastKdf);

#ifndef _WIN32
    // Windows keeps no permission bits: a file readable by its owner alone needs a security descriptor of
    // its own there, which the key files do not get yet.
    EXPECT_EQ(fs::status(dir / "k.key").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
#endif
    // The public file holds exactly what PublicKeyFileText gives.
    EXPECT_EQ(korvel::test::ReadFileBytes(dir / "k.pub"), PublicKeyFileText(pair.publicKey));
    EXPECT_EQ(ReadPublicKeyFile(dir / "k.pub"), pair.publicKey);
    EXPECT_EQ(ReadSecretKeyFile(dir / "k.key", "lozinka"), pair.secretKey);
    EXPECT_THROW(ReadSecretKeyFile(dir / "k.key", "Lozinka"), SignatureError);
}

TEST(KeyFilesTest, ExistingKeyFilesAreNeverOverwritten) {
    korvel::test::TempDir dir;
    KeyPair old = GenerateKeyPair();
    WriteKeyPair(old, dir / "k.pub", dir / "k.key", "", kFastKdf);
    std::string oldSecret = korvel::test::ReadFileBytes(dir / "k.key");

    KeyPair fresh = GenerateKeyPair();
    // Either file already present makes the whole write fail before anything is written, so no new
    // file appears and the old files keep their bytes.
    EXPECT_THROW(WriteKeyPair(fresh, dir / "k.pub", dir / "k.key", "", kFastKdf), SignatureError);
    EXPECT_THROW(WriteKeyPair(fresh, dir / "new.pub", dir / "k.key", "", kFastKdf), SignatureError);
    EXPECT_THROW(WriteKeyPair(fresh, dir / "k.pub", dir / "new.key", "", kFastKdf), SignatureError);
    EXPECT_EQ(korvel::test::ReadFileBytes(dir / "k.key"), oldSecret);
    EXPECT_EQ(ReadPublicKeyFile(dir / "k.pub"), old.publicKey);
    EXPECT_FALSE(fs::exists(dir / "new.pub"));
    EXPECT_FALSE(fs::exists(dir / "new.key"));
}

TEST(KeyFilesTest, MissingFolderOrFileAndOversizedFilesAreErrors) {
    korvel::test::TempDir dir;
    KeyPair pair = GenerateKeyPair();
    // A missing folder for either file fails the whole write and leaves no half pair behind,
    // whichever file could have been written.
    EXPECT_THROW(WriteKeyPair(pair, dir / "no" / "k.pub", dir / "k.key", "", kFastKdf), SignatureError);
    EXPECT_FALSE(fs::exists(dir / "k.key")) << "half a pair left behind";
    EXPECT_THROW(WriteKeyPair(pair, dir / "k.pub", dir / "no" / "k.key", "", kFastKdf), SignatureError);
    EXPECT_FALSE(fs::exists(dir / "k.pub"));

    EXPECT_THROW(ReadPublicKeyFile(dir / "missing.pub"), SignatureError);
    EXPECT_THROW(ReadSecretKeyFile(dir / "missing.key"), SignatureError);
    // A file that is too large is refused even though its key text is valid; the same text without
    // the padding loads.
    korvel::test::WriteFileBytes(dir / "big.pub", kToolPublicKeyFile + std::string(5000, '\n'));
    EXPECT_THROW(ReadPublicKeyFile(dir / "big.pub"), SignatureError);
    korvel::test::WriteFileBytes(dir / "tool.pub", kToolPublicKeyFile);
    EXPECT_EQ(ReadPublicKeyFile(dir / "tool.pub"), ParsePublicKey(kToolPublicKeyFile));
}

}  // namespace
}  // namespace korvel::signing
