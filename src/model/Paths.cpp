/*
 * String path helpers that treat '\\', '/' and ':' as delimiters on every platform and use the
 * native separator only when joining or converting, plus conversions between UTF-8 text and
 * std::filesystem::path.
 */
#include "model/Paths.h"

namespace korvel {

namespace {
#ifdef _WIN32
constexpr char kNativeSeparator = '\\';
#else
constexpr char kNativeSeparator = '/';
#endif
}  // namespace

bool IsPathDelimiter(char c) { return c == '\\' || c == '/' || c == ':'; }

static std::string_view::size_type LastDelimiter(std::string_view path) {
    return path.find_last_of("\\/:");
}

// Because ':' counts, "C:file" gives "file"; text without any delimiter is its own name.
std::string FileNamePart(std::string_view path) {
    auto pos = LastDelimiter(path);
    return std::string(pos == std::string_view::npos ? path : path.substr(pos + 1));
}

std::string DirectoryPart(std::string_view path) {
    auto pos = LastDelimiter(path);
    if (pos == std::string_view::npos) {
        return {};
    }
    std::string_view dir = path.substr(0, pos + 1);
    // The trailing delimiter stays only when it is ':' or marks a root: "C:\dir\file" gives
    // "C:\dir", "C:\file" gives "C:\", and "\file" gives "\".
    if (dir.back() != ':' && dir.size() > 1 && !IsPathDelimiter(dir[dir.size() - 2])) {
        dir.remove_suffix(1);
    }
    return std::string(dir);
}

std::string ExtensionPart(std::string_view path) {
    // The result runs from the last dot of the whole text to the end, dot included; text without a
    // dot gives empty text.
    auto dot = path.rfind('.');
    return dot == std::string_view::npos ? std::string() : std::string(path.substr(dot));
}

std::string ToNativeSeparators(std::string_view path) {
    std::string native(path);
    // Only backslashes are replaced; forward slashes pass through unchanged.
    for (char& c : native) {
        if (c == '\\') {
            c = kNativeSeparator;
        }
    }
    return native;
}

std::string AppPath(std::string_view appDir, std::string_view relative) {
    std::string path(appDir);
    // A trailing ':' also counts as a delimiter, so "C:" and "x" join as "C:x".
    if (path.empty() || !IsPathDelimiter(path.back())) {
        path += kNativeSeparator;
    }
    return path + ToNativeSeparators(relative);
}

std::string ReplaceAll(std::string_view text, std::string_view what, std::string_view with) {
    std::string result;
    std::string_view::size_type from = 0;
    // An empty what leaves the text unchanged. The search resumes after each replacement, so
    // matches never overlap.
    while (!what.empty()) {
        auto at = text.find(what, from);
        if (at == std::string_view::npos) {
            break;
        }
        result.append(text.substr(from, at - from)).append(with);
        from = at + what.size();
    }
    result.append(text.substr(from));
    return result;
}

std::filesystem::path PathFromText(std::string_view text) {
    // Copying the bytes into a u8string makes the path read the text as UTF-8.
    const std::u8string utf8(text.begin(), text.end());
#ifdef _WIN32
    // If that conversion throws, the bytes are taken instead as narrow text in the system's code
    // page.
    try {
        return std::filesystem::path(utf8);
    } catch (const std::filesystem::filesystem_error&) {
        return std::filesystem::path(std::string(text));
    }
#else
    return std::filesystem::path(utf8);
#endif
}

std::string PathText(const std::filesystem::path& path) {
    // The path's UTF-8 form is copied byte for byte into a std::string.
    const std::u8string utf8 = path.u8string();
    return std::string(utf8.begin(), utf8.end());
}

}  // namespace korvel
