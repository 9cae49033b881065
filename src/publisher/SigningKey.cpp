/*
 * Finds and loads the minisign secret key that signs published files. The path comes from the
 * settings file or from minisign's defaults. The file is read under a size limit, and the key is
 * decrypted with a password that is asked of the user only when the key text says it is encrypted.
 * Reading and parsing failures come back in SigningKeyLoad as a reason that names the key file.
 */
#include "publisher/SigningKey.h"

#include <fstream>
#include <sstream>

#include "model/IniFile.h"
#include "model/Paths.h"
#include "platform/Environment.h"
#include "platform/UserFolders.h"
#include "publisher/FtpSettings.h"

namespace korvel {

namespace fs = std::filesystem;

namespace {

// A key file is a few short lines; anything large is no key file.
constexpr std::uintmax_t kMaxKeyFileSize = 65536;

// The key file's text, or nothing with the reason in why.
std::optional<std::string> ReadKeyFileText(const fs::path& path, std::string& why) {
    std::error_code ec;
    // An error from the query counts the same as a missing file.
    if (!fs::is_regular_file(path, ec)) {
        why = "there is no key file";
        return std::nullopt;
    }
    if (fs::file_size(path, ec) > kMaxKeyFileSize) {
        why = "the file is too large for a key file";
        return std::nullopt;
    }
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    // A file that could not be opened leaves the input stream failed, and this check catches it.
    if (!in) {
        why = "the file cannot be read";
        return std::nullopt;
    }
    return text.str();
}

}  // namespace

fs::path SigningKeyPath(const fs::path& settingsPath) {
    const IniFile ini(settingsPath);
    std::string setting = ini.ReadString(kOptionsSection, "SigningKey");
    if (!setting.empty()) {
        // Only a leading "~/" is expanded. A lone "~" or "~user" stays a relative path.
        if (setting.rfind("~/", 0) == 0) {
            return platform::HomeFolder() / PathFromText(setting.substr(2));
        }
        const fs::path path = PathFromText(setting);
        // A relative setting such as "keys/my.key" resolves against the settings file's folder,
        // not the working directory.
        return path.is_absolute() ? path : settingsPath.parent_path() / path;
    }
    return DefaultSigningKeyPath();
}

fs::path DefaultSigningKeyPath() {
    // A variable that is set but empty is treated as unset.
    if (auto configDir = platform::EnvironmentValue("MINISIGN_CONFIG_DIR");
        configDir && !configDir->empty()) {
        return PathFromText(*configDir) / "minisign.key";
    }
    return platform::HomeFolder() / ".minisign" / "minisign.key";
}

SigningKeyLoad LoadSigningKey(const fs::path& settingsPath, PublisherInterface& ui) {
    SigningKeyLoad result;
    const fs::path path = SigningKeyPath(settingsPath);
    const std::string where = "signing key " + PathText(path) + ": ";
    std::string why;
    auto text = ReadKeyFileText(path, why);
    if (!text) {
        result.reason = where + why;
        return result;
    }
    bool encrypted = false;
    try {
        // Malformed key text can throw here. It is then reported as Unavailable before any
        // password is asked.
        encrypted = signing::SecretKeyIsEncrypted(*text);
    } catch (const std::exception& error) {
        result.reason = where + error.what();
        return result;
    }
    std::string password;
    // An unencrypted key is parsed with the empty password and never prompts the user.
    if (encrypted && !ui.AskSigningKeyPassword(password)) {
        result.status = SigningKeyLoad::Cancelled;
        result.reason = where + "no password was given";
        return result;
    }
    try {
        result.key = signing::ParseSecretKey(*text, password);
        result.status = SigningKeyLoad::Loaded;
    } catch (const std::exception& error) {
        // A damaged file or a wrong password: no key, never a wrong one.
        result.reason = where + error.what();
    }
    return result;
}

}  // namespace korvel
