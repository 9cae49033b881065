// Feeds arbitrary bytes to every parser of signature and key files. The seeds in corpus/minisign_fuzz/ were
// made by the minisign tool with the throwaway key below, over kData under the name kName, so that mutations
// reach the checks behind the parsers as well.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "signing/Minisign.h"

namespace {

using namespace korvel::signing;

constexpr std::string_view kKeyLine = "RWQiWz/ddYCYs9vesUiUg7VYN7kq0LbzsH5AM9VDQP8HpVfv0ITKaKil";
constexpr std::string_view kData = "korvel fuzz seed\n";
constexpr std::string_view kName = "seed.zlib";

void Check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    static const PublicKey key = ParsePublicKey(kKeyLine);
    std::string_view text(reinterpret_cast<const char*>(bytes), size);

    Verification answer = VerifyFile(key, kData, text, kName);
    Check(answer.ok == answer.reason.empty());
    Check(!answer.ok || text.size() <= kMaxSignatureFileSize);

    try {
        PublicKey parsed = ParsePublicKey(text);
        Check(ParsePublicKey(PublicKeyFileText(parsed)) == parsed);
    } catch (const SignatureError&) {
    }
    try {
        // An encrypted key would run the password derivation with whatever cost the input names; only its
        // header is parsed here.
        if (!SecretKeyIsEncrypted(text)) {
            SecretKey parsed = ParseSecretKey(text);
            Check(ParseSecretKey(SecretKeyFileText(parsed, {})) == parsed);
        }
    } catch (const SignatureError&) {
    }
    return 0;
}
