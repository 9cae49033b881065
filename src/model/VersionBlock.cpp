/*
 * Reads a version-resource tree straight from its bytes, without building it up front: ParseNode
 * decodes one entry and clips every range to the limit it is given, Child walks a parent's
 * children in turn, and Find follows a backslash-separated path from the root through Child.
 * QueryText, Translations and Fixed then read the value of the node found. The only state is
 * bytes_, so each query parses again from the root.
 */
#include "model/VersionBlock.h"

#include <algorithm>

#include "model/AsciiCase.h"

namespace korvel {

namespace {

// Each entry starts with its total length, its value length and its value type, 16 bits each.
constexpr std::size_t kEntryHeaderSize = 6;
// The 13 32-bit fields of FixedFileInfo, 52 bytes.
constexpr std::size_t kFixedFileInfoSize = 13 * 4;
constexpr std::size_t kNotFound = static_cast<std::size_t>(-1);

// Rounds up to the next multiple of 4: 13 becomes 16, 16 stays 16.
std::size_t Align4(std::size_t offset) {
    return (offset + 3) & ~std::size_t{3};
}

// Little-endian: the bytes 0x34, 0x12 give 0x1234. The caller keeps at + 1 inside bytes.
std::uint16_t Word(const std::string& bytes, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                      static_cast<unsigned char>(bytes[at + 1]) << 8);
}

// Two little-endian words, the low one first.
std::uint32_t DWord(const std::string& bytes, std::size_t at) {
    return static_cast<std::uint32_t>(Word(bytes, at)) | static_cast<std::uint32_t>(Word(bytes, at + 2))
                                                             << 16;
}

// The offset of the first zero UTF-16 unit at or after begin that ends by limit, or kNotFound.
std::size_t FindZeroUnit(const std::string& bytes, std::size_t begin, std::size_t limit) {
    // Steps in whole units from begin, and the test keeps both bytes of a unit before limit.
    for (std::size_t at = begin; at + 2 <= limit; at += 2) {
        if (Word(bytes, at) == 0) {
            return at;
        }
    }
    return kNotFound;
}

// Encodes in one to four bytes by range, e.g. U+00E9 becomes 0xC3 0xA9.
void AppendUtf8(std::string& out, std::uint32_t codePoint) {
    if (codePoint < 0x80) {
        out += static_cast<char>(codePoint);
    } else if (codePoint < 0x800) {
        out += static_cast<char>(0xC0 | codePoint >> 6);
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else if (codePoint < 0x10000) {
        out += static_cast<char>(0xE0 | codePoint >> 12);
        out += static_cast<char>(0x80 | (codePoint >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | codePoint >> 18);
        out += static_cast<char>(0x80 | (codePoint >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (codePoint >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    }
}

// The UTF-16LE units in [begin, end) as 8-bit text in the system's code page, which is UTF-8 here. A
// surrogate without its partner becomes U+FFFD.
std::string Utf16ToSystemText(const std::string& bytes, std::size_t begin, std::size_t end) {
    std::string out;
    // One byte per unit, exact for ASCII text.
    out.reserve((end - begin) / 2);
    for (std::size_t at = begin; at + 2 <= end; at += 2) {
        std::uint32_t unit = Word(bytes, at);
        // A high surrogate followed by a low one inside end forms one code point: D83D DE00 gives
        // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        if (unit >= 0xD800 && unit <= 0xDBFF && at + 4 <= end) {
            const std::uint32_t low = Word(bytes, at + 2);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                AppendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
                at += 2;
                continue;
            }
        }
        // A lone surrogate becomes U+FFFD. An odd trailing byte is dropped by the loop condition.
        AppendUtf8(out, unit >= 0xD800 && unit <= 0xDFFF ? 0xFFFD : unit);
    }
    return out;
}

}  // namespace

// One entry of the tree, its ranges already clipped to its parent.
struct VersionBlock::Node {
    std::size_t begin = 0;
    std::size_t end = 0;
    std::string key;
    std::size_t valueBegin = 0;
    std::size_t valueEnd = 0;
    std::size_t childrenBegin = 0;
};

std::optional<VersionBlock::Node> VersionBlock::ParseNode(std::size_t offset, std::size_t limit) const {
    // Tests offset > limit first so that limit - offset cannot wrap.
    if (offset > limit || limit - offset < kEntryHeaderSize) {
        return std::nullopt;
    }
    const std::size_t length = Word(bytes_, offset);
    const std::size_t valueLength = Word(bytes_, offset + 2);
    const bool isText = Word(bytes_, offset + 4) != 0;
    // A length under the header size is refused, so Child's walk never stalls or moves backwards.
    if (length < kEntryHeaderSize) {
        return std::nullopt;
    }
    Node node;
    node.begin = offset;
    // Clipped to the parent: an entry that claims more bytes than its parent holds ends where the
    // parent ends.
    node.end = std::min(offset + length, limit);
    const std::size_t keyBegin = offset + kEntryHeaderSize;
    // The key has to end inside the entry, or the entry is refused.
    const std::size_t keyEnd = FindZeroUnit(bytes_, keyBegin, node.end);
    if (keyEnd == kNotFound) {
        return std::nullopt;
    }
    node.key = Utf16ToSystemText(bytes_, keyBegin, keyEnd);
    // Text values count UTF-16 units, binary values bytes; both start on a 32-bit boundary after the key.
    const std::size_t valueBegin = Align4(keyEnd + 2);
    // Example: a key ending at 30 gives valueBegin = Align4(32) = 32. A text value of 5 units ends
    // at 42, and its children start at Align4(42) = 44.
    const std::size_t valueEnd = valueBegin + (isText ? valueLength * 2 : valueLength);
    // Clipping may leave the value shorter than its declared length, or empty, but valueEnd is
    // never below valueBegin.
    node.valueBegin = std::min(valueBegin, node.end);
    node.valueEnd = std::min(valueEnd, node.end);
    node.childrenBegin = std::min(Align4(valueEnd), node.end);
    return node;
}

std::optional<VersionBlock::Node> VersionBlock::Root() const {
    // An empty or too short buffer has no root, so every query is missing.
    return ParseNode(0, bytes_.size());
}

std::optional<VersionBlock::Node> VersionBlock::Child(const Node& parent, std::string_view key) const {
    std::size_t offset = parent.childrenBegin;
    // Stops at the parent's end or at the first child that cannot be parsed; siblings after that
    // child are never seen.
    while (offset < parent.end) {
        auto child = ParseNode(offset, parent.end);
        if (!child) {
            break;
        }
        // The first child whose key matches, ignoring ASCII case.
        if (EqualsIgnoringAsciiCase(child->key, key)) {
            return child;
        }
        // ParseNode refused lengths under the header size, so every step moves forward.
        offset = Align4(offset + Word(bytes_, offset));
    }
    return std::nullopt;
}

std::optional<VersionBlock::Node> VersionBlock::Find(std::string_view subBlock) const {
    auto node = Root();
    while (node) {
        // Leading and repeated backslashes are skipped, so "\\A\\\\B" finds the same node as
        // "A\\B". A path that is empty or only backslashes answers the root.
        const auto start = subBlock.find_first_not_of('\\');
        if (start == std::string_view::npos) {
            break;
        }
        subBlock.remove_prefix(start);
        // With no further backslash, find gives npos and the rest of the path is the key.
        const auto length = std::min(subBlock.find('\\'), subBlock.size());
        // A missing key empties node, which ends the loop and makes the answer missing.
        node = Child(*node, subBlock.substr(0, length));
        subBlock.remove_prefix(length);
    }
    return node;
}

std::optional<std::string> VersionBlock::QueryText(std::string_view subBlock) const {
    const auto node = Find(subBlock);
    if (!node) {
        return std::nullopt;
    }
    // Looks for the terminating zero up to the entry's end, not up to valueEnd, so the declared
    // value length does not cut the text.
    const std::size_t end = FindZeroUnit(bytes_, node->valueBegin, node->end);
    if (end == kNotFound) {
        return std::nullopt;
    }
    return Utf16ToSystemText(bytes_, node->valueBegin, end);
}

std::vector<Translation> VersionBlock::Translations() const {
    std::vector<Translation> result;
    if (const auto node = Find("\\VarFileInfo\\Translation")) {
        // Each 4 bytes hold the language, then the code page. A trailing partial entry is ignored.
        for (std::size_t at = node->valueBegin; at + 4 <= node->valueEnd; at += 4) {
            result.push_back({Word(bytes_, at), Word(bytes_, at + 2)});
        }
    }
    return result;
}

std::optional<FixedFileInfo> VersionBlock::Fixed() const {
    const auto root = Root();
    // The subtraction cannot wrap, because ParseNode never leaves valueEnd below valueBegin.
    if (!root || root->valueEnd - root->valueBegin < kFixedFileInfoSize) {
        return std::nullopt;
    }
    std::uint32_t fields[13];
    // Read in the order of FixedFileInfo's fields, 4 bytes apart.
    for (std::size_t i = 0; i < 13; ++i) {
        fields[i] = DWord(bytes_, root->valueBegin + 4 * i);
    }
    return FixedFileInfo{fields[0], fields[1], fields[2], fields[3],  fields[4],  fields[5], fields[6],
                         fields[7], fields[8], fields[9], fields[10], fields[11], fields[12]};
}

}  // namespace korvel
