#pragma once

#include <string>
#include <string_view>

// HTML character entities in the prompts that a manifest carries for the user.
namespace korvel {

// "&" -> "&amp;", "<" -> "&lt;", ">" -> "&gt;", "\"" -> "&quot;"; everything else unchanged.
std::string HtmlEncode(std::string_view text);

// Every character entity replaced by its character in UTF-8: named ones ("&amp;", "&scaron;", ...) and
// numeric ones ("&#269;", "&#x10D;"). An "&" that starts no known entity, and a numeric entity of 0, of a
// surrogate or beyond U+10FFFF, stays as it is. Names are case-sensitive and need their ";".
std::string HtmlDecode(std::string_view text);

}  // namespace korvel
