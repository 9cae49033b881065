/*
 * Stores cookies from Set-Cookie values and builds the Cookie header for a request. Store splits
 * the name and value from the attributes, resolves the domain, path and expiry, and refuses
 * domains that do not cover the host. It replaces any kept cookie with the same name, domain and
 * path while keeping that cookie's creation number. Header first drops expired cookies, then
 * selects those matching host, path and security. It orders them by longer path and then by the
 * created_ counter, so equal paths keep the order in which they were first stored.
 */
#include "client/CookieJar.h"

#include <algorithm>
#include <string_view>

#include "client/HttpUrl.h"

namespace korvel {

namespace {

// Cookies, read and matched as RFC 6265 tells user agents to.

using SystemClock = std::chrono::system_clock;

// Any time before now: the expiry of a cookie that a server deletes.
constexpr SystemClock::time_point kLongAgo{};

// Trims only spaces and tabs; a value made only of these becomes empty.
std::string_view TrimmedCookieText(std::string_view text) {
    constexpr std::string_view space = " \t";
    auto first = text.find_first_not_of(space);
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(space) - first + 1);
}

std::string Lowered(std::string_view text) {
    std::string lower(text);
    for (auto& c : lower) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return lower;
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// Tab and the ASCII punctuation ranges split tokens, but letters, digits and ':' do not, so
// "10:18:14" stays one token.
bool IsDateDelimiter(char ch) {
    auto c = static_cast<unsigned char>(ch);
    return c == 0x09 || (c >= 0x20 && c <= 0x2F) || (c >= 0x3B && c <= 0x40) || (c >= 0x5B && c <= 0x60) ||
           (c >= 0x7B && c <= 0x7E);
}

// minDigits to maxDigits digits at the start of token, followed by its end or a non-digit.
bool LeadingNumber(std::string_view token, std::size_t minDigits, std::size_t maxDigits, int& value,
                   std::size_t& used) {
    value = 0;
    used = 0;
    while (used < token.size() && IsDigit(token[used])) {
        // A digit beyond maxDigits fails the whole token, so "12345" is neither a day nor a year,
        // while trailing non-digits are allowed: "2021x" gives 2021 with used 4.
        if (used == maxDigits) {
            return false;
        }
        value = value * 10 + (token[used] - '0');
        ++used;
    }
    return used >= minDigits;
}

// "hh:mm:ss", one or two digits each.
bool ParseDateTime(std::string_view token, int& hour, int& minute, int& second) {
    std::size_t used = 0;
    // Hour and minute must each be followed by ':', while the seconds may carry trailing text.
    if (!LeadingNumber(token, 1, 2, hour, used) || used == token.size() || token[used] != ':') {
        return false;
    }
    token.remove_prefix(used + 1);
    if (!LeadingNumber(token, 1, 2, minute, used) || used == token.size() || token[used] != ':') {
        return false;
    }
    token.remove_prefix(used + 1);
    return LeadingNumber(token, 1, 2, second, used);
}

// The date of an Expires attribute in any of the forms servers write; nothing when it is no date.
std::optional<SystemClock::time_point> ParseCookieDate(std::string_view text) {
    static constexpr std::string_view kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                                   "jul", "aug", "sep", "oct", "nov", "dec"};
    bool haveTime = false, haveDay = false, haveMonth = false, haveYear = false;
    int hour = 0, minute = 0, second = 0, day = 0, month = 0, year = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && IsDateDelimiter(text[i])) {
            ++i;
        }
        auto start = i;
        while (i < text.size() && !IsDateDelimiter(text[i])) {
            ++i;
        }
        auto token = text.substr(start, i - start);
        if (token.empty()) {
            continue;
        }
        int value = 0;
        std::size_t used = 0;
        // Each token is tried as a time, then a day, then a month, then a year, and each slot is
        // filled once. In "Wed, 09 Jun 2021 10:18:14 GMT", "09" becomes the day, "Jun" the month,
        // "2021" the year and "10:18:14" the time, and "Wed" and "GMT" match nothing. Once the day
        // is taken, a later two-digit token becomes the year.
        if (!haveTime && ParseDateTime(token, hour, minute, second)) {
            haveTime = true;
        } else if (!haveDay && LeadingNumber(token, 1, 2, value, used)) {
            day = value;
            haveDay = true;
        } else if (auto named =
                       std::find(std::begin(kMonths), std::end(kMonths), Lowered(token.substr(0, 3)));
                   !haveMonth && named != std::end(kMonths)) {
            month = static_cast<int>(named - std::begin(kMonths)) + 1;
            haveMonth = true;
        } else if (!haveYear && LeadingNumber(token, 2, 4, value, used)) {
            year = value;
            haveYear = true;
        }
    }
    if (!haveTime || !haveDay || !haveMonth || !haveYear) {
        return std::nullopt;
    }
    // Two-digit years: 70 to 99 mean 1970 to 1999, and 0 to 69 mean 2000 to 2069.
    if (year >= 70 && year <= 99) {
        year += 1900;
    } else if (year >= 0 && year <= 69) {
        year += 2000;
    }
    if (day < 1 || day > 31 || year < 1601 || hour > 23 || minute > 59 || second > 59) {
        return std::nullopt;
    }
    std::chrono::year_month_day date{std::chrono::year{year},
                                     std::chrono::month{static_cast<unsigned>(month)},
                                     std::chrono::day{static_cast<unsigned>(day)}};
    // date.ok() rejects days the month lacks, such as 30 February, which the range check above
    // lets through.
    if (!date.ok()) {
        return std::nullopt;
    }
    // The clock's range ends in 2262: dates outside 1970..2200 count as long past or far ahead.
    if (year < 1970) {
        return kLongAgo;
    }
    if (year > 2200) {
        date = std::chrono::year{2200} / 1 / 1;
    }
    return SystemClock::time_point(std::chrono::sys_days(date)) + std::chrono::hours(hour) +
           std::chrono::minutes(minute) + std::chrono::seconds(second);
}

