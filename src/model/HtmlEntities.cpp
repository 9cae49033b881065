/*
 * Turns the four markup characters into entities, and entities back into UTF-8 text. Decoding
 * copies text up to each '&', then tries a numeric or a named parse. Each parse returns a code
 * point and a length, or length 0. On success the code point is appended as UTF-8 and the scan
 * jumps past the entity; otherwise the '&' is copied and the scan resumes right after it. Named
 * entities are found by a linear, case-sensitive search of a fixed table.
 */
#include "model/HtmlEntities.h"

#include <cstdint>

namespace korvel {

namespace {

struct NamedEntity {
    std::string_view name;
    char32_t code;
};

// The markup entities, the whole Latin-1 set, the Latin letters of Serbian and the usual typographic marks.
constexpr NamedEntity kNamedEntities[] = {
    {"quot", 34},    {"amp", 38},     {"apos", 39},    {"lt", 60},       {"gt", 62},      {"nbsp", 160},
    {"iexcl", 161},  {"cent", 162},   {"pound", 163},  {"curren", 164},  {"yen", 165},    {"brvbar", 166},
    {"sect", 167},   {"uml", 168},    {"copy", 169},   {"ordf", 170},    {"laquo", 171},  {"not", 172},
    {"shy", 173},    {"reg", 174},    {"macr", 175},   {"deg", 176},     {"plusmn", 177}, {"sup2", 178},
    {"sup3", 179},   {"acute", 180},  {"micro", 181},  {"para", 182},    {"middot", 183}, {"cedil", 184},
    {"sup1", 185},   {"ordm", 186},   {"raquo", 187},  {"frac14", 188},  {"frac12", 189}, {"frac34", 190},
    {"iquest", 191}, {"Agrave", 192}, {"Aacute", 193}, {"Acirc", 194},   {"Atilde", 195}, {"Auml", 196},
    {"Aring", 197},  {"AElig", 198},  {"Ccedil", 199}, {"Egrave", 200},  {"Eacute", 201}, {"Ecirc", 202},
    {"Euml", 203},   {"Igrave", 204}, {"Iacute", 205}, {"Icirc", 206},   {"Iuml", 207},   {"ETH", 208},
    {"Ntilde", 209}, {"Ograve", 210}, {"Oacute", 211}, {"Ocirc", 212},   {"Otilde", 213}, {"Ouml", 214},
    {"times", 215},  {"Oslash", 216}, {"Ugrave", 217}, {"Uacute", 218},  {"Ucirc", 219},  {"Uuml", 220},
    {"Yacute", 221}, {"THORN", 222},  {"szlig", 223},  {"agrave", 224},  {"aacute", 225}, {"acirc", 226},
    {"atilde", 227}, {"auml", 228},   {"aring", 229},  {"aelig", 230},   {"ccedil", 231}, {"egrave", 232},
    {"eacute", 233}, {"ecirc", 234},  {"euml", 235},   {"igrave", 236},  {"iacute", 237}, {"icirc", 238},
    {"iuml", 239},   {"eth", 240},    {"ntilde", 241}, {"ograve", 242},  {"oacute", 243}, {"ocirc", 244},
    {"otilde", 245}, {"ouml", 246},   {"divide", 247}, {"oslash", 248},  {"ugrave", 249}, {"uacute", 250},
    {"ucirc", 251},  {"uuml", 252},   {"yacute", 253}, {"thorn", 254},   {"yuml", 255},   {"Cacute", 262},
    {"cacute", 263}, {"Ccaron", 268}, {"ccaron", 269}, {"Dstrok", 272},  {"dstrok", 273}, {"OElig", 338},
    {"oelig", 339},  {"Scaron", 352}, {"scaron", 353}, {"Yuml", 376},    {"Zcaron", 381}, {"zcaron", 382},
    {"ndash", 8211}, {"mdash", 8212}, {"lsquo", 8216}, {"rsquo", 8217},  {"sbquo", 8218}, {"ldquo", 8220},
    {"rdquo", 8221}, {"bdquo", 8222}, {"bull", 8226},  {"hellip", 8230}, {"euro", 8364},  {"trade", 8482},
};

// The longest name in kNamedEntities, for example "plusmn" or "hellip". NamedEntityAt reads no
// further, so a longer name added to the table would never match.
constexpr std::size_t kLongestName = 6;

bool IsAsciiDigit(char c) {
    return c >= '0' && c <= '9';
}

bool IsAsciiAlnum(char c) {
    return IsAsciiDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

int HexValue(char c) {
    if (IsAsciiDigit(c)) {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Excludes 0, the surrogates D800 to DFFF, and anything past 10FFFF, none of which UTF-8 can carry
// as a character.
bool IsScalarValue(char32_t code) {
    return code != 0 && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF);
}

// Callers pass only codes from the table or codes that passed IsScalarValue. Example: U+010D (269)
// is below 0x800 and gives the bytes C4 8D.
void AppendUtf8(std::string& out, char32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// The entity at the start of text (which begins with "&"): its character and its length, or length 0.
struct Entity {
    char32_t code = 0;
    std::size_t length = 0;
};

Entity NumericEntity(std::string_view text) {
    // text begins with "&#".
    std::size_t pos = 2;
    // An 'x' or 'X' after "&#" switches to hexadecimal; "&#x;" then has no digits and fails.
    const bool hex = pos < text.size() && (text[pos] == 'x' || text[pos] == 'X');
    if (hex) {
        ++pos;
    }
    const std::size_t digitsStart = pos;
    std::uint32_t code = 0;
    for (; pos < text.size(); ++pos) {
        const int digit = hex ? HexValue(text[pos]) : (IsAsciiDigit(text[pos]) ? text[pos] - '0' : -1);
        if (digit < 0) {
            break;
        }
        // Saturate above the Unicode range; such an entity is left alone anyway.
        code = code > 0x10FFFF ? code : code * (hex ? 16 : 10) + static_cast<std::uint32_t>(digit);
    }
    // At least one digit and a closing ';' are required, and the length counts the ';'. Example:
    // "&#x10D;" gives code 269 and length 7.
    if (pos == digitsStart || pos >= text.size() || text[pos] != ';' || !IsScalarValue(code)) {
        return {};
    }
    return {code, pos + 1};
}

Entity NamedEntityAt(std::string_view text) {
    // text begins with "&".
    std::size_t pos = 1;
    // Example: "&amp;" stops at pos 4 on the ';', giving name "amp" and length 5. A run of more
    // than six letters leaves pos on a letter, so it fails the ';' test.
    while (pos < text.size() && pos <= kLongestName && IsAsciiAlnum(text[pos])) {
        ++pos;
    }
    if (pos == 1 || pos >= text.size() || text[pos] != ';') {
        return {};
    }
    const std::string_view name = text.substr(1, pos - 1);
    for (const auto& entity : kNamedEntities) {
        if (entity.name == name) {
            return {entity.code, pos + 1};
        }
    }
    return {};
}

}  // namespace

std::string HtmlEncode(std::string_view text) {
    std::string encoded;
    encoded.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&':
                encoded += "&amp;";
                break;
            case '<':
                encoded += "&lt;";
                break;
            case '>':
                encoded += "&gt;";
                break;
            case '"':
                encoded += "&quot;";
                break;
            default:
                encoded += c;
        }
    }
    return encoded;
}

std::string HtmlDecode(std::string_view text) {
    std::string decoded;
    decoded.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t amp = text.find('&', pos);
        if (amp == std::string_view::npos) {
            decoded.append(text.substr(pos));
            break;
        }
        decoded.append(text.substr(pos, amp - pos));
        const std::string_view rest = text.substr(amp);
        // The size test guards rest[1]. A lone '&' at the end goes to NamedEntityAt, which finds
        // no name.
        const Entity entity = rest.size() > 1 && rest[1] == '#' ? NumericEntity(rest) : NamedEntityAt(rest);
        if (entity.length == 0) {
            decoded += '&';
            // Resuming just after the '&' lets an entity that follows it still decode: "&&amp;"
            // gives "&&". Decoding happens in one pass, so "&amp;lt;" gives "&lt;", not "<".
            pos = amp + 1;
        } else {
            AppendUtf8(decoded, entity.code);
            pos = amp + entity.length;
        }
    }
    return decoded;
}

}  // namespace korvel
