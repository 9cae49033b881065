#include "signing/Sha256.h"

#include <sodium.h>

#include "signing/Format.h"
#include "signing/Minisign.h"

#ifdef KORVEL_SHA256_OPENSSL
#include <openssl/evp.h>
#endif

namespace korvel::signing {

std::string Sha256Hex(std::string_view data) {
    format::EnsureSodium();
    unsigned char digest[crypto_hash_sha256_BYTES];
#ifdef KORVEL_SHA256_OPENSSL
    // Several times faster on processors with SHA instructions, which every published file is hashed with.
    unsigned int length = 0;
    if (EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr) != 1 ||
        length != sizeof digest) {
        throw SignatureError("SHA-256 cannot be computed");
    }
#else
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(data.data()), data.size());
#endif
    char hex[2 * crypto_hash_sha256_BYTES + 1];
    sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
    return hex;
}

}  // namespace korvel::signing
