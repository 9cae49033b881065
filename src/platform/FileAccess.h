#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace korvel::platform {

// Who may use a file that the updater creates where there was none.
enum class NewFileAccess {
    // As the system makes any new file (the umask applies), executable when it holds a program image.
    Default,
    // Read and write for its owner alone, whatever the umask: settings that hold secrets.
    OwnerOnly,
};

// True when bytes begin like a program image that the system can run: ELF ("\x7fELF") or PE ("MZ").
bool IsProgramImage(std::string_view bytes);

// The owner, group and permission bits of an existing file: what the file that replaces it keeps, so that
// whoever could use the old file can use the new one.
struct FileAccess {
    unsigned user = 0;
    unsigned group = 0;
    unsigned mode = 0;  // the permission bits, set-ID and sticky bits included

    bool operator==(const FileAccess&) const = default;
};

// The access of the file at path (a link is followed); nothing when no file is there. Throws
// std::system_error when it cannot be read, or with EISDIR when path is no regular file.
std::optional<FileAccess> AccessOf(const std::filesystem::path& path);

// Creates path, which must not exist yet, and opens it for writing, as a new file of bytes is made with the
// access asked for; answers the open file's descriptor, which the caller closes. Throws std::system_error
// (EEXIST when something is at path).
int CreateNewFile(const std::filesystem::path& path, NewFileAccess access, std::string_view bytes);

// Creates path, which must not exist yet, with access (as CreateNewFile), writes bytes into it and flushes
// them to disk. A file that is made owner-only is so before the first byte goes in. Removes the file again
// when a step fails. Throws std::system_error (file_exists when something is at path).
void WriteNewFile(const std::filesystem::path& path, std::string_view bytes, NewFileAccess access);

// Gives the open file (a descriptor of CreateNewFile) the owner, group and permissions of access. Only an
// administrator may give a file away: for anyone else the file stays their own, with access's group when they
// are a member of it, and without the set-user-ID (or set-group-ID) bit that would then run it as them.
// Throws std::system_error when the permissions cannot be set.
void GiveAccess(int file, const FileAccess& access);

}  // namespace korvel::platform
