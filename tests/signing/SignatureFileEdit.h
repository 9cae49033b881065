#pragma once

#include <sodium.h>

#include <stdexcept>
#include <string>
#include <vector>

// Helpers that take signature and key files apart and put them back together, so that tests can change one
// byte of what a line encodes and still hand the verifier well-formed base64.
namespace korvel::signing::test {

inline std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

inline std::string Joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) {
        text += line + "\n";
    }
    return text;
}

inline std::string DecodeBase64(const std::string& line) {
    std::string bytes(line.size(), '\0');
    std::size_t size = 0;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), line.data(),
                          line.size(), nullptr, &size, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
        throw std::invalid_argument("not base64: " + line);
    }
    bytes.resize(size);
    return bytes;
}

inline std::string EncodeBase64(const std::string& bytes) {
    std::string text(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                      bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    text.pop_back();
    return text;
}

// Changes the decoded bytes of line `lineIndex` of a file with `change` and re-encodes them.
template <typename Change>
std::string WithDecodedLine(const std::string& fileText, std::size_t lineIndex, Change change) {
    auto lines = Lines(fileText);
    std::string bytes = DecodeBase64(lines.at(lineIndex));
    change(bytes);
    lines.at(lineIndex) = EncodeBase64(bytes);
    return Joined(lines);
}

inline void FlipBit(std::string& bytes, std::size_t index, int bit = 0) {
    bytes.at(index) = static_cast<char>(bytes.at(index) ^ (1 << bit));
}

}  // namespace korvel::signing::test
