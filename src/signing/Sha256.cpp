#include "signing/Sha256.h"

#include <sodium.h>

#include "signing/Format.h"

namespace korvel::signing {

std::string Sha256Hex(std::string_view data) {
    format::EnsureSodium();
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(data.data()), data.size());
    char hex[2 * crypto_hash_sha256_BYTES + 1];
    sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
    return hex;
}

}  // namespace korvel::signing
