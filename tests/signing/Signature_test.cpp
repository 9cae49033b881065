/*
 * Tests the signature format written by SignFile and read by VerifyFile, using one key pair made
 * for the whole suite. Layout and cryptography are checked against libsodium directly. Every kind
 * of change between signing and verifying must be refused with its own reason: kBadSignature,
 * kBadGlobalSignature, kAnotherKey, kAnotherFile or kMalformedSignature. Harmless variations must
 * still verify, namely line endings, trailing blank lines and the untrusted comment. Truncations,
 * oversized files and broken lines must be reported as malformed. Names that cannot stand in a
 * trusted comment must make signing throw.
 */
#include <gtest/gtest.h>
#include <sodium.h>

#include <functional>

#include "SignatureFileEdit.h"
#include "signing/Minisign.h"
#include "support/TestSupport.h"

namespace korvel::signing {
namespace {

using test::DecodeBase64;
using test::FlipBit;
using test::Joined;
using test::Lines;
using test::WithDecodedLine;

constexpr std::int64_t kTimestamp = 1700000000;
const std::string kName = "corelib.bpl.zlib";

class SignatureTest : public ::testing::Test {
  protected:
    // Key generation runs once per suite rather than once per test; the pointer is freed in
    // TearDownTestSuite.
    static void SetUpTestSuite() { keys_ = new KeyPair(GenerateKeyPair()); }
    static void TearDownTestSuite() { delete keys_; }

    const KeyPair& keys() const { return *keys_; }
    std::string data_ = korvel::test::ProgramLikeData(20000);
    // This initializer uses `data_`, so `data_` must stay declared above it; members are
    // initialized in declaration order.
    std::string signature_ = SignFile(keys_->secretKey, data_, kName, kTimestamp);

  private:
    static KeyPair* keys_;
};
KeyPair* SignatureTest::keys_ = nullptr;

TEST_F(SignatureTest, SignatureHasTheToolsLayoutAndSignsTheBlake2bHashOfTheData) {
    auto lines = Lines(signature_);
    // Four lines: the untrusted comment, the signature blob, the trusted comment and the global
    // signature.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "untrusted comment: signature from minisign secret key");
    EXPECT_EQ(lines[2], "trusted comment: timestamp:1700000000\tfile:corelib.bpl.zlib\thashed");
    EXPECT_EQ(signature_.back(), '\n');

    std::string blob = DecodeBase64(lines[1]);
    // 74 bytes are read as a 2-byte algorithm tag, an 8-byte key id and a 64-byte signature, which
    // the offsets 2 and 10 below follow.
    ASSERT_EQ(blob.size(), 74u);
    EXPECT_EQ(blob.substr(0, 2), "ED");
    EXPECT_EQ(blob.substr(2, 8), std::string(keys().publicKey.keyId.begin(), keys().publicKey.keyId.end()));

    // Checked with libsodium directly, so that signer and verifier cannot share one mistake.
    unsigned char hash[64];
    // The signature covers the 64-byte BLAKE2b hash of the data, not the data itself; this is what
    // the "hashed" field announces.
    crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(data_.data()), data_.size(),
                       nullptr, 0);
    auto* signature = reinterpret_cast<const unsigned char*>(blob.data()) + 10;
    EXPECT_EQ(crypto_sign_verify_detached(signature, hash, sizeof hash, keys().publicKey.key.data()), 0);

    std::string global = DecodeBase64(lines[3]);
    ASSERT_EQ(global.size(), 64u);
    // The global signature covers the 64 signature bytes followed by the trusted comment text
    // without its "trusted comment: " prefix.
    std::string signedComment = blob.substr(10) + "timestamp:1700000000\tfile:corelib.bpl.zlib\thashed";
    EXPECT_EQ(crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(global.data()),
                                          reinterpret_cast<const unsigned char*>(signedComment.data()),
                                          signedComment.size(), keys().publicKey.key.data()),
              0);

    auto answer = VerifyFile(keys().publicKey, data_, signature_, kName);
    EXPECT_TRUE(answer.ok) << answer.reason;
    EXPECT_EQ(answer.reason, "");
    EXPECT_EQ(answer.trustedComment, "timestamp:1700000000\tfile:corelib.bpl.zlib\thashed");
}

TEST_F(SignatureTest, EmptyDataAndUnusualFileNamesSignAndVerify) {
    for (std::string name :
         {"vazedorivevire.xml", "a", "čitač ćirilice.bpl.zlib", "file:x.zlib", "x y.rav"}) {
        // The data cases are empty data, data with NUL and 0xff bytes, and the usual data; the
        // names include one with a colon and one with a space.
        for (std::string data : {std::string(), std::string("\0\0\xff", 3), data_}) {
            auto answer = VerifyFile(keys().publicKey, data, SignFile(keys().secretKey, data, name, 0), name);
            EXPECT_TRUE(answer.ok) << name << ": " << answer.reason;
        }
    }
}

