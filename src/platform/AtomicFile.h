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

// A new temporary file beside target ("<target>.XXXXXX.korvel-tmp", created exclusively) that holds bytes.
// It is removed again unless it was kept.
class TemporaryFile {
  public:
    // Creates the file and writes bytes into it; the disk begins to write them at once. It gets the owner,
    // group and mode of the file it is to replace (GiveAccess), or, where target does not exist yet, the
    // access of a new file (CreateNewFile). Throws std::system_error when the folder does not exist, the
    // target is read-only or no regular file, or anything fails; no temporary file is then left behind.
    // Creates no folder.
    TemporaryFile(const std::filesystem::path& target, std::string_view bytes,
                  NewFileAccess access = NewFileAccess::Default);
    // Closes the file and removes it unless it was kept.
    ~TemporaryFile();
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    // Waits until the bytes are on the disk. Another thread may wait here while the owner does other work,
    // as long as the owner does not touch the file meanwhile. Throws std::system_error.
    void Flush();
    // Closes the file and hands it over: it stays where it is. Throws std::system_error when closing fails;
    // the file is then removed.
    std::filesystem::path Keep();
    const std::filesystem::path& Path() const { return path_; }

  private:
    // Closes the file and removes it unless it was kept.
    void Remove() noexcept;

    std::filesystem::path target_;
    std::filesystem::path path_;
    int fd_ = -1;
    bool kept_ = false;
};

// A TemporaryFile flushed to disk and kept: its path. whileFlushing, when given, runs after the bytes were
// handed to the system and the disk has begun to write them, before the flush waits for the disk. Whatever
// it throws passes through, and the temporary file is removed. Throws as TemporaryFile does.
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
