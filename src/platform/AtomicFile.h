#pragma once

#include <filesystem>
#include <string_view>

namespace korvel::platform {

// Replaces the file at target with bytes so that no reader ever sees a half-written file: the bytes go to a
// temporary file in the same folder, are flushed to disk, and the temporary file is renamed over the target
// in one step. Throws std::system_error when the folder does not exist, the target is read-only or anything
// fails; the old file then stays as it was and no temporary file is left behind. Creates no folder.
void WriteFileAtomically(const std::filesystem::path& target, std::string_view bytes);

}  // namespace korvel::platform
