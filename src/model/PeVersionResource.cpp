#include "model/PeVersionResource.h"

#include <cstdint>
#include <stdexcept>
#include <vector>

namespace korvel {

namespace {

constexpr std::uint32_t kVersionResourceType = 16;  // RT_VERSION
constexpr std::uint32_t kVersionResourceId = 1;     // VS_VERSION_INFO
constexpr std::uint32_t kLanguageNeutral = 0x0000;
constexpr std::uint32_t kEnglishUnitedStates = 0x0409;
constexpr std::uint32_t kHighBit = 0x80000000u;
constexpr std::uint16_t kPe32Magic = 0x10B;
constexpr std::uint16_t kPe32PlusMagic = 0x20B;
constexpr std::uint32_t kResourceDirectoryIndex = 2;
constexpr std::size_t kSectionHeaderSize = 40;
constexpr std::size_t kDirectoryHeaderSize = 16;
constexpr std::size_t kDirectoryEntrySize = 8;

// A structure of the file that cannot be used; caught at the edge of this file.
struct PeFormatError : std::runtime_error {
    PeFormatError() : std::runtime_error("damaged PE file") {}
};

std::uint16_t Word(const std::string& bytes, std::size_t at) {
    if (at + 2 > bytes.size()) {
        throw PeFormatError();
    }
    return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                      static_cast<unsigned char>(bytes[at + 1]) << 8);
}

std::uint32_t DWord(const std::string& bytes, std::size_t at) {
    return static_cast<std::uint32_t>(Word(bytes, at)) | static_cast<std::uint32_t>(Word(bytes, at + 2))
                                                             << 16;
}

std::string Read(ImageSource& image, std::uint64_t offset, std::size_t size) {
    std::string bytes;
    if (!image.ReadAt(offset, size, bytes)) {
        throw PeFormatError();
    }
    return bytes;
}

struct Section {
    std::uint32_t virtualAddress = 0;
    std::uint32_t rawSize = 0;
    std::uint32_t rawOffset = 0;
};

class PeImage {
  public:
    explicit PeImage(ImageSource& image) : image_(image) { ReadHeaders(); }

    std::optional<std::string> VersionResource(std::uint16_t userLanguage) {
        if (resourceRva_ == 0) {
            return std::nullopt;
        }
        const auto typeDirectory = FindId(0, kVersionResourceType);
        if (!typeDirectory) {
            return std::nullopt;
        }
        // Only the resource of id 1 is the file's version: another id or a name is some other block.
        const auto languageDirectory = FindId(*typeDirectory, kVersionResourceId);
        if (!languageDirectory) {
            return std::nullopt;
        }
        const std::uint32_t dataEntry = ChooseLanguage(*languageDirectory, userLanguage);
        const std::string entry = Read(image_, ResourceOffset(dataEntry, 16), 16);
        const std::uint32_t dataRva = DWord(entry, 0);
        const std::uint32_t size = DWord(entry, 4);
        if (size == 0 || size > kMaxVersionBlockSize) {
            return std::nullopt;
        }
        return Read(image_, RvaToOffset(dataRva, size), size);
    }

  private:
    void ReadHeaders() {
        const std::string dos = Read(image_, 0, 64);
        if (dos[0] != 'M' || dos[1] != 'Z') {
            throw PeFormatError();
        }
        const std::uint64_t peOffset = DWord(dos, 0x3C);
        const std::string pe = Read(image_, peOffset, 24);
        if (pe.compare(0, 4, std::string("PE\0\0", 4)) != 0) {
            throw PeFormatError();
        }
        const std::size_t sectionCount = Word(pe, 6);
        const std::size_t optionalSize = Word(pe, 20);
        const std::string optional = Read(image_, peOffset + 24, optionalSize);
        const std::uint16_t magic = Word(optional, 0);
        std::size_t countAt = 0;
        if (magic == kPe32Magic) {
            countAt = 92;
        } else if (magic == kPe32PlusMagic) {
            countAt = 108;
        } else {
            throw PeFormatError();
        }
        const std::uint32_t directoryCount = DWord(optional, countAt);
        if (directoryCount > kResourceDirectoryIndex) {
            // Throws when the optional header is too short to hold the entry it claims.
            resourceRva_ = DWord(optional, countAt + 4 + 8 * kResourceDirectoryIndex);
        }
        const std::string table =
            Read(image_, peOffset + 24 + optionalSize, sectionCount * kSectionHeaderSize);
        sections_.reserve(sectionCount);
        for (std::size_t i = 0; i < sectionCount; ++i) {
            const std::size_t at = i * kSectionHeaderSize;
            sections_.push_back({DWord(table, at + 12), DWord(table, at + 16), DWord(table, at + 20)});
        }
    }

