#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "signing/Minisign.h"

namespace korvel {

// Where the one key that the update client trusts comes from: the key file beside the program when it
// exists, else the key given when the program was built.
struct TrustedKeySource {
    std::filesystem::path keyFile;
    std::string builtInKey;
};

// The key file <program dir>/KorvelUpdater.pub and the built-in key.
TrustedKeySource DefaultTrustedKeySource();

// Checks the server manifest and the release index against their detached signatures (<URL>.minisig) and the
// trusted key; the index then vouches for every other download. A key file that exists but cannot be read or
// parsed is not replaced by the built-in key: every verification then fails, as it does when there is no key
// at all, with a reason that says so.
class DownloadVerifier {
  public:
    explicit DownloadVerifier(const TrustedKeySource& source);

    // The signature's own name on the server: the file's URL followed by ".minisig".
    static std::string SignatureUrl(const std::string& downloadPath);
    // The name that the signature's trusted comment must give: the last segment of the URL.
    static std::string PublishedName(std::string_view downloadPath);

    signing::Verification Verify(std::string_view data, std::string_view signatureText,
                                 std::string_view publishedName) const;

  private:
    std::optional<signing::PublicKey> key_;
    std::string keyProblem_;
};

}  // namespace korvel
