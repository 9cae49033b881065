/*
 * Keeps the accepted release serial as decimal text in the installation's settings file, read
 * leniently and written back in one atomic step.
 */
#include "client/AcceptedSerial.h"

#include <charconv>

#include "client/UpdaterFiles.h"
#include "model/IniFile.h"
#include "model/ReleaseIndex.h"
#include "platform/AtomicFile.h"

namespace korvel {

std::int64_t ReadAcceptedSerial(const std::string& appDir) {
    const std::string text = IniFile(SettingsFile(appDir)).ReadString(kStateSection, kAcceptedSerialKey);
    std::int64_t serial = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), serial);
    // The whole value must be a non-negative decimal, so "", "12x", "+3" and "-3" all read as 0.
    if (error != std::errc() || end != text.data() + text.size() || serial < 0) {
        return 0;
    }
    return serial;
}

void SaveAcceptedSerial(const std::string& appDir, std::int64_t serial) {
    const std::filesystem::path path = SettingsFile(appDir);
    // The existing settings are loaded first so that other keys survive, then the file is replaced
    // whole, readable by its owner only.
    IniFile settings(path);
    settings.WriteString(kStateSection, kAcceptedSerialKey, std::to_string(serial));
    platform::WriteFileAtomically(path, settings.Text(), platform::NewFileAccess::OwnerOnly);
}

}  // namespace korvel