// The expiry that a Max-Age attribute gives; nothing when its value is not a number of seconds.
std::optional<SystemClock::time_point> ParseMaxAge(std::string_view text, SystemClock::time_point now) {
    // A negative count or one made only of zeros, such as "-5", "0" or "000", deletes the cookie
    // at once.
    bool negative = !text.empty() && text.front() == '-';
    auto digits = negative ? text.substr(1) : text;
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), IsDigit)) {
        return std::nullopt;
    }
    if (negative || digits.find_first_not_of('0') == std::string_view::npos) {
        return kLongAgo;
    }
    constexpr long long kLongest = 100LL * 365 * 24 * 3600;  // longer counts as this long
    long long seconds = 0;
    for (char c : digits) {
        // Clamping at every step keeps the sum from overflowing: it never exceeds kLongest times
        // ten plus nine.
        seconds = std::min(kLongest, seconds * 10 + (c - '0'));
    }
    return now + std::chrono::seconds(seconds);
}

// host is domain, or a name below it; an IP address matches only itself.
bool DomainMatches(const std::string& host, const std::string& domain) {
    if (host == domain) {
        return true;
    }
    return host.size() > domain.size() && host.ends_with(domain) &&
           host[host.size() - domain.size() - 1] == '.' && !IsIpAddress(host);
}

// The folder of the request's path: where a cookie without a Path attribute applies.
std::string DefaultCookiePath(const std::string& requestPath) {
    // For example, "/a/b/c" gives "/a/b", "/a" gives "/", and an empty or relative path gives "/".
    if (requestPath.empty() || requestPath.front() != '/') {
        return "/";
    }
    auto last = requestPath.rfind('/');
    return last == 0 ? std::string("/") : requestPath.substr(0, last);
}

// requestPath is cookiePath or lies below it.
bool PathMatches(const std::string& requestPath, const std::string& cookiePath) {
    // Cookie path "/docs" matches "/docs" and "/docs/x" but not "/docsx". cookiePath is never
    // empty here, since every stored path starts with '/'.
    if (!requestPath.starts_with(cookiePath)) {
        return false;
    }
    return requestPath.size() == cookiePath.size() || cookiePath.back() == '/' ||
           requestPath[cookiePath.size()] == '/';
}

}  // namespace

