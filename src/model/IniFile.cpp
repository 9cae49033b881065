/*
 * Holds an INI file as its list of lines, each with the break that ended it, so that Text() can
 * give back every untouched line byte for byte. FromText splits the text once. Every lookup then
 * parses on demand: FindSection finds the first header of a name, and ParseEntry reads each line
 * below it. Nothing parsed is cached, so no index can go stale after an edit. WriteString and
 * DeleteKey edit lines_ directly, and new lines go through InsertLine, which ends them with
 * newline_, the break taken from the file's first line.
 */
#include "model/IniFile.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>
#include <unordered_map>

#include "model/AsciiCase.h"
#include "model/Paths.h"

namespace korvel {

namespace {

// FromText strips this and records it in byteOrderMark_, so that no line or name holds it; Text()
// puts it back in front.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Blanks as the profile functions see them; a carriage return without its line feed is one of them.
constexpr std::string_view kBlanks = " \t\r\v\f";

// Blank-only text gives an empty view. Otherwise a non-blank character exists, so last is found as
// well: " a b\r" gives "a b".
std::string_view Trim(std::string_view text) {
    auto first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) {
        return {};
    }
    auto last = text.find_last_not_of(kBlanks);
    return text.substr(first, last - first + 1);
}

// Names given to a lookup are trimmed like the names in the file.
bool SameName(std::string_view inFile, std::string_view given) {
    return EqualsIgnoringAsciiCase(inFile, Trim(given));
}

bool IsQuote(char c) {
    return c == '"' || c == '\'';
}

// The name of a section header line ("[Options]"), or nothing for any other line.
std::optional<std::string_view> SectionName(std::string_view line) {
    std::string_view text = Trim(line);
    // The last ']' closes the name, so text after it is ignored and an inner one stays: "[A] ; x"
    // gives "A", and "[A]B]" gives "A]B". Since the text starts with '[', close is at least 1, so
    // close - 1 cannot wrap.
    auto close = text.rfind(']');
    if (text.empty() || text.front() != '[' || close == std::string_view::npos) {
        return std::nullopt;
    }
    return Trim(text.substr(1, close - 1));
}

// A key line of a section: "key=value", or a bare "key" that has no value.
struct Entry {
    std::string_view key;
    std::optional<std::string_view> value;
};

std::optional<Entry> ParseEntry(std::string_view line) {
    std::string_view text = Trim(line);
    // Header lines are ruled out here so that entry parsing and FindSection's boundaries agree on
    // which lines are headers.
    if (text.empty() || text.front() == ';' || text.front() == '#' || SectionName(text)) {
        return std::nullopt;
    }
    auto equals = text.find('=');
    Entry entry;
    // Without '=', substr(0, npos) takes the whole line as the key; a line such as "=x" has an
    // empty key and is not an entry.
    entry.key = Trim(text.substr(0, equals));
    if (entry.key.empty()) {
        return std::nullopt;
    }
    if (equals != std::string_view::npos) {
        std::string_view value = Trim(text.substr(equals + 1));
        // Only one matching pair is removed; a lone quote (size 1) or a mismatched pair such as
        // 'x" stays as written.
        if (value.size() >= 2 && IsQuote(value.front()) && value.back() == value.front()) {
            value = value.substr(1, value.size() - 2);
        }
        entry.value = value;
    }
    return entry;
}

bool HasLineBreak(std::string_view text) {
    return text.find_first_of("\r\n") != std::string_view::npos;
}

std::string ReadWholeFile(const std::filesystem::path& path) {
    // Binary mode keeps carriage returns, which FromText needs to record each line's own break.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("Cannot open " + PathText(path) + ": " + std::strerror(errno));
    }
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        throw std::runtime_error("Cannot read " + PathText(path));
    }
    return text;
}

}  // namespace

