#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

#include "platform/FileAccess.h"

namespace korvel::platform {

// Every temporary file that the updater writes ends in this, so that the leftovers of a run that was killed
// (or of a power loss) can be told apart from everything else and removed.
inline constexpr std::string_view kTemporarySuffix = ".korvel-tmp";

// True for a file name (or path) that ends in kTemporarySuffix.
bool IsTemporaryFileName(std::string_view name);

// "<target>.XXXXXX.korvel-tmp" with six random letters and digits: a name for a new temporary file.
std::filesystem::path TemporaryName(const std::filesystem::path& target);

// Writes bytes into a new temporary file beside target ("<target>.XXXXXX.korvel-tmp", created exclusively),
// flushed to disk; returns its path. It gets the owner, group and mode of the file it is to replace
// (GiveAccess), or, where target does not exist yet, the access of a new file (CreateNewFile). Throws
// std::system_error when the folder does not exist, the target is read-only or no regular file, or anything
// fails; no temporary file is then left behind. Creates no folder.
//
// whileFlushing, when given, runs after the bytes were handed to the system and the disk has begun to write
// them, before the flush waits for the disk: work on the bytes (checking them) overlaps the disk's. Whatever
// it throws passes through, and the temporary file is removed.
std::filesystem::path WriteTemporaryFile(const std::filesystem::path& target, std::string_view bytes,
                                         const std::function<void()>& whileFlushing = {},
                                         NewFileAccess access = NewFileAccess::Default);

// Renames temporary over target in one step. Throws std::system_error; target is then as it was.
void ReplaceFile(const std::filesystem::path& temporary, const std::filesystem::path& target);

// Makes the creations, renames and removals in folder durable. Throws std::system_error.
void SyncFolder(const std::filesystem::path& folder);

// Replaces the file at target with bytes so that no reader ever sees a half-written file: WriteTemporaryFile,
// ReplaceFile, then SyncFolder of target's folder. Throws std::system_error when the folder does not exist,
// the target is read-only or anything fails; the old file then stays as it was and no temporary file is left
// behind. Creates no folder. access is that of a new file, as for WriteTemporaryFile.
void WriteFileAtomically(const std::filesystem::path& target, std::string_view bytes,
                         NewFileAccess access = NewFileAccess::Default);

}  // namespace korvel::platform
