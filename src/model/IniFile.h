#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvel {

// An INI file with the semantics of the Windows profile functions: sections and keys matched without regard
// to case, keys listed in file order (a key written twice is listed twice, its first value is read), values
// trimmed of surrounding blanks, comment lines (";" or "#") ignored, a missing file or section giving
// nothing. Writing changes one key in place and leaves every other line as it was.
//
// Like those functions, a value enclosed in a pair of equal quotes (' or ") is read without them, a line
// without "=" in a section is a key without a value, and when a section appears twice only its first
// occurrence counts.
class IniFile {
  public:
    IniFile() = default;
    // Reads the file; a missing file gives an empty one. Throws std::runtime_error when it exists but cannot
    // be read.
    explicit IniFile(const std::filesystem::path& path);
    static IniFile FromText(std::string_view text);

    std::vector<std::string> ReadSectionKeys(std::string_view section) const;
    // Every key of section in file order with the value that ReadString gives for it (a key written twice
    // is listed twice, with its first value both times), in one pass over the section.
    std::vector<std::pair<std::string, std::string>> ReadSectionValues(std::string_view section) const;
    bool KeyExists(std::string_view section, std::string_view key) const;
    std::string ReadString(std::string_view section, std::string_view key,
                           std::string_view fallback = {}) const;

    // Sets the first occurrence of key in section, or appends it to the section, or appends the section.
    // Names and value are trimmed, as reading would trim them. Throws std::invalid_argument for text that
    // would not read back: a line break anywhere, an empty key, a key that starts with ";", "#" or "[" or
    // holds "=", a section name holding "]".
    void WriteString(std::string_view section, std::string_view key, std::string_view value);
    // Removes every occurrence of key in section.
    void DeleteKey(std::string_view section, std::string_view key);

    // The file's text with the changes made, the untouched lines byte for byte as they were.
    std::string Text() const;

  private:
    // One line of the file: its text and the line break that ended it ("\r\n", "\n", or none at the end).
    struct Line {
        std::string text;
        std::string end;
    };
    // The lines of the first section of a name: its header and the lines up to the next header.
    struct SectionLines {
        std::size_t header;
        std::size_t end;
    };

    std::optional<SectionLines> FindSection(std::string_view section) const;
    void InsertLine(std::size_t at, std::string text);

    std::vector<Line> lines_;
    std::string newline_ = "\r\n";
    bool byteOrderMark_ = false;
};

}  // namespace korvel