IniFile::IniFile(const std::filesystem::path& path) {
    std::error_code error;
    auto status = std::filesystem::status(path, error);
    // This is tested before error so that a missing file gives an empty IniFile whatever error
    // holds.
    if (status.type() == std::filesystem::file_type::not_found) {
        return;
    }
    if (error) {
        throw std::runtime_error("Cannot read " + PathText(path) + ": " + error.message());
    }
    if (std::filesystem::is_directory(status)) {
        throw std::runtime_error("Cannot read " + PathText(path) + ": it is a directory");
    }
    *this = FromText(ReadWholeFile(path));
}

IniFile IniFile::FromText(std::string_view text) {
    IniFile ini;
    if (text.substr(0, kByteOrderMark.size()) == kByteOrderMark) {
        ini.byteOrderMark_ = true;
        text.remove_prefix(kByteOrderMark.size());
    }
    // newline_ follows the first line feed, as "\r\n" when a carriage return precedes it; text
    // without any line feed keeps the default "\r\n".
    auto firstBreak = text.find('\n');
    if (firstBreak != std::string_view::npos) {
        ini.newline_ = firstBreak > 0 && text[firstBreak - 1] == '\r' ? "\r\n" : "\n";
    }
    // Each pass takes one line and its break. A last line without a line feed gets an empty end,
    // and a trailing line feed adds no empty line, so "a\r\nb" gives ("a", "\r\n") and ("b", "")
    // and Text() rebuilds it exactly. A carriage return that is not before a line feed stays in
    // the text, where Trim treats it as blank.
    while (!text.empty()) {
        auto lineFeed = text.find('\n');
        std::string_view line = text.substr(0, lineFeed);
        std::string_view end;
        if (lineFeed != std::string_view::npos) {
            bool crlf = !line.empty() && line.back() == '\r';
            if (crlf) {
                line.remove_suffix(1);
            }
            end = crlf ? "\r\n" : "\n";
        }
        ini.lines_.push_back(Line{std::string(line), std::string(end)});
        text.remove_prefix(line.size() + end.size());
    }
    return ini;
}

// The section runs from its header to the next header line or to the end of lines_; later sections
// of the same name are never reached.
std::optional<IniFile::SectionLines> IniFile::FindSection(std::string_view section) const {
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        auto name = SectionName(lines_[i].text);
        if (name && SameName(*name, section)) {
            std::size_t end = i + 1;
            while (end < lines_.size() && !SectionName(lines_[end].text)) {
                ++end;
            }
            return SectionLines{i, end};
        }
    }
    return std::nullopt;
}

std::vector<std::string> IniFile::ReadSectionKeys(std::string_view section) const {
    std::vector<std::string> keys;
    if (auto lines = FindSection(section)) {
        for (std::size_t i = lines->header + 1; i < lines->end; ++i) {
            if (auto entry = ParseEntry(lines_[i].text)) {
                keys.emplace_back(entry->key);
            }
        }
    }
    return keys;
}

std::vector<std::pair<std::string, std::string>> IniFile::ReadSectionValues(std::string_view section) const {
    std::vector<std::pair<std::string, std::string>> values;
    const auto lines = FindSection(section);
    if (!lines) {
        return values;
    }
    // The first value of each key, by its name in lower case.
    std::unordered_map<std::string, std::size_t> firstOfKey;
    for (std::size_t i = lines->header + 1; i < lines->end; ++i) {
        const auto entry = ParseEntry(lines_[i].text);
        if (!entry) {
            continue;
        }
        // try_emplace keeps the index of each key's first row, so a repeat in any case copies that
        // row's value: "A=1" then "a=2" give ("A","1") and ("a","1"). The stored indices stay
        // valid because values only grows. A bare key gives empty text.
        const auto [first, added] = firstOfKey.try_emplace(AsciiLower(entry->key), values.size());
        std::string value =
            added ? std::string(entry->value.value_or(std::string_view())) : values[first->second].second;
        values.emplace_back(std::string(entry->key), std::move(value));
    }
    return values;
}

bool IniFile::KeyExists(std::string_view section, std::string_view key) const {
    // A bare key without '=' counts as present, because ReadSectionKeys lists it.
    for (const auto& name : ReadSectionKeys(section)) {
        if (SameName(name, key)) {
            return true;
        }
    }
    return false;
}

