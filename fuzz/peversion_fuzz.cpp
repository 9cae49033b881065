// Hostile program files for the version readers: each input is tried as a whole PE file, as a version block
// on its own (so that the block parser is reached without a valid PE around it) and as an ELF file.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "model/ElfPackageNote.h"
#include "model/FileVersionInfo.h"
#include "model/ImageSource.h"
#include "model/PeVersionResource.h"
#include "model/VersionBlock.h"

namespace {

void Exercise(const korvel::VersionBlock& block) {
    static const char* const kKeys[] = {"CompanyName",      "FileDescription", "FileVersion",
                                        "InternalName",     "LegalCopyRight",  "LegalTradeMarks",
                                        "OriginalFileName", "ProductName",     "ProductVersion",
                                        "Comments",         "SpecialBuild",    "PrivateBuild"};
    for (const char* key : kKeys) {
        (void)korvel::QueryVersionString(block, key);
    }
    for (const auto& translation : block.Translations()) {
        (void)translation;
    }
    (void)block.QueryText("\\StringFileInfo");
    (void)block.QueryText("\\");
    if (const auto fixed = block.Fixed()) {
        (void)korvel::HasFileFlag(*fixed, korvel::kFileFlagDebug);
        (void)korvel::FileTypeDescription(*fixed);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    if (const auto resource = korvel::ReadPeVersionResource(bytes)) {
        Exercise(korvel::VersionBlock(*resource));
    }
    // Another interface language walks the language directory to another entry.
    (void)korvel::ReadPeVersionResource(bytes, 0x081A);
    Exercise(korvel::VersionBlock(std::string(bytes)));
    korvel::MemoryImage image(bytes);
    if (const auto metadata = korvel::ReadElfPackageMetadata(image)) {
        (void)korvel::PackageMetadataVersion(*metadata);
    }
    return 0;
}
