/*
 * Finds the JSON text of the package-metadata note in an ELF image and takes its "version" text.
 * The 16-byte identification gives the class and the byte order, and the file header gives where
 * the program-header and section tables lie. Note areas are collected from the segments first and
 * then from the sections, and each area is scanned for the "FDO" note. Every read that falls
 * outside the file or a buffer throws the private ElfFormatError, which ReadElfPackageMetadata
 * turns into an empty result.
 */
#include "model/ElfPackageNote.h"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <vector>

namespace korvel {

namespace {

constexpr std::uint32_t kPackageMetadataNote = 0xcafe1a7e;  // NT_FDO_PACKAGING_METADATA
constexpr std::uint32_t kNoteSegment = 4;                   // PT_NOTE
constexpr std::uint32_t kNoteSection = 7;                   // SHT_NOTE
// Notes are a few hundred bytes; a larger note area is skipped rather than read.
constexpr std::uint64_t kMaxNoteAreaSize = 64 * 1024;

struct ElfFormatError : std::runtime_error {
    ElfFormatError() : std::runtime_error("damaged ELF file") {}
};

// This throws rather than returning false, so a bounds failure anywhere in the walk unwinds
// straight to ReadElfPackageMetadata. The size is compared with Size() before the cast, so a
// 64-bit size too large for size_t is refused rather than truncated.
std::string Read(ImageSource& image, std::uint64_t offset, std::uint64_t size) {
    std::string bytes;
    if (size > image.Size() || !image.ReadAt(offset, static_cast<std::size_t>(size), bytes)) {
        throw ElfFormatError();
    }
    return bytes;
}

// Fields of either byte order and either class, read with bounds checks.
class Fields {
  public:
    explicit Fields(bool bigEndian) : bigEndian_(bigEndian) {}

    // Builds a number from width bytes, most significant first. For little-endian the index runs
    // from the last byte back. Example: bytes 01 02 with width 2 give 0x0102 big-endian and 0x0201
    // little-endian. The bounds test subtracts instead of adding, so at + width cannot overflow.
    std::uint64_t Get(const std::string& bytes, std::size_t at, std::size_t width) const {
        if (at > bytes.size() || width > bytes.size() - at) {
            throw ElfFormatError();
        }
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < width; ++i) {
            const std::size_t index = bigEndian_ ? at + i : at + width - 1 - i;
            value = value << 8 | static_cast<unsigned char>(bytes[index]);
        }
        return value;
    }

