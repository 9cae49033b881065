#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "publisher/PublisherInterface.h"
#include "signing/Minisign.h"

namespace korvel {

// The minisign secret key that signs every published file: the file named by "SigningKey" in the
// "Options" section of the settings file (relative to the settings file's folder; "~/" is the home folder),
// else the minisign tool's own default, $MINISIGN_CONFIG_DIR/minisign.key or ~/.minisign/minisign.key.
std::filesystem::path SigningKeyPath(const std::filesystem::path& settingsPath);

// The minisign tool's default key file, where a new key goes unless it is told otherwise.
std::filesystem::path DefaultSigningKeyPath();

struct SigningKeyLoad {
    enum Status { Loaded, Cancelled, Unavailable };
    Status status = Unavailable;
    std::optional<signing::SecretKey> key;  // set when Loaded
    std::string reason;                     // why there is no key, naming the key file
};

// Reads the signing key, asking for its password once through ui when the key file is encrypted. Unavailable
// when there is no readable key file or the password is wrong; Cancelled when the user gave no password.
SigningKeyLoad LoadSigningKey(const std::filesystem::path& settingsPath, PublisherInterface& ui);

}  // namespace korvel