// Each case changes one thing between signing and verifying; the verifier must name what went wrong.
struct Tampering {
    const char* what;
    std::function<void(std::string& data, std::string& signature, PublicKey& key, std::string& name)> change;
    std::string_view reason;
};

TEST_F(SignatureTest, EveryTamperingIsRefusedWithItsReason) {
    PublicKey otherKey = GenerateKeyPair().publicKey;
    std::vector<Tampering> cases = {
        {"first data bit flipped", [](auto& d, auto&, auto&, auto&) { FlipBit(d, 0); }, kBadSignature},
        {"last data bit flipped", [](auto& d, auto&, auto&, auto&) { FlipBit(d, d.size() - 1, 7); },
         kBadSignature},
        {"a byte appended to the data", [](auto& d, auto&, auto&, auto&) { d += '\0'; }, kBadSignature},
        {"data truncated", [](auto& d, auto&, auto&, auto&) { d.pop_back(); }, kBadSignature},
        {"empty data", [](auto& d, auto&, auto&, auto&) { d.clear(); }, kBadSignature},
        {"first signature bit flipped",
         [](auto&, auto& s, auto&, auto&) { s = WithDecodedLine(s, 1, [](auto& b) { FlipBit(b, 10); }); },
         kBadSignature},
        {"last signature bit flipped",
         [](auto&, auto& s, auto&, auto&) { s = WithDecodedLine(s, 1, [](auto& b) { FlipBit(b, 73, 7); }); },
         kBadSignature},
        {"hashed form relabelled legacy",
         [](auto&, auto& s, auto&, auto&) { s = WithDecodedLine(s, 1, [](auto& b) { b[1] = 'd'; }); },
         kBadSignature},
        {"key id in the signature changed",
         [](auto&, auto& s, auto&, auto&) { s = WithDecodedLine(s, 1, [](auto& b) { FlipBit(b, 2); }); },
         kAnotherKey},
        {"verified with another key", [&](auto&, auto&, auto& k, auto&) { k = otherKey; }, kAnotherKey},
        {"another key under the same key id", [&](auto&, auto&, auto& k, auto&) { k.key = otherKey.key; },
         kBadSignature},
        {"timestamp digit in the trusted comment changed",
         [](auto&, auto& s, auto&, auto&) { s[s.find("timestamp:1") + 10] = '2'; }, kBadGlobalSignature},
        {"trusted comment renamed to the expected file",
         [](auto&, auto& s, auto&, auto& n) {
             // The trusted comment and the expected name change together, so the name check alone
             // would pass; the global signature refuses the edit.
             n = "printlib.bpl.zlib";
             s.replace(s.find(kName), kName.size(), n);
         },
         kBadGlobalSignature},
        {"trusted comment shortened", [](auto&, auto& s, auto&, auto&) { s.erase(s.find("\thashed"), 7); },
         kBadGlobalSignature},
        {"global signature bit flipped",
         [](auto&, auto& s, auto&, auto&) { s = WithDecodedLine(s, 3, [](auto& b) { FlipBit(b, 63, 7); }); },
         kBadGlobalSignature},
        {"expected another file", [](auto&, auto&, auto&, auto& n) { n = "printlib.bpl.zlib"; },
         kAnotherFile},
        {"expected the uncompressed name", [](auto&, auto&, auto&, auto& n) { n = "corelib.bpl"; },
         kAnotherFile},
        {"expected a name the signed one ends with", [](auto&, auto&, auto&, auto& n) { n = "lib.bpl.zlib"; },
         kAnotherFile},
        {"expected a longer name", [](auto&, auto&, auto&, auto& n) { n = kName + ".minisig"; },
         kAnotherFile},
        {"expected the name in other letter case",
         [](auto&, auto&, auto&, auto& n) { n = "Corelib.bpl.zlib"; }, kAnotherFile},
        {"expected no name", [](auto&, auto&, auto&, auto& n) { n.clear(); }, kAnotherFile},
    };
    // Every case starts from fresh copies, so no change carries over into the next case.
    for (const auto& c : cases) {
        std::string data = data_;
        std::string signature = signature_;
        PublicKey key = keys().publicKey;
        std::string name = kName;
        c.change(data, signature, key, name);
        auto answer = VerifyFile(key, data, signature, name);
        EXPECT_FALSE(answer.ok) << c.what;
        EXPECT_EQ(answer.reason, c.reason) << c.what;
    }
}

TEST_F(SignatureTest, LineEndingsTrailingBlankLinesAndTheUntrustedCommentDoNotMatter) {
    auto lines = Lines(signature_);
    std::vector<std::pair<const char*, std::string>> variants = {
        {"CRLF line ends", lines[0] + "\r\n" + lines[1] + "\r\n" + lines[2] + "\r\n" + lines[3] + "\r\n"},
        {"no final line end", signature_.substr(0, signature_.size() - 1)},
        {"blank lines after the end", signature_ + "\n\r\n"},
        {"another untrusted comment", "untrusted comment: anything at all, even file:other\n" + lines[1] +
                                          "\n" + lines[2] + "\n" + lines[3] + "\n"},
        {"empty untrusted comment",
         "untrusted comment: \n" + lines[1] + "\n" + lines[2] + "\n" + lines[3] + "\n"},
    };
    for (const auto& [what, text] : variants) {
        auto answer = VerifyFile(keys().publicKey, data_, text, kName);
        EXPECT_TRUE(answer.ok) << what << ": " << answer.reason;
    }
}

