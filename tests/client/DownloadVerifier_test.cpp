/*
 * Checks DownloadVerifier, which verifies a detached signature against one trusted public key.
 * That key comes from the key file when one exists, otherwise from a built-in base64 key. Each
 * fixture makes two fresh key pairs, one for the key file and one for the built-in key, and signs
 * the same generated data. This lets a test tell which key the verifier trusted. Verify answers
 * with ok and a reason, matched against signing's constants or text fragments.
 */
#include "client/DownloadVerifier.h"

#include <gtest/gtest.h>

#include "support/TestSupport.h"

namespace korvel {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::WriteFileBytes;

class DownloadVerifierTest : public ::testing::Test {
  protected:
    std::string Sign(const signing::KeyPair& keys, std::string_view name) const {
        // The file name is signed with the data, so a signature made for one name fails for
        // another; the timestamp argument is fixed for every signature here.
        return signing::SignFile(keys.secretKey, data_, name, 1765000000);
    }

    TempDir dir_;
    fs::path keyFile_ = dir_ / "KorvelUpdater.pub";
    signing::KeyPair fileKeys_ = signing::GenerateKeyPair();
    signing::KeyPair builtInKeys_ = signing::GenerateKeyPair();
    std::string builtIn_ = signing::PublicKeyBase64(builtInKeys_.publicKey);
    std::string data_ = test::ProgramLikeData(5000);
};

TEST_F(DownloadVerifierTest, TheKeyFileWinsOverTheBuiltInKey) {
    WriteFileBytes(keyFile_, signing::PublicKeyFileText(fileKeys_.publicKey));
    DownloadVerifier verifier({keyFile_, builtIn_});
    EXPECT_TRUE(verifier.Verify(data_, Sign(fileKeys_, "corelib.bpl.zlib"), "corelib.bpl.zlib").ok);
    // A present key file replaces the built-in key rather than adding to it, so the built-in key's
    // signature is refused as made by another key.
    auto other = verifier.Verify(data_, Sign(builtInKeys_, "corelib.bpl.zlib"), "corelib.bpl.zlib");
    EXPECT_FALSE(other.ok);
    EXPECT_EQ(other.reason, signing::kAnotherKey);
}

TEST_F(DownloadVerifierTest, WithoutKeyFileTheBuiltInKey) {
    DownloadVerifier verifier({keyFile_, builtIn_});
    EXPECT_TRUE(verifier.Verify(data_, Sign(builtInKeys_, "toc.xml.zlib"), "toc.xml.zlib").ok);
    EXPECT_FALSE(verifier.Verify(data_, Sign(fileKeys_, "toc.xml.zlib"), "toc.xml.zlib").ok);
    // The signature names the file it was made for; another file's signature does not do.
    auto swapped = verifier.Verify(data_, Sign(builtInKeys_, "toc.htm.zlib"), "toc.xml.zlib");
    EXPECT_FALSE(swapped.ok);
    EXPECT_EQ(swapped.reason, signing::kAnotherFile);
}

TEST_F(DownloadVerifierTest, NoUsableKeyFailsEveryVerification) {
    const std::string good = Sign(builtInKeys_, "corelib.bpl.zlib");
    struct Case {
        const char* what;
        const char* keyFileText;  // nullptr: no key file
        std::string builtIn;
        const char* reason;
    };
    // A damaged or empty key file fails even with a valid built-in key, and the reason names the
    // faulty source: the key file's name or the built-in key.
    const Case cases[] = {
        {"no key at all", nullptr, "", "no trusted public key"},
        {"a damaged key file", "untrusted comment: x\nnot a key\n", builtIn_, "KorvelUpdater.pub"},
        {"an empty key file", "", builtIn_, "KorvelUpdater.pub"},
        {"a damaged built-in key", nullptr, "RWQ-not-base64", "built in"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Cleared first so that one case's key file cannot carry over into the next.
        fs::remove(keyFile_);
        if (c.keyFileText != nullptr) {
            WriteFileBytes(keyFile_, c.keyFileText);
        }
        auto answer = DownloadVerifier({keyFile_, c.builtIn}).Verify(data_, good, "corelib.bpl.zlib");
        EXPECT_FALSE(answer.ok);
        EXPECT_NE(answer.reason.find(c.reason), std::string::npos) << answer.reason;
    }
}

// SignatureUrl appends .minisig; PublishedName keeps the text after the last slash, or the whole
// string when there is none.
TEST(DownloadVerifierNamesTest, SignatureBesideTheFileNamedByItsLastSegment) {
    const std::string url = "http://127.0.0.1:8080/rivurure/addfiles/toc.xml.zlib";
    EXPECT_EQ(DownloadVerifier::SignatureUrl(url), url + ".minisig");
    EXPECT_EQ(DownloadVerifier::PublishedName(url), "toc.xml.zlib");
    EXPECT_EQ(DownloadVerifier::PublishedName("http://h/rivurure/vazedorivevire.xml"), "vazedorivevire.xml");
    EXPECT_EQ(DownloadVerifier::PublishedName("corelib.bpl"), "corelib.bpl");
}

}  // namespace
}  // namespace korvel
