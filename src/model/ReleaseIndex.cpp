/*
 * Writes a ReleaseIndex as JSON text and reads one back, and computes the serial and timestamp a
 * publisher puts into it. The helpers Member, ReadSize, ReadSha256 and ReadDigest each fetch one
 * required member and throw ReleaseIndexError with a message that starts with the caller's `where`
 * text. ParseReleaseIndex checks the format first, then the serial, the manifest digest and every
 * file entry, and stops at the first fault. WriteReleaseIndex builds the header members with
 * ordered_json, so they keep their order, and appends the file entries by hand.
 */
#include "model/ReleaseIndex.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <limits>
#include <nlohmann/json.hpp>

namespace korvel {

namespace {

using nlohmann::ordered_json;

constexpr std::size_t kSha256HexSize = 64;

// Returns the required member, or throws a message such as `release index: "serial" is missing`.
const nlohmann::json& Member(const nlohmann::json& object, const char* name, const std::string& where) {
    auto it = object.find(name);
    if (it == object.end()) {
        throw ReleaseIndexError(where + ": \"" + name + "\" is missing");
    }
    return *it;
}

std::uint64_t ReadSize(const nlohmann::json& object, const char* name, const std::string& where) {
    const nlohmann::json& value = Member(object, name, where);
    // Only non-negative integers pass, because the parser stores them as unsigned: "-1" and "12.0"
    // are both refused.
    if (!value.is_number_unsigned()) {
        throw ReleaseIndexError(where + ": \"" + name + "\" is not a whole number");
    }
    return value.get<std::uint64_t>();
}

std::string ReadSha256(const nlohmann::json& object, const char* name, const std::string& where) {
    const nlohmann::json& value = Member(object, name, where);
    if (!value.is_string()) {
        throw ReleaseIndexError(where + ": \"" + name + "\" is not text");
    }
    std::string hex = value.get<std::string>();
    if (hex.size() != kSha256HexSize || !std::all_of(hex.begin(), hex.end(), [](char c) {
            return std::isxdigit(static_cast<unsigned char>(c));
        })) {
        throw ReleaseIndexError(where + ": \"" + name + "\" is not a SHA-256 digest");
    }
    // Lower-casing makes equal digests equal as text, since Digest::operator== compares the
    // strings exactly.
    std::transform(hex.begin(), hex.end(), hex.begin(),
                   [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
    return hex;
}

Digest ReadDigest(const nlohmann::json& object, const char* sizeName, const char* shaName,
                  const std::string& where) {
    return {ReadSize(object, sizeName, where), ReadSha256(object, shaName, where)};
}

}  // namespace

const IndexedFile* ReleaseIndex::Find(std::string_view downloadPath) const {
    auto it = files.find(downloadPath);
    return it == files.end() ? nullptr : &it->second;
}

std::string WriteReleaseIndex(const ReleaseIndex& index) {
    ordered_json root;
    root["format"] = kReleaseIndexFormat;
    root["serial"] = index.serial;
    root["published"] = index.published;
    root["manifest"] = {{"size", index.manifest.size}, {"sha256", index.manifest.sha256}};
    // The header members are dumped on one line ending in "}". The next line drops that brace so
    // that "files" can be added as the last member.
    std::string text = root.dump();
    // The files one per line, so that a person can read and diff an index.
    text.pop_back();
    text += ",\"files\":{";
    bool first = true;
    for (const auto& [path, file] : index.files) {
        ordered_json entry = {{"size", file.stored.size},
                              {"sha256", file.stored.sha256},
                              {"expanded_size", file.expanded.size},
                              {"expanded_sha256", file.expanded.sha256}};
        // Each entry after the first is preceded by a comma. An empty map yields `"files":{`
        // followed by "\n}}\n", which is still valid JSON.
        text += first ? "\n" : ",\n";
        // The path is dumped as a JSON string so that quotes, backslashes and non-ASCII text in it
        // are escaped.
        text += ordered_json(path).dump() + ":" + entry.dump();
        first = false;
    }
    text += "\n}}\n";
    return text;
}

ReleaseIndex ParseReleaseIndex(std::string_view text) {
    // Parsing without exceptions gives a discarded value for malformed text, which is refused
    // together with non-object roots.
    const nlohmann::json root = nlohmann::json::parse(text, nullptr, false);
    if (root.is_discarded() || !root.is_object()) {
        throw ReleaseIndexError("release index: not a JSON object");
    }
    const std::string where = "release index";
    const nlohmann::json& format = Member(root, "format", where);
    // A floating-point 1.0 is refused, as is any integer other than kReleaseIndexFormat.
    if (!format.is_number_integer() || format.get<std::int64_t>() != kReleaseIndexFormat) {
        throw ReleaseIndexError("release index: unknown format " + format.dump());
    }
    ReleaseIndex index;
    const nlohmann::json& serial = Member(root, "serial", where);
    // Refuses zero, negative values and unsigned values beyond the int64 range, so the
    // get<std::int64_t> below yields the value as written.
    if (!serial.is_number_integer() || serial.get<std::int64_t>() <= 0 ||
        (serial.is_number_unsigned() &&
         serial.get<std::uint64_t>() >
             static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))) {
        throw ReleaseIndexError("release index: \"serial\" is not a positive whole number");
    }
    index.serial = serial.get<std::int64_t>();
    // "published" is optional and only informative; a missing or non-text value leaves it empty.
    if (auto published = root.find("published"); published != root.end() && published->is_string()) {
        index.published = published->get<std::string>();
    }
    const nlohmann::json& manifest = Member(root, "manifest", where);
    if (!manifest.is_object()) {
        throw ReleaseIndexError("release index: \"manifest\" is not an object");
    }
    index.manifest = ReadDigest(manifest, "size", "sha256", "release index manifest");
    const nlohmann::json& files = Member(root, "files", where);
    if (!files.is_object()) {
        throw ReleaseIndexError("release index: \"files\" is not an object");
    }
    for (const auto& [path, entry] : files.items()) {
        const std::string entryWhere = "release index entry " + path;
        if (!entry.is_object()) {
            throw ReleaseIndexError(entryWhere + ": not an object");
        }
        // JSON object keys are unique, so each entry becomes its own map element.
        index.files.emplace(path,
                            IndexedFile{ReadDigest(entry, "size", "sha256", entryWhere),
                                        ReadDigest(entry, "expanded_size", "expanded_sha256", entryWhere)});
    }
    return index;
}

std::int64_t NextReleaseSerial(std::int64_t now, std::int64_t previous) {
    // For example, now 1000 with previous 1000 gives 1001, and previous 500 gives 1000. Serials
    // keep rising even when the clock is set back.
    return std::max(now, previous + 1);
}

std::string UtcTimestamp(std::int64_t secondsSince1970) {
    using namespace std::chrono;
    const sys_seconds time{seconds(secondsSince1970)};
    // floor rounds down, so a negative time still falls on the day that contains it. For example,
    // 86461 gives day 1970-01-02 and a remainder of 00:01:01.
    const sys_days day = floor<days>(time);
    const year_month_day date(day);
    const hh_mm_ss clock(time - day);
    // The output is 20 characters plus NUL for four-digit years, so 32 bytes leave room for longer
    // years.
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                  static_cast<int>(clock.seconds().count()));
    return text;
}

}  // namespace korvel
