#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace korvel {

// An INI file with the semantics of the Windows profile functions: sections and keys matched without regard
// to case, keys listed in file order (a key written twice is listed twice, its first value is read), values
// trimmed of surrounding blanks, comment lines (";" or "#") ignored, a missing file or section giving nothing.
// Writing changes one key in place and leaves every other line as it was.
class IniFile {
public:
    IniFile() = default;
    // Reads the file; a missing file gives an empty one. Throws std::runtime_error when it exists but cannot
    // be read.
    explicit IniFile(const std::filesystem::path& path);
    static IniFile FromText(std::string_view text);

    std::vector<std::string> ReadSectionKeys(std::string_view section) const;
    bool KeyExists(std::string_view section, std::string_view key) const;
    std::string ReadString(std::string_view section, std::string_view key, std::string_view fallback = {}) const;

    // Sets the first occurrence of key in section, or appends it to the section, or appends the section.
    void WriteString(std::string_view section, std::string_view key, std::string_view value);
    // Removes every occurrence of key in section.
    void DeleteKey(std::string_view section, std::string_view key);

    // The file's text with the changes made, the untouched lines byte for byte as they were.
    std::string Text() const;

private:
    std::vector<std::string> lines_;
    std::string newline_ = "\r\n";
    // ... implementation detail members may follow
};

}  // namespace korvel
