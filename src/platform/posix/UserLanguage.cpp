#include "platform/UserLanguage.h"

#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace korvel::platform {

namespace {

// A locale's language, script and territory, each in its usual case ("sr", "Latn", "RS"); empty when absent.
struct LocaleName {
    std::string language;
    std::string script;
    std::string territory;
};

struct LanguageId {
    std::string_view language;
    std::string_view script;     // empty: any script the row below does not name
    std::string_view territory;  // empty: any territory the rows of the language do not name
    std::uint16_t id;
};

// The languages of the region the program serves and the common European ones. Serbian follows Windows'
// older identifiers, of which 0x081A (Serbian, Latin) is the one the program itself runs under; glibc's
// sr_RS and sr_ME without a modifier are in Cyrillic script.
constexpr LanguageId kLanguageIds[] = {
    {"sr", "Latn", "", 0x081A},   {"sr", "Cyrl", "", 0x0C1A},   {"sr", "", "", 0x0C1A},
    {"sr", "Latn", "ME", 0x2C1A}, {"sr", "Cyrl", "ME", 0x301A}, {"sr", "", "ME", 0x301A},
    {"hr", "", "", 0x041A},       {"hr", "", "BA", 0x101A},     {"bs", "", "", 0x141A},
    {"bs", "Cyrl", "", 0x201A},   {"sl", "", "", 0x0424},       {"mk", "", "", 0x042F},
    {"sq", "", "", 0x041C},       {"en", "", "", 0x0409},       {"en", "", "GB", 0x0809},
    {"en", "", "AU", 0x0C09},     {"en", "", "CA", 0x1009},     {"en", "", "IE", 0x1809},
    {"de", "", "", 0x0407},       {"de", "", "AT", 0x0C07},     {"de", "", "CH", 0x0807},
    {"fr", "", "", 0x040C},       {"fr", "", "BE", 0x080C},     {"fr", "", "CA", 0x0C0C},
    {"fr", "", "CH", 0x100C},     {"it", "", "", 0x0410},       {"it", "", "CH", 0x0810},
    {"es", "", "", 0x0C0A},       {"es", "", "MX", 0x080A},     {"pt", "", "", 0x0816},
    {"pt", "", "BR", 0x0416},     {"nl", "", "", 0x0413},       {"nl", "", "BE", 0x0813},
    {"ru", "", "", 0x0419},       {"uk", "", "", 0x0422},       {"bg", "", "", 0x0402},
    {"pl", "", "", 0x0415},       {"cs", "", "", 0x0405},       {"sk", "", "", 0x041B},
    {"hu", "", "", 0x040E},       {"ro", "", "", 0x0418},       {"el", "", "", 0x0408},
    {"tr", "", "", 0x041F},       {"sv", "", "", 0x041D},       {"da", "", "", 0x0406},
    {"nb", "", "", 0x0414},       {"no", "", "", 0x0414},       {"nn", "", "", 0x0814},
    {"fi", "", "", 0x040B},
};

bool IsLetters(std::string_view text) {
    for (char c : text) {
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) {
            return false;
        }
    }
    return !text.empty();
}

bool IsDigits(std::string_view text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

std::string Cased(std::string_view text, bool upperFirst, bool upperRest) {
    std::string cased(text);
    for (std::size_t i = 0; i < cased.size(); ++i) {
        const bool upper = i == 0 ? upperFirst : upperRest;
        char& c = cased[i];
        if (upper && c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        } else if (!upper && c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return cased;
}

// "sr_RS.UTF-8@latin", "sr_Latn_RS", "sr-Latn-RS" -> sr, Latn, RS. Nothing for "C", "POSIX" and text
// that does not begin with a language code.
std::optional<LocaleName> ParseLocaleName(std::string_view text) {
    std::string_view modifier;
    if (const auto at = text.find('@'); at != std::string_view::npos) {
        modifier = text.substr(at + 1);
        modifier = modifier.substr(0, modifier.find('.'));
        text = text.substr(0, at);
    }
    text = text.substr(0, text.find('.'));

    LocaleName name;
    bool first = true;
    while (!text.empty() || first) {
        const auto end = text.find_first_of("_-");
        const std::string_view part = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (first) {
            if (!IsLetters(part) || part.size() < 2 || part.size() > 3) {
                return std::nullopt;
            }
            name.language = Cased(part, false, false);
            first = false;
        } else if (part.size() == 4 && IsLetters(part) && name.script.empty() && name.territory.empty()) {
            name.script = Cased(part, true, false);
        } else if ((part.size() == 2 && IsLetters(part)) || (part.size() == 3 && IsDigits(part))) {
            name.territory = Cased(part, true, true);
        }
    }
    if (name.script.empty()) {
        const std::string written = Cased(modifier, false, false);
        if (written == "latin") {
            name.script = "Latn";
        } else if (written == "cyrillic") {
            name.script = "Cyrl";
        }
    }
    return name;
}

std::uint16_t Find(std::string_view language, std::string_view script, std::string_view territory) {
    for (const auto& row : kLanguageIds) {
        if (row.language == language && row.script == script && row.territory == territory) {
            return row.id;
        }
    }
    return 0;
}

std::uint16_t LanguageIdOf(const LocaleName& name) {
    // The most particular row first; a script or territory that the table does not name falls back to the
    // language's row.
    const std::pair<std::string_view, std::string_view> tries[] = {
        {name.script, name.territory}, {name.script, {}}, {{}, name.territory}, {{}, {}}};
    for (const auto& [script, territory] : tries) {
        if (const std::uint16_t id = Find(name.language, script, territory); id != 0) {
            return id;
        }
    }
    return 0;
}

}  // namespace

std::uint16_t UserInterfaceLanguage() {
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(variable);
        if (value == nullptr || *value == '\0') {
            continue;
        }
        const auto name = ParseLocaleName(value);
        return name ? LanguageIdOf(*name) : 0;
    }
    return 0;
}

}  // namespace korvel::platform
