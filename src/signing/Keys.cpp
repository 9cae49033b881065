/*
 * Reads and writes minisign key text: a public key is one base64 line of algorithm tag, key id and
 * Ed25519 key, and a secret key is a longer blob whose key part (key id, secret key, checksum) may
 * be XORed with an scrypt keystream. Parsing goes from KeyFileLine to SecretKeyBlob, then an
 * optional decryption, the checksum check and a check that the seed rebuilds the stored key.
 * SecretKeyFileText runs the same steps in reverse: it computes the checksum over the plain key
 * part, then encrypts. Every buffer that holds secret bytes is paired with a Wiped guard, so it is
 * zeroed on every exit, including a throw.
 */
#include <sodium.h>

#include <algorithm>
#include <cstdio>
#include <limits>

#include "signing/Format.h"
#include "signing/Minisign.h"

namespace korvel::signing {

using namespace format;

namespace {

// Wipes a buffer of secret bytes when it goes out of scope.
class Wiped {
  public:
    // Holds a reference only. The guard is declared after its buffer, so it is destroyed, and
    // wipes, before the buffer is freed.
    explicit Wiped(Bytes& bytes) : bytes_(bytes) {}
    ~Wiped() { sodium_memzero(bytes_.data(), bytes_.size()); }
    Wiped(const Wiped&) = delete;
    Wiped& operator=(const Wiped&) = delete;

  private:
    Bytes& bytes_;
};

// Views kAlgorithmSize bytes at offset as text. The callers pass blobs decoded with a fixed
// expected size, so that the offset plus the tag stays inside the blob.
std::string_view Tag(const Bytes& blob, std::size_t offset) {
    return {reinterpret_cast<const char*>(blob.data()) + offset, kAlgorithmSize};
}

// The key line of a key file: the line after an "untrusted comment: " line. Trailing empty lines are
// allowed, nothing else.
std::string_view KeyFileLine(std::string_view text, const char* what) {
    // Refuses oversized input before splitting, with the same limit as signature files.
    if (text.size() > kMaxSignatureFileSize) {
        throw SignatureError(std::string(what) + ": too large");
    }
    auto lines = SplitLines(text);
    // Drops empty lines at the end, so a final line end or blank lines after the key line do not
    // count toward the two lines.
    while (!lines.empty() && lines.back().empty()) {
        lines.pop_back();
    }
    if (lines.size() != 2 || !StartsWith(lines[0], kUntrustedPrefix)) {
        throw SignatureError(std::string(what) + ": not a minisign key file");
    }
    if (!IsPrintableLine(lines[0]) || !IsPrintableLine(lines[1])) {
        throw SignatureError(std::string(what) + ": not printable text");
    }
    return lines[1];
}

// The decoded secret key file, its algorithm tags checked; the key part may still be encrypted.
Bytes SecretKeyBlob(std::string_view fileText) {
    Bytes blob = FromBase64(KeyFileLine(fileText, "secret key"), kSecretKeyBlobSize, "secret key");
    if (Tag(blob, 0) != kKeyAlgorithm) {
        throw SignatureError("secret key: unsupported signature algorithm");
    }
    // Both scrypt and no KDF pass here; ParseSecretKey later reads this same tag to decide whether
    // to decrypt.
    if (Tag(blob, kAlgorithmSize) != kScrypt && Tag(blob, kAlgorithmSize) != kNoKdf) {
        throw SignatureError("secret key: unsupported key derivation function");
    }
    if (Tag(blob, 2 * kAlgorithmSize) != kBlake2) {
        throw SignatureError("secret key: unsupported checksum function");
    }
    return blob;
}

// BLAKE2b-256 of the signature algorithm, the key id and the secret key, as the tool computes it.
std::array<unsigned char, kChecksumSize> SecretKeyChecksum(const unsigned char* keyIdAndKey) {
    std::array<unsigned char, kChecksumSize> checksum{};
    crypto_generichash_state state;
    // An unkeyed hash with kChecksumSize bytes of output. keyIdAndKey must point at kKeyIdSize +
    // kSecretKeySize readable bytes.
    crypto_generichash_init(&state, nullptr, 0, checksum.size());
    crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(kKeyAlgorithm.data()),
                              kKeyAlgorithm.size());
    crypto_generichash_update(&state, keyIdAndKey, kKeyIdSize + kSecretKeySize);
    crypto_generichash_final(&state, checksum.data(), checksum.size());
    return checksum;
}

// The keystream that encrypts the key part of a secret key file.
bool DeriveKeystream(Bytes& stream, std::string_view password, const unsigned char* salt,
                     std::uint64_t opsLimit, std::uint64_t memLimit) {
    // The limits come from the file as 64-bit numbers. A value that does not fit the library's
    // parameter types (size_t can be 32 bits) is refused rather than truncated.
    if (opsLimit > std::numeric_limits<unsigned long long>::max() ||
        memLimit > std::numeric_limits<std::size_t>::max()) {
        return false;
    }
    // Fills all of stream. It returns false when libsodium fails, for example when the memory cost
    // cannot be met, and the caller decides what that means.
    return crypto_pwhash_scryptsalsa208sha256(stream.data(), stream.size(), password.data(), password.size(),
                                              salt, static_cast<unsigned long long>(opsLimit),
                                              static_cast<std::size_t>(memLimit)) == 0;
}

// XOR is its own inverse, so this one step both encrypts and decrypts. target must hold
// stream.size() bytes.
void XorInto(unsigned char* target, const Bytes& stream) {
    for (std::size_t i = 0; i < stream.size(); ++i) {
        target[i] ^= stream[i];
    }
}

}  // namespace

