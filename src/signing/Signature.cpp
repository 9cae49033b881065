/*
 * Makes and checks minisign signature files. SignFile signs the BLAKE2b hash of the data ("ED"),
 * then signs that signature followed by the trusted comment (the global signature), and writes
 * four lines. VerifyFile parses those lines with ParseSignatureFile and checks them in a fixed
 * order: key id, data signature, global signature, and last the "file:" field of the trusted
 * comment. The first failure becomes the reason. It checks the hash form or the raw data (legacy
 * "Ed") as the algorithm tag says.
 */
#include <sodium.h>

#include <algorithm>

#include "signing/Format.h"
#include "signing/Minisign.h"

namespace korvel::signing {

using namespace format;

namespace {

// Parsed form of a signature file; hashed is true for "ED" and false for legacy "Ed".
struct SignatureFile {
    bool hashed = false;
    std::array<unsigned char, kKeyIdSize> keyId{};
    std::array<unsigned char, kSignatureSize> signature{};
    std::string trustedComment;
    std::array<unsigned char, kSignatureSize> globalSignature{};
};

// Reads the four lines of a signature file; throws SignatureError for anything else. Only empty lines may
// follow the fourth line.
SignatureFile ParseSignatureFile(std::string_view text) {
    if (text.size() > kMaxSignatureFileSize) {
        throw SignatureError("signature file too large");
    }
    auto lines = SplitLines(text);
    // Trailing empty lines are dropped, so a final line end does not break the count of four.
    while (!lines.empty() && lines.back().empty()) {
        lines.pop_back();
    }
    if (lines.size() != 4 || !StartsWith(lines[0], kUntrustedPrefix) ||
        !StartsWith(lines[2], kTrustedPrefix) || !std::all_of(lines.begin(), lines.end(), IsPrintableLine)) {
        throw SignatureError("not a signature file");
    }
    // The blob holds the algorithm tag, the key id and the signature, in that order.
    Bytes blob = FromBase64(lines[1], kSignatureBlobSize, "signature");
    std::string_view algorithm(reinterpret_cast<const char*>(blob.data()), kAlgorithmSize);
    if (algorithm != kHashedAlgorithm && algorithm != kLegacyAlgorithm) {
        throw SignatureError("unsupported signature algorithm");
    }
    SignatureFile file;
    file.hashed = algorithm == kHashedAlgorithm;
    std::copy_n(blob.begin() + kAlgorithmSize, kKeyIdSize, file.keyId.begin());
    std::copy_n(blob.begin() + kAlgorithmSize + kKeyIdSize, kSignatureSize, file.signature.begin());
    // Keeps the comment without its prefix: exactly the text the global signature covers.
    file.trustedComment = std::string(lines[2].substr(kTrustedPrefix.size()));
    Bytes global = FromBase64(lines[3], kSignatureSize, "global signature");
    std::copy(global.begin(), global.end(), file.globalSignature.begin());
    return file;
}

std::array<unsigned char, kDataHashSize> DataHash(std::string_view data) {
    std::array<unsigned char, kDataHashSize> hash{};
    // An unkeyed BLAKE2b hash with kDataHashSize bytes of output. SignFile and VerifyFile hash
    // through this one function, so both sides agree.
    crypto_generichash(hash.data(), hash.size(), reinterpret_cast<const unsigned char*>(data.data()),
                       data.size(), nullptr, 0);
    return hash;
}

// The global signature covers the data signature followed by the trusted comment.
Bytes GlobalMessage(const std::array<unsigned char, kSignatureSize>& signature,
                    std::string_view trustedComment) {
    // The signature bytes are followed directly by the comment bytes, with no separator.
    Bytes message(signature.begin(), signature.end());
    message.insert(message.end(), trustedComment.begin(), trustedComment.end());
    return message;
}

// Tests whole tab-separated fields for an exact match. For "timestamp:5\tfile:a.zip\thashed" the
// name "a.zip" matches the second field, but "a" or "a.zip.sig" match none. An empty comment gives
// false.
bool NamesFile(std::string_view trustedComment, std::string_view fileName) {
    std::string wanted = "file:" + std::string(fileName);
    while (true) {
        auto tab = trustedComment.find('\t');
        if (trustedComment.substr(0, tab) == wanted) {
            return true;
        }
        if (tab == std::string_view::npos) {
            return false;
        }
        trustedComment.remove_prefix(tab + 1);
    }
}

}  // namespace

std::string SignFile(const SecretKey& secretKey, std::string_view data, std::string_view fileName,
                     std::int64_t timestamp) {
    EnsureSodium();
    // A tab would split the name into separate fields for NamesFile, and an unprintable or
    // multi-line name would break the line format.
    if (fileName.empty() || !IsPrintableLine(fileName) || fileName.find('\t') != std::string_view::npos) {
        throw SignatureError("cannot sign: the file name must be one line of printable text without tabs");
    }
    auto hash = DataHash(data);
    std::array<unsigned char, kSignatureSize> signature{};
    // The hash is signed, not the data, as the "ED" form requires.
    crypto_sign_detached(signature.data(), nullptr, hash.data(), hash.size(), secretKey.key.data());

    std::array<unsigned char, kSignatureBlobSize> blob{};
    std::copy(kHashedAlgorithm.begin(), kHashedAlgorithm.end(), blob.begin());
    std::copy(secretKey.keyId.begin(), secretKey.keyId.end(), blob.begin() + kAlgorithmSize);
    std::copy(signature.begin(), signature.end(), blob.begin() + kAlgorithmSize + kKeyIdSize);

    std::string trustedComment =
        "timestamp:" + std::to_string(timestamp) + "\tfile:" + std::string(fileName) + "\thashed";
    Bytes global = GlobalMessage(signature, trustedComment);
    std::array<unsigned char, kSignatureSize> globalSignature{};
    crypto_sign_detached(globalSignature.data(), nullptr, global.data(), global.size(), secretKey.key.data());

    std::string text = std::string(kUntrustedPrefix) + std::string(kSignatureComment) + "\n" +
                       ToBase64(blob.data(), blob.size()) + "\n" + std::string(kTrustedPrefix) +
                       trustedComment + "\n" + ToBase64(globalSignature.data(), globalSignature.size()) +
                       "\n";
    // A long name could make a file that ParseSignatureFile refuses by size, so the finished text
    // is measured against the same limit.
    if (text.size() > kMaxSignatureFileSize) {
        throw SignatureError("cannot sign: the file name is too long for a signature file");
    }
    return text;
}

Verification VerifyFile(const PublicKey& publicKey, std::string_view data, std::string_view signatureText,
                        std::string_view expectedFileName) {
    // A failure leaves trustedComment empty, since the comment is not yet known to be signed.
    auto fail = [](std::string_view reason) { return Verification{false, std::string(reason), {}}; };
    try {
        EnsureSodium();
        SignatureFile file;
        try {
            // Any parse error becomes the single malformed reason.
            file = ParseSignatureFile(signatureText);
        } catch (const SignatureError&) {
            return fail(kMalformedSignature);
        }
        // A mismatched key id is reported apart from a bad signature and needs no crypto.
        if (file.keyId != publicKey.keyId) {
            return fail(kAnotherKey);
        }
        int verified = -1;
        if (file.hashed) {
            auto hash = DataHash(data);
            verified = crypto_sign_verify_detached(file.signature.data(), hash.data(), hash.size(),
                                                   publicKey.key.data());
        } else {
            // Legacy "Ed" signatures cover the raw data itself.
            verified = crypto_sign_verify_detached(file.signature.data(),
                                                   reinterpret_cast<const unsigned char*>(data.data()),
                                                   data.size(), publicKey.key.data());
        }
        if (verified != 0) {
            return fail(kBadSignature);
        }
        // The comment is trusted only after this check.
        Bytes global = GlobalMessage(file.signature, file.trustedComment);
        if (crypto_sign_verify_detached(file.globalSignature.data(), global.data(), global.size(),
                                        publicKey.key.data()) != 0) {
            return fail(kBadGlobalSignature);
        }
        // The verified comment is returned even when the file name does not match.
        Verification answer{false, {}, file.trustedComment};
        if (!NamesFile(file.trustedComment, expectedFileName)) {
            answer.reason = kAnotherFile;
            return answer;
        }
        answer.ok = true;
        return answer;
    } catch (const std::exception& error) {
        // Any other exception, such as one from EnsureSodium or allocation, becomes a reason, so
        // the function does not throw.
        return fail(std::string("verification failed: ") + error.what());
    }
}

}  // namespace korvel::signing
