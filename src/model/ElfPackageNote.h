#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "model/ImageSource.h"

namespace korvel {

// True when the image starts like an ELF file (Linux programs and shared libraries).
bool IsElfImage(ImageSource& image);

// The JSON text of an ELF file's package-metadata note (owner "FDO", type 0xcafe1a7e, the section
// ".note.package" that `ld --package-metadata` writes), looked for in the note segments, then in the note
// sections. Missing when the file is not ELF, has no such note, or the
// note is damaged. Reads only the headers and the notes.
std::optional<std::string> ReadElfPackageMetadata(ImageSource& image);

// The "version" text of package metadata; empty when the JSON is invalid or has no "version" text.
std::string PackageMetadataVersion(std::string_view json);

}  // namespace korvel
