#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvel {

// The fixed file information at the root of a version block (the Windows VS_FIXEDFILEINFO).
struct FixedFileInfo {
    std::uint32_t signature = 0;
    std::uint32_t structVersion = 0;
    std::uint32_t fileVersionMS = 0;
    std::uint32_t fileVersionLS = 0;
    std::uint32_t productVersionMS = 0;
    std::uint32_t productVersionLS = 0;
    std::uint32_t fileFlagsMask = 0;
    std::uint32_t fileFlags = 0;
    std::uint32_t fileOS = 0;
    std::uint32_t fileType = 0;
    std::uint32_t fileSubtype = 0;
    std::uint32_t fileDateMS = 0;
    std::uint32_t fileDateLS = 0;
};

// One entry of the translation table: the language identifier and the code page of a string table.
struct Translation {
    std::uint16_t language = 0;
    std::uint16_t codePage = 0;
};

// A loaded version block (the VS_VERSIONINFO tree of a version resource) answering the queries that the
// Windows version functions answer. Every length in the block is checked against the block and its parent,
// so a damaged or hostile block answers "missing" instead of reading past its end.
class VersionBlock {
  public:
    VersionBlock() = default;  // no block: every query is missing
    explicit VersionBlock(std::string bytes) : bytes_(std::move(bytes)) {}

    const std::string& Bytes() const { return bytes_; }

    // The text value at a sub-block path such as "\StringFileInfo\040904B0\FileVersion" (keys matched without
    // regard to ASCII case, as Windows does), as UTF-8 up to its terminating zero. Missing when the path does
    // not exist or the text has no terminating zero inside its entry.
    std::optional<std::string> QueryText(std::string_view subBlock) const;

    // The translation table ("\VarFileInfo\Translation"); empty when missing.
    std::vector<Translation> Translations() const;

    // The fixed file information at the root; missing when the root holds none or too short a one.
    std::optional<FixedFileInfo> Fixed() const;

  private:
    struct Node;
    std::optional<Node> Root() const;
    std::optional<Node> Find(std::string_view subBlock) const;
    std::optional<Node> Child(const Node& parent, std::string_view key) const;
    std::optional<Node> ParseNode(std::size_t offset, std::size_t limit) const;

    std::string bytes_;
};

}  // namespace korvel