std::string IniFile::ReadString(std::string_view section, std::string_view key,
                                std::string_view fallback) const {
    if (auto lines = FindSection(section)) {
        for (std::size_t i = lines->header + 1; i < lines->end; ++i) {
            auto entry = ParseEntry(lines_[i].text);
            if (entry && SameName(entry->key, key)) {
                // A bare key gives the fallback, just as a missing key would.
                return std::string(entry->value.value_or(fallback));
            }
        }
    }
    return std::string(fallback);
}

void IniFile::InsertLine(std::size_t at, std::string text) {
    std::string end = newline_;
    // Only the last line can have an empty end, so this applies when appending after it. For
    // "[A]\nk=1", appending "j=2" gives "k=1" the break "\n" and leaves "j=2" without one, keeping
    // the file's missing final break. at must not exceed lines_.size().
    if (at > 0 && lines_[at - 1].end.empty()) {
        // The file ended without a line break; the new line becomes its last line and ends the same way.
        lines_[at - 1].end = newline_;
        end.clear();
    }
    lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(at), Line{std::move(text), std::move(end)});
}

void IniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
    // Breaks are checked before trimming, so one at either end is also refused rather than
    // silently dropped.
    if (HasLineBreak(section) || HasLineBreak(key) || HasLineBreak(value)) {
        throw std::invalid_argument("An INI section, key or value cannot hold a line break");
    }
    section = Trim(section);
    key = Trim(key);
    value = Trim(value);
    // Such a key would read back as a comment or a section header, or as a shorter key.
    if (key.empty() || key.front() == ';' || key.front() == '#' || key.front() == '[' ||
        key.find('=') != std::string_view::npos || section.find(']') != std::string_view::npos) {
        throw std::invalid_argument("Not a valid INI key or section name: [" + std::string(section) + "] " +
                                    std::string(key));
    }
    std::string written(value);
    // Example: the value 'a', quotes included, is written as ''a'' and reads back as 'a'.
    if (written.size() >= 2 && IsQuote(written.front()) && written.back() == written.front()) {
        // Reading drops one pair of enclosing quotes; a second pair keeps the value as it was given.
        written = written.front() + written + written.back();
    }

    auto lines = FindSection(section);
    if (!lines) {
        // A new section is set off by one blank line unless the file is empty or already ends in a
        // blank line.
        if (!lines_.empty() && !Trim(lines_.back().text).empty()) {
            InsertLine(lines_.size(), "");
        }
        InsertLine(lines_.size(), "[" + std::string(section) + "]");
        InsertLine(lines_.size(), std::string(key) + "=" + written);
        return;
    }
    // The new key goes right after the section's last entry, or after the header when the section
    // has none, so trailing comments and blank lines stay below it.
    std::size_t lastEntry = lines->header;
    for (std::size_t i = lines->header + 1; i < lines->end; ++i) {
        auto entry = ParseEntry(lines_[i].text);
        if (!entry) {
            continue;
        }
        if (SameName(entry->key, key)) {
            // The key keeps its spelling in the file, and the whole line is replaced; later
            // duplicates are left as they are.
            lines_[i].text = std::string(entry->key) + "=" + written;
            return;
        }
        lastEntry = i;
    }
    InsertLine(lastEntry + 1, std::string(key) + "=" + written);
}

void IniFile::DeleteKey(std::string_view section, std::string_view key) {
    auto lines = FindSection(section);
    if (!lines) {
        return;
    }
    // The walk goes backwards so that an erase shifts only lines already visited; lines->end stays
    // a valid bound because nothing below it moves before it is reached.
    for (std::size_t i = lines->end; i-- > lines->header + 1;) {
        auto entry = ParseEntry(lines_[i].text);
        if (entry && SameName(entry->key, key)) {
            lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }
}

std::string IniFile::Text() const {
    std::string text = byteOrderMark_ ? std::string(kByteOrderMark) : std::string();
    for (const auto& line : lines_) {
        text += line.text;
        text += line.end;
    }
    return text;
}

}  // namespace korvel