PublicKey ParsePublicKey(std::string_view text) {
    if (text.size() > kMaxSignatureFileSize) {
        throw SignatureError("public key: too large");
    }
    auto lines = SplitLines(text);
    while (!lines.empty() && lines.back().empty()) {
        lines.pop_back();
    }
    // A single remaining line is taken as the bare key. Anything else must be the two-line file
    // form: "RW...\n" is bare, while "untrusted comment: ...\nRW...\n" goes through KeyFileLine.
    std::string_view keyLine = lines.size() == 1 ? lines[0] : KeyFileLine(text, "public key");
    // KeyFileLine already checks printability, but the bare-line path does not, so the check is
    // repeated here for both paths.
    if (!IsPrintableLine(keyLine)) {
        throw SignatureError("public key: not printable text");
    }
    Bytes blob = FromBase64(keyLine, kPublicKeyBlobSize, "public key");
    if (Tag(blob, 0) != kKeyAlgorithm) {
        throw SignatureError("public key: unsupported signature algorithm");
    }
    PublicKey key{};
    std::copy_n(blob.begin() + kAlgorithmSize, kKeyIdSize, key.keyId.begin());
    std::copy_n(blob.begin() + kAlgorithmSize + kKeyIdSize, kPublicKeySize, key.key.begin());
    return key;
}

std::string KeyIdHex(const std::array<unsigned char, 8>& keyId) {
    char text[17];
    // 17 chars hold 16 hex digits, the most a 64-bit value needs, plus the NUL. An id whose first
    // byte is 01 and the rest 00 prints as "1".
    std::snprintf(text, sizeof text, "%llX", static_cast<unsigned long long>(LoadLe64(keyId.data())));
    return text;
}

bool SecretKeyIsEncrypted(std::string_view fileText) {
    // Throws SignatureError through SecretKeyBlob when the text is malformed.
    return Tag(SecretKeyBlob(fileText), kAlgorithmSize) == kScrypt;
}