    // The file offset of size bytes at an RVA, as the loader maps a file read as data: from the section whose
    // raw data holds the RVA.
    std::uint64_t RvaToOffset(std::uint32_t rva, std::size_t size) const {
        for (const auto& section : sections_) {
            if (rva >= section.virtualAddress && rva - section.virtualAddress < section.rawSize) {
                const std::uint64_t offset =
                    std::uint64_t{section.rawOffset} + (rva - section.virtualAddress);
                if (offset > image_.Size() || size > image_.Size() - offset) {
                    throw PeFormatError();
                }
                return offset;
            }
        }
        throw PeFormatError();
    }

    // Offsets inside the resource directory are relative to its start.
    std::uint64_t ResourceOffset(std::uint32_t relative, std::size_t size) const {
        const std::uint64_t rva = std::uint64_t{resourceRva_} + relative;
        if (rva > UINT32_MAX) {
            throw PeFormatError();
        }
        return RvaToOffset(static_cast<std::uint32_t>(rva), size);
    }

    // The subdirectory of the entry with the given id in the directory at relative offset directory.
    std::optional<std::uint32_t> FindId(std::uint32_t directory, std::uint32_t id) {
        const std::string header =
            Read(image_, ResourceOffset(directory, kDirectoryHeaderSize), kDirectoryHeaderSize);
        const std::size_t named = Word(header, 12);
        const std::size_t ids = Word(header, 14);
        // Named entries come first; only the id entries after them can match.
        const std::uint64_t first =
            std::uint64_t{directory} + kDirectoryHeaderSize + named * kDirectoryEntrySize;
        if (ids == 0 || first > UINT32_MAX) {
            return std::nullopt;
        }
        const std::size_t size = ids * kDirectoryEntrySize;
        const std::string entries =
            Read(image_, ResourceOffset(static_cast<std::uint32_t>(first), size), size);
        for (std::size_t i = 0; i < ids; ++i) {
            const std::uint32_t name = DWord(entries, i * kDirectoryEntrySize);
            const std::uint32_t target = DWord(entries, i * kDirectoryEntrySize + 4);
            if (name == id) {
                if ((target & kHighBit) == 0) {
                    throw PeFormatError();
                }
                return target & ~kHighBit;
            }
        }
        return std::nullopt;
    }

    // The data entry of the language to read from a language directory: language-neutral, else the user's
    // interface language, else English (United States), else the first entry.
    std::uint32_t ChooseLanguage(std::uint32_t directory, std::uint16_t userLanguage) {
        const std::string header =
            Read(image_, ResourceOffset(directory, kDirectoryHeaderSize), kDirectoryHeaderSize);
        const std::size_t count = std::size_t{Word(header, 12)} + Word(header, 14);
        if (count == 0) {
            throw PeFormatError();
        }
        const std::uint64_t first = std::uint64_t{directory} + kDirectoryHeaderSize;
        if (first > UINT32_MAX) {
            throw PeFormatError();
        }
        const std::size_t size = count * kDirectoryEntrySize;
        const std::string entries =
            Read(image_, ResourceOffset(static_cast<std::uint32_t>(first), size), size);
        std::size_t index = 0;
        for (const std::uint32_t language :
             {kLanguageNeutral, std::uint32_t{userLanguage}, kEnglishUnitedStates}) {
            std::size_t i = 0;
            while (i < count && DWord(entries, i * kDirectoryEntrySize) != language) {
                ++i;
            }
            if (i < count) {
                index = i;
                break;
            }
        }
        const std::uint32_t target = DWord(entries, index * kDirectoryEntrySize + 4);
        // The walk goes down a fixed number of levels, so an entry that points at a directory ends it.
        if ((target & kHighBit) != 0) {
            throw PeFormatError();
        }
        return target;
    }

    ImageSource& image_;
    std::uint32_t resourceRva_ = 0;
    std::vector<Section> sections_;
};

}  // namespace

std::optional<std::string> ReadPeVersionResource(ImageSource& image, std::uint16_t userLanguage) {
    try {
        return PeImage(image).VersionResource(userLanguage);
    } catch (const PeFormatError&) {
        return std::nullopt;
    }
}

std::optional<std::string> ReadPeVersionResource(std::string_view image, std::uint16_t userLanguage) {
    MemoryImage memory(image);
    return ReadPeVersionResource(memory, userLanguage);
}

}  // namespace korvel
