/*
 * Loads the one key the update client trusts and checks downloads against it by their detached
 * signatures. The constructor settles the key once, from the key file beside the program if it
 * exists, else from the built-in key. Any trouble with the key is kept in keyProblem_, and every
 * later Verify fails with that reason instead of checking.
 */
#include "client/DownloadVerifier.h"

#include <exception>
#include <system_error>

#include "model/BuildConfig.h"
#include "model/Paths.h"
#include "platform/ProgramDir.h"

namespace korvel {

TrustedKeySource DefaultTrustedKeySource() {
    return {PathFromText(platform::ProgramDir()) / "KorvelUpdater.pub", build::kTrustedPublicKey};
}

DownloadVerifier::DownloadVerifier(const TrustedKeySource& source) {
    std::error_code ec;
    // The error_code form of exists reports a presence it cannot determine (for example, an
    // unreadable folder) through ec rather than as false.
    bool haveFile = !source.keyFile.empty() && std::filesystem::exists(source.keyFile, ec);
    if (ec) {
        // A key file that may be there must not be passed over for the built-in key.
        keyProblem_ = "trusted public key " + PathText(source.keyFile) + " unusable: " + ec.message();
        return;
    }
    try {
        if (haveFile) {
            // When the file exists, a failure to read or parse it lands in the catch below and
            // never falls back to the built-in key.
            key_ = signing::ReadPublicKeyFile(source.keyFile);
        } else if (!source.builtInKey.empty()) {
            key_ = signing::ParsePublicKey(source.builtInKey);
        } else {
            keyProblem_ =
                "no trusted public key: neither " + PathText(source.keyFile) + " nor a built-in key";
        }
    } catch (const std::exception& e) {
        keyProblem_ = std::string("trusted public key ") +
                      (haveFile ? PathText(source.keyFile) : "built in") + " unusable: " + e.what();
    }
}

std::string DownloadVerifier::SignatureUrl(const std::string& downloadPath) {
    return downloadPath + ".minisig";
}

std::string DownloadVerifier::PublishedName(std::string_view downloadPath) {
    auto slash = downloadPath.rfind('/');
    return std::string(slash == std::string_view::npos ? downloadPath : downloadPath.substr(slash + 1));
}

signing::Verification DownloadVerifier::Verify(std::string_view data, std::string_view signatureText,
                                               std::string_view publishedName) const {
    // key_ is empty only when the constructor failed, and keyProblem_ then holds why.
    if (!key_) {
        return {false, keyProblem_, {}};
    }
    return signing::VerifyFile(*key_, data, signatureText, publishedName);
}

}  // namespace korvel