  private:
    bool bigEndian_;
};

struct NoteArea {
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    std::uint64_t alignment = 0;
};

std::optional<std::string> FindPackageNote(const std::string& area, std::uint64_t alignment,
                                           const Fields& fields) {
    // Notes of 8-byte aligned areas (GNU property notes) pad name and description to 8 bytes.
    const std::uint64_t pad = alignment == 8 ? 8 : 4;
    // Rounds up to a multiple of pad, which is 4 or 8: with pad 4, a name size of 5 becomes 8.
    const auto aligned = [pad](std::uint64_t value) { return (value + pad - 1) & ~(pad - 1); };
    std::uint64_t at = 0;
    // Every note starts with a 12-byte header of three 4-byte fields (name size, description size,
    // type), whatever the class.
    while (at + 12 <= area.size()) {
        const std::uint64_t nameSize = fields.Get(area, at, 4);
        const std::uint64_t descSize = fields.Get(area, at + 4, 4);
        const std::uint64_t type = fields.Get(area, at + 8, 4);
        const std::uint64_t name = at + 12;
        const std::uint64_t desc = name + aligned(nameSize);
        const std::uint64_t next = desc + aligned(descSize);
        // A note whose padded name or description runs past the area ends the scan with no result
        // and no error.
        if (next > area.size()) {
            break;
        }
        // A name size of 4 covers the three letters and their terminating zero, which the
        // comparison checks as well.
        if (type == kPackageMetadataNote && nameSize == 4 &&
            area.compare(name, 4, std::string("FDO\0", 4)) == 0) {
            // The JSON text ends at its terminating zero, or at the end of the description.
            const std::string text = area.substr(desc, descSize);
            return text.substr(0, text.find('\0'));
        }
        at = next;
    }
    return std::nullopt;
}

std::optional<std::string> ReadPackageNote(ImageSource& image) {
    // Byte 4 of the identification is the class (1 for 32-bit, 2 for 64-bit) and byte 5 the data
    // encoding (1 for little-endian, 2 for big-endian). Any other value gives no note instead of
    // an error.
    const std::string ident = Read(image, 0, 16);
    if (ident.compare(0, 4,
                      "\x7f"
                      "ELF") != 0) {
        return std::nullopt;
    }
    const bool is64 = ident[4] == 2;
    if (!is64 && ident[4] != 1) {
        return std::nullopt;
    }
    if (ident[5] != 1 && ident[5] != 2) {
        return std::nullopt;
    }
    const Fields fields(ident[5] == 2);
    const std::size_t word = is64 ? 8 : 4;
    // The header is 52 bytes for 32-bit files and 64 for 64-bit ones. The two table offsets are
    // word-sized, and the four 16-bit entry sizes and counts lie one after another from sizesAt.
    const std::string header = Read(image, 0, is64 ? 64 : 52);
    const std::uint64_t phOffset = fields.Get(header, is64 ? 32 : 28, word);
    const std::uint64_t shOffset = fields.Get(header, is64 ? 40 : 32, word);
    const std::size_t sizesAt = is64 ? 54 : 42;
    const std::uint64_t phSize = fields.Get(header, sizesAt, 2);
    const std::uint64_t phCount = fields.Get(header, sizesAt + 2, 2);
    const std::uint64_t shSize = fields.Get(header, sizesAt + 4, 2);
    const std::uint64_t shCount = fields.Get(header, sizesAt + 6, 2);

    // Both tables are bounded by their 16-bit counts and entry sizes.
    const auto collect = [&](std::uint64_t tableOffset, std::uint64_t entrySize, std::uint64_t count,
                             bool segments) {
        std::vector<NoteArea> areas;
        if (count == 0 || tableOffset == 0) {
            return areas;
        }
        // The smallest standard entry sizes for each kind and class. A shorter entry is refused,
        // because the fields read below would lie beyond it.
        const std::size_t minimum = segments ? (is64 ? 56 : 32) : (is64 ? 64 : 40);
        if (entrySize < minimum) {
            return areas;
        }
        const std::string table = Read(image, tableOffset, entrySize * count);
        for (std::uint64_t i = 0; i < count; ++i) {
            const std::size_t at = static_cast<std::size_t>(i * entrySize);
            if (segments) {
                if (fields.Get(table, at, 4) != kNoteSegment) {
                    continue;
                }
                // Segment entry: type at 0, then offset, file size and alignment. In 64-bit
                // entries the flags sit at 4, which moves the offset to 8.
                areas.push_back({fields.Get(table, at + (is64 ? 8 : 4), word),
                                 fields.Get(table, at + (is64 ? 32 : 16), word),
                                 fields.Get(table, at + (is64 ? 48 : 28), word)});
            } else {
                if (fields.Get(table, at + 4, 4) != kNoteSection) {
                    continue;
                }
                // Section entry: type at 4, then offset, size and address alignment, at positions
                // that depend on the class.
                areas.push_back({fields.Get(table, at + (is64 ? 24 : 16), word),
                                 fields.Get(table, at + (is64 ? 32 : 20), word),
                                 fields.Get(table, at + (is64 ? 48 : 32), word)});
            }
        }
        return areas;
    };

    // The first area that holds the note wins, so a note reachable through both a segment and a
    // section is taken from the segment.
    for (const bool segments : {true, false}) {
        const auto areas =
            segments ? collect(phOffset, phSize, phCount, true) : collect(shOffset, shSize, shCount, false);
        for (const auto& area : areas) {
            if (area.size > kMaxNoteAreaSize) {
                continue;
            }
            // An area that lies outside the file makes Read throw, which ends the whole search
            // with no result rather than moving on to the next area.
            if (auto note = FindPackageNote(Read(image, area.offset, area.size), area.alignment, fields)) {
                return note;
            }
        }
    }
    return std::nullopt;
}

}  // namespace

// Only the four magic bytes are checked, so an image that passes can still give no note.
bool IsElfImage(ImageSource& image) {
    std::string magic;
    return image.ReadAt(0, 4, magic) && magic ==
                                            "\x7f"
                                            "ELF";
}

std::optional<std::string> ReadElfPackageMetadata(ImageSource& image) {
    try {
        return ReadPackageNote(image);
    } catch (const ElfFormatError&) {
        return std::nullopt;
    }
}

std::string PackageMetadataVersion(std::string_view json) {
    // With exceptions turned off, invalid JSON gives a discarded value instead of throwing.
    // {"version":1} also gives empty text, because its value is not a string.
    const auto metadata = nlohmann::json::parse(json, nullptr, false);
    if (metadata.is_discarded() || !metadata.is_object()) {
        return {};
    }
    const auto version = metadata.find("version");
    if (version == metadata.end() || !version->is_string()) {
        return {};
    }
    return version->get<std::string>();
}

}  // namespace korvel