SecretKey ParseSecretKey(std::string_view fileText, std::string_view password) {
    // libsodium must be initialised before the hashing and key calls below.
    EnsureSodium();
    Bytes blob = SecretKeyBlob(fileText);
    Wiped wipeBlob(blob);
    // The key part is the key id, the secret key and the checksum, in that order; when the key is
    // encrypted, all three are encrypted together.
    unsigned char* keyPart = blob.data() + kEncryptedOffset;
    auto* storedChecksum = keyPart + kKeyIdSize + kSecretKeySize;
    bool encrypted = Tag(blob, kAlgorithmSize) == kScrypt;
    if (encrypted) {
        // An encrypted key is refused with an empty password rather than being derived from the
        // empty string.
        if (password.empty()) {
            throw SignatureError("secret key: the key is encrypted and needs its password");
        }
        Bytes stream(kEncryptedSize);
        Wiped wipeStream(stream);
        // The salt and both limits come from the file itself, so a reader needs no KdfLimits.
        if (!DeriveKeystream(stream, password, blob.data() + kSaltOffset,
                             LoadLe64(blob.data() + kOpsLimitOffset),
                             LoadLe64(blob.data() + kMemLimitOffset))) {
            throw SignatureError("secret key: the key derivation failed (its limits are out of reach)");
        }
        XorInto(keyPart, stream);
    }
    // Computed over the key part after any decryption. A wrong password leaves garbage here, which
    // then fails the comparison.
    auto checksum = SecretKeyChecksum(keyPart);
    // The tool leaves the checksum of an unencrypted key all zero.
    static const std::array<unsigned char, kChecksumSize> kNoChecksum{};
    // The all-zero exemption applies only to unencrypted keys; an encrypted key always needs a
    // matching checksum.
    bool checksumAbsent = !encrypted && sodium_memcmp(storedChecksum, kNoChecksum.data(), kChecksumSize) == 0;
    if (!checksumAbsent && sodium_memcmp(storedChecksum, checksum.data(), kChecksumSize) != 0) {
        throw SignatureError(encrypted ? "secret key: wrong password"
                                       : "secret key: damaged (checksum mismatch)");
    }
    SecretKey key{};
    std::copy_n(keyPart, kKeyIdSize, key.keyId.begin());
    std::copy_n(keyPart + kKeyIdSize, kSecretKeySize, key.key.begin());
    // The public half stored in the key must be the one its seed makes; otherwise signatures would not
    // verify.
    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> publicKey{};
    Bytes expanded(crypto_sign_SECRETKEYBYTES);
    Wiped wipeExpanded(expanded);
    // Rebuilds the expanded key from the seed at the start of key. Comparing it with the stored
    // key checks the stored public half.
    crypto_sign_seed_keypair(publicKey.data(), expanded.data(), key.key.data());
    if (sodium_memcmp(expanded.data(), key.key.data(), kSecretKeySize) != 0) {
        // key is not guarded by Wiped, so it is zeroed by hand before the throw.
        sodium_memzero(key.key.data(), key.key.size());
        throw SignatureError("secret key: damaged (its public half does not match)");
    }
    return key;
}

PublicKey PublicKeyOf(const SecretKey& secretKey) {
    PublicKey key{};
    key.keyId = secretKey.keyId;
    // In libsodium's layout the public key forms the last kPublicKeySize bytes of the secret key.
    std::copy_n(secretKey.key.begin() + kSecretKeySize - kPublicKeySize, kPublicKeySize, key.key.begin());
    return key;
}

KeyPair GenerateKeyPair() {
    EnsureSodium();
    KeyPair pair{};
    // The key id is random and not derived from the key.
    randombytes_buf(pair.secretKey.keyId.data(), pair.secretKey.keyId.size());
    crypto_sign_keypair(pair.publicKey.key.data(), pair.secretKey.key.data());
    // Both halves carry the same id. Signatures embed it, and VerifyFile compares it before any
    // crypto.
    pair.publicKey.keyId = pair.secretKey.keyId;
    return pair;
}

