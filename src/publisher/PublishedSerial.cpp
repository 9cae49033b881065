/*
 * Keeps the serial of the last published release as one key of the settings file. Loading turns
 * any unusable value into 0. Saving rewrites the whole file in one atomic replacement, and a newly
 * created file is readable by its owner only.
 */
#include "publisher/PublishedSerial.h"

#include <charconv>
#include <string>

#include "model/IniFile.h"
#include "model/ReleaseIndex.h"
#include "platform/AtomicFile.h"

namespace korvel {

std::int64_t LoadPublishedSerial(const std::filesystem::path& settingsPath) {
    const IniFile ini(settingsPath);
    const std::string text = ini.ReadString(kStateSection, kPublishedSerialKey);
    std::int64_t serial = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), serial);
    // Overflow, a leading plus or space, trailing characters and negative values all give 0.
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || serial < 0) {
        return 0;
    }
    return serial;
}

void SavePublishedSerial(const std::filesystem::path& settingsPath, std::int64_t serial) {
    IniFile ini(settingsPath);
    ini.WriteString(kStateSection, kPublishedSerialKey, std::to_string(serial));
    platform::WriteFileAtomically(settingsPath, ini.Text(), platform::NewFileAccess::OwnerOnly);
}

}  // namespace korvel