TEST_F(SignatureTest, EveryTruncationIsMalformed) {
    // Only the final line end may go; every shorter prefix lacks a line or ends inside one.
    for (std::size_t size = 0; size + 1 < signature_.size(); ++size) {
        auto answer = VerifyFile(keys().publicKey, data_, signature_.substr(0, size), kName);
        ASSERT_FALSE(answer.ok) << size;
        ASSERT_EQ(answer.reason, kMalformedSignature) << size;
    }
}

TEST_F(SignatureTest, SignatureFilesUpToTheSizeLimitAreRead) {
    auto lines = Lines(signature_);
    // Pads the untrusted comment with 'x' until the whole file is `fileSize` bytes; the -1 leaves
    // room for the comment's own newline.
    auto withCommentOfSize = [&](std::size_t fileSize) {
        std::string rest = lines[1] + "\n" + lines[2] + "\n" + lines[3] + "\n";
        std::string first = "untrusted comment: ";
        first.resize(fileSize - rest.size() - 1, 'x');
        return first + "\n" + rest;
    };
    std::string atLimit = withCommentOfSize(kMaxSignatureFileSize);
    ASSERT_EQ(atLimit.size(), kMaxSignatureFileSize);
    EXPECT_TRUE(VerifyFile(keys().publicKey, data_, atLimit, kName).ok);
    std::string overLimit = withCommentOfSize(kMaxSignatureFileSize + 1);
    // One byte over the limit is refused as malformed even though every line is otherwise valid.
    EXPECT_EQ(VerifyFile(keys().publicKey, data_, overLimit, kName).reason, kMalformedSignature);
}

TEST_F(SignatureTest, MalformedSignatureFilesAreRefusedAsSuch) {
    auto lines = Lines(signature_);
    // `with` swaps in a raw replacement line, while `decoded` edits the bytes a base64 line stands
    // for and keeps the base64 well-formed.
    auto with = [&](std::size_t index, const std::string& line) {
        auto changed = lines;
        changed[index] = line;
        return Joined(changed);
    };
    auto decoded = [&](std::size_t index, const std::function<void(std::string&)>& change) {
        return WithDecodedLine(signature_, index, change);
    };
    std::vector<std::pair<const char*, std::string>> cases = {
        {"empty", ""},
        {"only line ends", "\n\n\n\n"},
        {"a line more", signature_ + "garbage\n"},
        {"a line less", Joined({lines[0], lines[1], lines[3]})},
        {"lines in another order", Joined({lines[2], lines[1], lines[0], lines[3]})},
        {"untrusted prefix without its space", with(0, "untrusted comment:x")},
        {"trusted prefix in capitals", with(2, "Trusted comment: " + lines[2].substr(17))},
        {"NUL in the untrusted comment", with(0, lines[0] + std::string(1, '\0'))},
        {"escape in the trusted comment", with(2, lines[2] + "\x1b[2J")},
        {"DEL in the untrusted comment", with(0, lines[0] + "\x7f")},
        {"carriage return inside a line", with(0, "untrusted comment: a\rb")},
        {"space inside the signature line", with(1, lines[1].substr(0, 10) + " " + lines[1].substr(10))},
        {"signature line not base64", with(1, std::string(lines[1].size(), '*'))},
        {"signature padding missing", with(1, lines[1].substr(0, lines[1].size() - 1))},
        {"signature a byte short", decoded(1, [](auto& b) { b.pop_back(); })},
        {"signature a byte long", decoded(1, [](auto& b) { b += 'x'; })},
        {"global signature a byte short", decoded(3, [](auto& b) { b.pop_back(); })},
        {"global signature a byte long", decoded(3, [](auto& b) { b += 'x'; })},
        {"unknown signature algorithm", decoded(1, [](auto& b) { b[0] = 'X'; })},
        {"base64url alphabet", with(1, "-_" + lines[1].substr(2))},
    };
    for (const auto& [what, text] : cases) {
        auto answer = VerifyFile(keys().publicKey, data_, text, kName);
        EXPECT_FALSE(answer.ok) << what;
        EXPECT_EQ(answer.reason, kMalformedSignature) << what;
    }
}

TEST_F(SignatureTest, SigningRefusesNamesThatCannotStandInATrustedComment) {
    for (std::string name : {std::string(), std::string("a\tb"), std::string("a\nb"), std::string("a\rb"),
                             std::string("a\0b", 3), std::string(4000, 'n')}) {
        // The message shows the name's size, because names with control characters or NUL do not
        // print readably; the 4000-character name is refused for its length alone.
        EXPECT_THROW(SignFile(keys().secretKey, data_, name, kTimestamp), SignatureError) << name.size();
    }
}

}  // namespace
}  // namespace korvel::signing
