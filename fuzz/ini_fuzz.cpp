// Any text reads as an INI file and comes back byte for byte, and a section read in one pass gives what its
// keys read one by one give; a key written into it reads back what was written, also after the new text is
// read anew, and the other sections keep their keys.
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>

#include "model/IniFile.h"

namespace {

void Check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

std::string_view Trimmed(std::string_view text) {
    constexpr std::string_view blanks = " \t\r\v\f";
    auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// The first line of the input is "section|key|value", what to write; the rest is the file.
struct Command {
    std::string section;
    std::string key;
    std::string value;
    std::string_view file;
};

Command Split(std::string_view input) {
    Command command;
    auto lineEnd = input.find('\n');
    std::string_view first = input.substr(0, lineEnd);
    command.file = lineEnd == std::string_view::npos ? std::string_view() : input.substr(lineEnd + 1);
    auto bar = first.find('|');
    command.section = first.substr(0, bar);
    if (bar != std::string_view::npos) {
        first.remove_prefix(bar + 1);
        bar = first.find('|');
        command.key = first.substr(0, bar);
        if (bar != std::string_view::npos) {
            command.value = first.substr(bar + 1);
        }
    }
    return command;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Command command = Split(std::string_view(reinterpret_cast<const char*>(data), size));
    korvel::IniFile ini = korvel::IniFile::FromText(command.file);
    Check(ini.Text() == command.file);
    // A whole section in one pass reads as its keys read one by one.
    const auto values = ini.ReadSectionValues(command.section);
    const auto keys = ini.ReadSectionKeys(command.section);
    Check(values.size() == keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i) {
        Check(ini.KeyExists(command.section, keys[i]));
        Check(values[i].first == keys[i] && values[i].second == ini.ReadString(command.section, keys[i]));
    }
    const std::string other = command.section == "Other" ? "Another" : "Other";
    const auto otherKeys = ini.ReadSectionKeys(other);

    try {
        ini.WriteString(command.section, command.key, command.value);
    } catch (const std::invalid_argument&) {
        Check(ini.Text() == command.file);
        return 0;
    }
    Check(ini.ReadString(command.section, command.key, "\x01") == Trimmed(command.value));
    Check(ini.KeyExists(command.section, command.key));
    const korvel::IniFile reread = korvel::IniFile::FromText(ini.Text());
    Check(reread.Text() == ini.Text());
    Check(reread.ReadString(command.section, command.key, "\x01") == Trimmed(command.value));
    // Unless the written section is that other one under another spelling.
    if (!korvel::IniFile::FromText("[" + other + "]\nk=1").KeyExists(command.section, "k")) {
        Check(reread.ReadSectionKeys(other) == otherKeys);
    }
    return 0;
}
