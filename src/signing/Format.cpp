/*
 * Supplies the low-level pieces of minisign's formats: little-endian 64-bit fields, strict base64
 * through libsodium, line splitting and checks on comment lines, and a one-time initialisation of
 * the library.
 */
#include "signing/Format.h"

#include <sodium.h>

#include "signing/Minisign.h"

namespace korvel::signing::format {

std::uint64_t LoadLe64(const unsigned char* p) {
    std::uint64_t value = 0;
    // Byte 0 is the least significant. For example, bytes 2A 00 00 00 00 00 00 00 give 42.
    for (int i = 7; i >= 0; --i) {
        value = (value << 8) | p[i];
    }
    return value;
}

void StoreLe64(unsigned char* p, std::uint64_t value) {
    for (int i = 0; i < 8; ++i) {
        p[i] = static_cast<unsigned char>(value >> (8 * i));
    }
}

std::string ToBase64(const unsigned char* data, std::size_t size) {
    // The encoded length counts the terminating zero. For example, 3 bytes give 5: four characters
    // plus the zero.
    std::string text(sodium_base64_encoded_len(size, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), data, size, sodium_base64_VARIANT_ORIGINAL);
    text.resize(text.size() - 1);  // the terminating zero
    return text;
}

Bytes FromBase64(std::string_view text, std::size_t size, const char* what) {
    EnsureSodium();
    Bytes bytes(size);
    std::size_t decoded = 0;
    // end must reach the end of the text and no characters are ignored, so any trailing byte, even
    // a newline, fails.
    const char* end = nullptr;
    // The buffer has the exact size, so longer input fails here; shorter input fails the length check.
    if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &decoded, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size() || decoded != size) {
        throw SignatureError(std::string(what) + ": not base64 of the expected length");
    }
    return bytes;
}

std::vector<std::string_view> SplitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // Text without a final newline ends in a last line. For example, "a\r\nb\n" gives "a" and
        // "b", while "a\n\nb" keeps its empty middle line.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        lines.push_back(line);
    }
    return lines;
}

bool IsPrintableLine(std::string_view line) {
    for (char c : line) {
        auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && c != '\t') || byte == 0x7f) {
            return false;
        }
    }
    return true;
}

bool StartsWith(std::string_view text, std::string_view prefix) {
    // substr clamps to the text's length, so a text shorter than the prefix compares unequal.
    return text.substr(0, prefix.size()) == prefix;
}

void EnsureSodium() {
    // The static runs sodium_init once, even across threads. A failure is kept, so every later
    // call throws again.
    static const bool ready = sodium_init() >= 0;
    if (!ready) {
        throw SignatureError("the cryptography library cannot be initialised");
    }
}

}  // namespace korvel::signing::format