void CookieJar::Store(const std::string& setCookie, const std::string& host, const std::string& requestPath) {
    std::string_view text = setCookie;
    auto semicolon = text.find(';');
    auto pair = text.substr(0, semicolon);
    auto attributes = semicolon == std::string_view::npos ? std::string_view() : text.substr(semicolon + 1);
    auto equals = pair.find('=');
    // A value without '=' or with an empty name is ignored, and nothing is stored.
    if (equals == std::string_view::npos) {
        return;
    }
    StoredCookie cookie;
    cookie.name = TrimmedCookieText(pair.substr(0, equals));
    cookie.value = TrimmedCookieText(pair.substr(equals + 1));
    if (cookie.name.empty()) {
        return;
    }
    const auto now = SystemClock::now();
    std::optional<SystemClock::time_point> expires;
    std::optional<SystemClock::time_point> maxAge;
    std::string domain;
    // The default path is set before the attributes, and a Path value that does not start with '/'
    // falls back to it.
    cookie.path = DefaultCookiePath(requestPath);
    while (!attributes.empty()) {
        auto end = attributes.find(';');
        auto attribute = attributes.substr(0, end);
        attributes = end == std::string_view::npos ? std::string_view() : attributes.substr(end + 1);
        auto at = attribute.find('=');
        auto name = Lowered(TrimmedCookieText(attribute.substr(0, at)));
        auto value =
            at == std::string_view::npos ? std::string_view() : TrimmedCookieText(attribute.substr(at + 1));
        if (name == "expires") {
            // A date or Max-Age that cannot be read is skipped, keeping any earlier valid value of
            // that attribute; a later valid one overrides it.
            if (auto date = ParseCookieDate(value)) {
                expires = date;
            }
        } else if (name == "max-age") {
            if (auto expiry = ParseMaxAge(value, now)) {
                maxAge = expiry;
            }
        } else if (name == "domain") {
            // A leading dot is dropped and the domain lowered; an empty Domain value leaves the
            // cookie tied to the request host alone.
            if (!value.empty()) {
                domain = Lowered(value.front() == '.' ? value.substr(1) : value);
            }
        } else if (name == "path") {
            cookie.path =
                !value.empty() && value.front() == '/' ? std::string(value) : DefaultCookiePath(requestPath);
        } else if (name == "secure") {
            cookie.secure = true;
        }
    }
    if (domain.empty()) {
        cookie.domain = host;
    } else if (DomainMatches(host, domain)) {
        cookie.domain = domain;
        cookie.hostOnly = false;
    } else {
        return;  // a cookie for a domain that is not the server's own is refused
    }
    // Max-Age wins over Expires, in whatever order they come.
    cookie.expires = maxAge ? maxAge : expires;

    auto same = std::find_if(cookies_.begin(), cookies_.end(), [&](const StoredCookie& kept) {
        return kept.name == cookie.name && kept.domain == cookie.domain && kept.path == cookie.path;
    });
    // A replacement keeps the old cookie's creation number, so its place among cookies with equal
    // paths stays the same.
    if (same != cookies_.end()) {
        cookie.created = same->created;
        cookies_.erase(same);
    } else {
        cookie.created = ++created_;
    }
    // An expiry already past deletes the cookie.
    if (!cookie.expires || *cookie.expires > now) {
        cookies_.push_back(std::move(cookie));
    }
}

std::string CookieJar::Header(const std::string& host, const std::string& path, bool secure) {
    const auto now = SystemClock::now();
    // Expired cookies are dropped from the jar itself on every call, not only left out of this
    // header.
    std::erase_if(cookies_, [&](const StoredCookie& c) { return c.expires && *c.expires <= now; });
    std::vector<const StoredCookie*> sent;
    for (const auto& c : cookies_) {
        // Host-only cookies need the exact host, and secure cookies go only over secure requests.
        bool domainOk = c.hostOnly ? host == c.domain : DomainMatches(host, c.domain);
        if (domainOk && PathMatches(path, c.path) && (secure || !c.secure)) {
            sent.push_back(&c);
        }
    }
    // Longer paths first, then the older cookie first.
    std::sort(sent.begin(), sent.end(), [](const StoredCookie* a, const StoredCookie* b) {
        return a->path.size() != b->path.size() ? a->path.size() > b->path.size() : a->created < b->created;
    });
    // When no cookie matches, the header is empty.
    std::string header;
    for (const auto* c : sent) {
        if (!header.empty()) {
            header += "; ";
        }
        header += c->name + "=" + c->value;
    }
    return header;
}

}  // namespace korvel
