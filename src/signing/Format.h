#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The byte layouts and texts of minisign's files, shared by the key and signature code.
namespace korvel::signing::format {

inline constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
inline constexpr std::string_view kTrustedPrefix = "trusted comment: ";
inline constexpr std::string_view kSignatureComment = "signature from minisign secret key";
inline constexpr std::string_view kPublicKeyComment = "minisign public key ";
// The tool writes this comment for unencrypted secret keys too.
inline constexpr std::string_view kSecretKeyComment = "minisign encrypted secret key";

inline constexpr std::string_view kKeyAlgorithm = "Ed";
inline constexpr std::string_view kLegacyAlgorithm = "Ed";  // signature over the raw data
inline constexpr std::string_view kHashedAlgorithm = "ED";  // signature over BLAKE2b-512 of the data
inline constexpr std::string_view kScrypt = "Sc";
inline constexpr std::string_view kNoKdf{"\0\0", 2};
inline constexpr std::string_view kBlake2 = "B2";

inline constexpr std::size_t kAlgorithmSize = 2;
inline constexpr std::size_t kKeyIdSize = 8;
inline constexpr std::size_t kPublicKeySize = 32;
inline constexpr std::size_t kSecretKeySize = 64;
inline constexpr std::size_t kSignatureSize = 64;
inline constexpr std::size_t kSaltSize = 32;
inline constexpr std::size_t kChecksumSize = 32;
inline constexpr std::size_t kDataHashSize = 64;

// "Ed" | key id | key
inline constexpr std::size_t kPublicKeyBlobSize = kAlgorithmSize + kKeyIdSize + kPublicKeySize;
// algorithm | key id | signature
inline constexpr std::size_t kSignatureBlobSize = kAlgorithmSize + kKeyIdSize + kSignatureSize;

// "Ed" | kdf | "B2" | salt | opslimit (LE) | memlimit (LE) | key id | secret key | checksum; the last three
// are the part that a password encrypts.
inline constexpr std::size_t kSaltOffset = 3 * kAlgorithmSize;
inline constexpr std::size_t kOpsLimitOffset = kSaltOffset + kSaltSize;
inline constexpr std::size_t kMemLimitOffset = kOpsLimitOffset + 8;
inline constexpr std::size_t kEncryptedOffset = kMemLimitOffset + 8;
inline constexpr std::size_t kEncryptedSize = kKeyIdSize + kSecretKeySize + kChecksumSize;
inline constexpr std::size_t kSecretKeyBlobSize = kEncryptedOffset + kEncryptedSize;

using Bytes = std::vector<unsigned char>;

std::uint64_t LoadLe64(const unsigned char* p);
void StoreLe64(unsigned char* p, std::uint64_t value);

// Standard padded base64 without line breaks.
std::string ToBase64(const unsigned char* data, std::size_t size);
// The bytes of text, which must be padded base64 of exactly size bytes and nothing else; throws
// SignatureError with what otherwise.
Bytes FromBase64(std::string_view text, std::size_t size, const char* what);

// The lines of text, each without its line end ("\n" or "\r\n"); a final line end adds no empty line.
std::vector<std::string_view> SplitLines(std::string_view text);
// True when line holds no control character but tabs; bytes from 0x80 up (UTF-8) count as printable.
bool IsPrintableLine(std::string_view line);

bool StartsWith(std::string_view text, std::string_view prefix);

// Initialises libsodium once; throws SignatureError when it cannot.
void EnsureSodium();

}  // namespace korvel::signing::format
