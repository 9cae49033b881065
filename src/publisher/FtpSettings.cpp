/*
 * Reads and writes the FTP settings in the Options section of an INI settings file. Loading starts
 * from built-in defaults and overrides each key the file holds. Integers go through
 * ParseIniInteger, which takes an optional sign and a 0x prefix; a value it cannot parse leaves
 * the default. Saving seals the password for the current user, removes any plain password and
 * writes the whole file at once with owner-only access.
 */
#include "publisher/FtpSettings.h"

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>

#include "model/BuildConfig.h"
#include "model/IniFile.h"
#include "platform/AtomicFile.h"
#include "platform/UserSecret.h"

namespace korvel {

namespace {

constexpr const char* kHost = "Host";
constexpr const char* kUser = "User";
constexpr const char* kPass = "Pass";
constexpr const char* kPassProtected = "PassProtected";
constexpr const char* kDir = "Dir";
constexpr const char* kPort = "Port";
constexpr const char* kPassive = "Passive";
constexpr const char* kTls = "Tls";

// Applies to every key the file lacks; the host comes from the build configuration.
FtpSettings Defaults() {
    FtpSettings defaults;
    defaults.host = build::kFtpHost;
    defaults.user = "korvel";
    defaults.dir = "/www/rivurure";
    defaults.port = 21;
    defaults.passive = true;
    defaults.tls = false;
    return defaults;
}

int ReadInteger(const IniFile& ini, const char* key, int fallback) {
    // A missing key and a value that does not parse both give the fallback.
    if (!ini.KeyExists(kOptionsSection, key)) {
        return fallback;
    }
    return ParseIniInteger(ini.ReadString(kOptionsSection, key)).value_or(fallback);
}

}  // namespace

std::optional<int> ParseIniInteger(std::string_view text) {
    bool negative = false;
    // The sign is read first, so "-0x10" gives -16 but "0x-10" is refused.
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    int base = 10;
    // More than two characters means a digit must follow "0x"; "0x" alone stays base 10 and fails
    // on the "x".
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    // A second sign, as in "+-5", is refused here because from_chars would accept a minus.
    if (text.empty() || text.front() == '-' || text.front() == '+') {
        return std::nullopt;
    }
    long long value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    // Trailing text such as "12a" and values too large for long long are refused.
    if (error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    if (negative) {
        value = -value;
    }
    // "0x80000000" is 2147483648, over INT32_MAX, so it gives nothing; "-0x80000000" gives
    // INT32_MIN.
    if (value < INT32_MIN || value > INT32_MAX) {
        return std::nullopt;
    }
    return static_cast<int>(value);
}

FtpSettings LoadFtpSettings(const std::filesystem::path& settingsPath) {
    const IniFile ini(settingsPath);
    FtpSettings settings = Defaults();
    settings.host = ini.ReadString(kOptionsSection, kHost, settings.host);
    settings.user = ini.ReadString(kOptionsSection, kUser, settings.user);
    if (ini.KeyExists(kOptionsSection, kPassProtected)) {
        // A sealed password that cannot be opened loads as an empty password instead of failing
        // the load.
        settings.pass = platform::UnprotectForUser(ini.ReadString(kOptionsSection, kPassProtected))
                            .value_or(std::string());
    } else {
        settings.pass = ini.ReadString(kOptionsSection, kPass);
    }
    settings.dir = ini.ReadString(kOptionsSection, kDir, settings.dir);
    settings.port = ReadInteger(ini, kPort, settings.port);
    // Any nonzero integer counts as true, e.g. "2" or "0x1".
    settings.passive = ReadInteger(ini, kPassive, settings.passive ? 1 : 0) != 0;
    settings.tls = ReadInteger(ini, kTls, settings.tls ? 1 : 0) != 0;
    return settings;
}

void SaveFtpSettings(const std::filesystem::path& settingsPath, const FtpSettings& settings) {
    IniFile ini(settingsPath);
    ini.WriteString(kOptionsSection, kHost, settings.host);
    ini.WriteString(kOptionsSection, kUser, settings.user);
    // ProtectForUser throws when sealing fails, and that happens before the file is written.
    ini.WriteString(kOptionsSection, kPassProtected, platform::ProtectForUser(settings.pass));
    ini.DeleteKey(kOptionsSection, kPass);
    ini.WriteString(kOptionsSection, kDir, settings.dir);
    ini.WriteString(kOptionsSection, kPort, std::to_string(settings.port));
    ini.WriteString(kOptionsSection, kPassive, settings.passive ? "1" : "0");
    ini.WriteString(kOptionsSection, kTls, settings.tls ? "1" : "0");
    // New files get owner-only access, since the sealed password is stored in them.
    platform::WriteFileAtomically(settingsPath, ini.Text(), platform::NewFileAccess::OwnerOnly);
}

}  // namespace korvel
