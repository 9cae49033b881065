#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

// Detached signatures of published files in the minisign format, so that the standard `minisign` tool
// verifies what we sign and we verify what it signs. Ed25519 keys; the current signature form ("ED") signs
// the BLAKE2b-512 hash of the data, the legacy form ("Ed") the data itself. A signature file holds four
// lines: an untrusted comment, the signature, a trusted comment, and the global signature over the
// signature and the trusted comment.
namespace korvel::signing {

class SignatureError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// A signature file is four short lines; anything larger is refused unread.
inline constexpr std::size_t kMaxSignatureFileSize = 4096;

struct PublicKey {
    std::array<unsigned char, 8> keyId;
    std::array<unsigned char, 32> key;

    bool operator==(const PublicKey&) const = default;
};

// key is the Ed25519 secret key as libsodium holds it: the 32-byte seed followed by the public key.
struct SecretKey {
    std::array<unsigned char, 8> keyId;
    std::array<unsigned char, 64> key;

    bool operator==(const SecretKey&) const = default;
};

struct KeyPair {
    PublicKey publicKey;
    SecretKey secretKey;
};

// Cost of the password-based key derivation (scrypt) that protects a secret key file. The file records the
// values it was made with, so a reader needs none of them.
struct KdfLimits {
    std::uint64_t opsLimit;
    std::uint64_t memLimit;
};
// What the minisign tool uses (about 1 GiB of memory and a few seconds): the default for new key files.
inline constexpr KdfLimits kSensitiveKdfLimits{33554432, 1073741824};

// Public keys: the text of a .pub file (an "untrusted comment:" line, then the key line) or the bare base64
// key line alone. Throws SignatureError for anything else.
PublicKey ParsePublicKey(std::string_view text);
PublicKey ReadPublicKeyFile(const std::filesystem::path& path);

// The key id as minisign prints it: the id read as a little-endian number, in upper-case hex without leading
// zeros.
std::string KeyIdHex(const std::array<unsigned char, 8>& keyId);

// Secret key files. A wrong password throws SignatureError; it never yields a wrong key. The password is
// ignored for an unencrypted file (as written by `minisign -W`).
bool SecretKeyIsEncrypted(std::string_view fileText);
SecretKey ParseSecretKey(std::string_view fileText, std::string_view password = {});
SecretKey ReadSecretKeyFile(const std::filesystem::path& path, std::string_view password = {});

// The public half of a secret key, as `minisign -R` recreates it.
PublicKey PublicKeyOf(const SecretKey& secretKey);

KeyPair GenerateKeyPair();

// "untrusted comment: minisign public key <ID>\n<base64>\n"
std::string PublicKeyFileText(const PublicKey& publicKey);
// The bare base64 key line, without a line end.
std::string PublicKeyBase64(const PublicKey& publicKey);
// An empty password writes an unencrypted key file.
std::string SecretKeyFileText(const SecretKey& secretKey, std::string_view password,
                              KdfLimits limits = kSensitiveKdfLimits);
// Creates a key file, which must not exist yet, with text in it: readable and writable by its owner alone
// when ownerOnly. Throws on failure, leaving no file behind.
using KeyFileWriter = void (*)(const std::filesystem::path& path, std::string_view text, bool ownerOnly);

// Writes both files of a new key pair; the secret one is readable and writable by its owner only. Refuses
// (SignatureError) when either file already exists, so that no secret key is ever overwritten; creates no
// folder. write, when given, creates each file (the system's own owner-only protection, where file modes do
// not reach, as on Windows); without it the files are made here and protected by their mode bits.
void WriteKeyPair(const KeyPair& keyPair, const std::filesystem::path& publicPath,
                  const std::filesystem::path& secretPath, std::string_view password,
                  KdfLimits limits = kSensitiveKdfLimits, KeyFileWriter write = nullptr);

// The .minisig text of data in the current form ("ED"), with the trusted comment
// "timestamp:<timestamp>\tfile:<fileName>\thashed". fileName is the name under which the file is published;
// it must be one line of printable text without tabs. Throws SignatureError.
std::string SignFile(const SecretKey& secretKey, std::string_view data, std::string_view fileName,
                     std::int64_t timestamp);

// The answer of a verification. reason is empty when ok, else one of the texts below; trustedComment is the
// signed comment once the signature was found good.
struct Verification {
    bool ok = false;
    std::string reason;
    std::string trustedComment;
};

inline constexpr std::string_view kMalformedSignature = "malformed signature file";
inline constexpr std::string_view kAnotherKey = "signature made with another key";
inline constexpr std::string_view kBadSignature = "bad signature";
inline constexpr std::string_view kBadGlobalSignature = "bad global signature";
inline constexpr std::string_view kAnotherFile = "signature is for another file";

// Checks that signatureText is a well-formed signature of data ("ED" or legacy "Ed") by publicKey, that its
// trusted comment is signed too, and that the trusted comment has the tab-separated field
// "file:<expectedFileName>". Never throws.
Verification VerifyFile(const PublicKey& publicKey, std::string_view data, std::string_view signatureText,
                        std::string_view expectedFileName);

}  // namespace korvel::signing