std::string PublicKeyBase64(const PublicKey& publicKey) {
    std::array<unsigned char, kPublicKeyBlobSize> blob{};
    std::copy(kKeyAlgorithm.begin(), kKeyAlgorithm.end(), blob.begin());
    std::copy(publicKey.keyId.begin(), publicKey.keyId.end(), blob.begin() + kAlgorithmSize);
    std::copy(publicKey.key.begin(), publicKey.key.end(), blob.begin() + kAlgorithmSize + kKeyIdSize);
    return ToBase64(blob.data(), blob.size());
}

std::string PublicKeyFileText(const PublicKey& publicKey) {
    // Gives the comment line ending in the hex id, then the key line, each ended by "\n".
    return std::string(kUntrustedPrefix) + std::string(kPublicKeyComment) + KeyIdHex(publicKey.keyId) + "\n" +
           PublicKeyBase64(publicKey) + "\n";
}

std::string SecretKeyFileText(const SecretKey& secretKey, std::string_view password, KdfLimits limits) {
    EnsureSodium();
    // Zero-filled, so an unencrypted file keeps its salt and limits fields all zero.
    Bytes blob(kSecretKeyBlobSize, 0);
    Wiped wipeBlob(blob);
    bool encrypted = !password.empty();
    std::copy(kKeyAlgorithm.begin(), kKeyAlgorithm.end(), blob.begin());
    std::string_view kdf = encrypted ? kScrypt : kNoKdf;
    std::copy(kdf.begin(), kdf.end(), blob.begin() + kAlgorithmSize);
    std::copy(kBlake2.begin(), kBlake2.end(), blob.begin() + 2 * kAlgorithmSize);
    unsigned char* keyPart = blob.data() + kEncryptedOffset;
    std::copy(secretKey.keyId.begin(), secretKey.keyId.end(), keyPart);
    std::copy(secretKey.key.begin(), secretKey.key.end(), keyPart + kKeyIdSize);
    // The checksum is taken over the plain key part, matching what ParseSecretKey checks after
    // decryption.
    auto checksum = SecretKeyChecksum(keyPart);
    std::copy(checksum.begin(), checksum.end(), keyPart + kKeyIdSize + kSecretKeySize);
    if (encrypted) {
        // A fresh random salt on every write, so the same password gives a different keystream
        // each time.
        randombytes_buf(blob.data() + kSaltOffset, kSaltSize);
        Bytes stream(kEncryptedSize);
        Wiped wipeStream(stream);
        // Like the tool: on a machine short of memory, halve the cost until the derivation succeeds.
        while (
            !DeriveKeystream(stream, password, blob.data() + kSaltOffset, limits.opsLimit, limits.memLimit)) {
            // Example: the defaults 33554432/1073741824 become 16777216/536870912. Halving
            // continues until the derivation succeeds or a limit drops below libsodium's minimum.
            limits.opsLimit /= 2;
            limits.memLimit /= 2;
            if (limits.opsLimit < crypto_pwhash_scryptsalsa208sha256_OPSLIMIT_MIN ||
                limits.memLimit < crypto_pwhash_scryptsalsa208sha256_MEMLIMIT_MIN) {
                throw SignatureError("secret key: the key derivation failed (not enough memory)");
            }
        }
        // Records the limits that actually worked, so a reader repeats the exact derivation.
        StoreLe64(blob.data() + kOpsLimitOffset, limits.opsLimit);
        StoreLe64(blob.data() + kMemLimitOffset, limits.memLimit);
        // Encrypts only after the checksum is stored, so the checksum is encrypted along with the
        // key.
        XorInto(keyPart, stream);
    }
    // Unlike the public file, the comment carries no key id.
    return std::string(kUntrustedPrefix) + std::string(kSecretKeyComment) + "\n" +
           ToBase64(blob.data(), blob.size()) + "\n";
}

}  // namespace korvel::signing
